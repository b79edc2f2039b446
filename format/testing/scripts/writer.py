"""Another program writing a TOLM file, as a user's own tools would: Python's sqlite3 module.

Usage: writer.py MODE PATH

Prints "ready" on a line of its own once it holds the file as MODE says, and keeps it so until its standard
input ends; then it lets the file go and ends with status 0. When another connection keeps it from holding the
file so, it prints "busy" instead and ends with status 1. Modes:

  exclusive          BEGIN EXCLUSIVE: nothing reads the file until it ends.
  reserved           a write begun and not committed (BEGIN IMMEDIATE, every unit's text changed): others
                     still read the file as it was. Rolled back at the end.
  mid-commit         a write too large for SQLite's cache, so that part of it is already in the file, held
                     exclusively, with its journal beside it. Rolled back at the end: the file as it was.
  killed             the same write, and the program killed (SIGKILL) right after "ready": its journal stays
                     beside the file, hot, with the file half written.
  wal-loop           switches the file to WAL mode and commits, again and again, a new text for every unit,
                     "v<n>" followed by 500 x's at the n-th commit, each commit followed by a FULL checkpoint;
                     "ready" after the first. Closing leaves the file in WAL mode without a log.
  wal-truncate-loop  the same with TRUNCATE checkpoints, which empty the log after each commit.
  wal-killed         switches the file to WAL mode, commits to the log a change of every unit's text (its first
                     word becomes "cut"), begins a write too large for SQLite's cache, so that part of it is in
                     the log too, and is killed (SIGKILL) right after "ready": the log stays beside the file,
                     holding changes the file lacks, and no program holds the file.
  wal-steps          switches the file to WAL mode (it folds the log into the file only when told, or as it
                     ends) and then does, for each line it reads, what the line's words say, in order, and
                     prints "done": "commit LABEL" commits a change of every unit's text (its first word
                     becomes LABEL), "checkpoint" copies the log into the file and empties it (TRUNCATE), and
                     "kill" does what wal-killed does after its commit, printing "done" before it is killed.
"""

import os
import select
import signal
import sqlite3
import sys


def input_ended():
    readable, _, _ = select.select([sys.stdin], [], [], 0)
    return bool(readable) and sys.stdin.buffer.read1(1) == b""


def say_ready():
    print("ready", flush=True)


def commit_label(db, label):
    db.execute("BEGIN IMMEDIATE")
    db.execute("UPDATE units SET text = ? || substr(text, instr(text, ' '))", (label,))
    db.execute("COMMIT")


def killed_mid_write(db, say):
    db.execute("PRAGMA cache_size = 2")
    db.execute("BEGIN")
    db.execute("UPDATE units SET text = text || substr(hex(zeroblob(2000)), 1, 4000)")
    print(say, flush=True)
    os.kill(os.getpid(), signal.SIGKILL)


def switch_to_wal(db):
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA wal_autocheckpoint = 0")


def follow_steps(db):
    for line in iter(sys.stdin.readline, ""):
        words = iter(line.split())
        for word in words:
            if word == "commit":
                commit_label(db, next(words))
            elif word == "checkpoint":
                if db.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()[0] != 0:
                    print("busy", flush=True)
                    sys.exit(1)
            elif word == "kill":
                killed_mid_write(db, "done")
            else:
                sys.exit("unknown step " + word)
        print("done", flush=True)
    db.close()


def main():
    mode, path = sys.argv[1], sys.argv[2]
    db = sqlite3.connect(path, isolation_level=None, timeout=0)
    if mode == "exclusive":
        db.execute("BEGIN EXCLUSIVE")
    elif mode == "reserved":
        db.execute("BEGIN IMMEDIATE")
        db.execute("UPDATE units SET text = 'reserved'")
    elif mode in ("mid-commit", "killed"):
        db.execute("PRAGMA cache_size = 2")
        db.execute("BEGIN")
        db.execute("UPDATE units SET text = text || substr(hex(zeroblob(2000)), 1, 4000)")
        if mode == "killed":
            say_ready()
            os.kill(os.getpid(), signal.SIGKILL)
    elif mode == "wal-killed":
        switch_to_wal(db)
        commit_label(db, "cut")
        killed_mid_write(db, "ready")
    elif mode == "wal-steps":
        switch_to_wal(db)
        db.execute("PRAGMA synchronous = OFF")
        say_ready()
        follow_steps(db)
        return
    elif mode in ("wal-loop", "wal-truncate-loop"):
        checkpoint = "FULL" if mode == "wal-loop" else "TRUNCATE"
        switch_to_wal(db)
        n = 0
        while n == 0 or not input_ended():
            n += 1
            db.execute("BEGIN IMMEDIATE")
            db.execute("UPDATE units SET text = ?", ("v%d %s" % (n, "x" * 500),))
            db.execute("COMMIT")
            db.execute("PRAGMA wal_checkpoint(%s)" % checkpoint)
            if n == 1:
                say_ready()
        db.close()
        return
    else:
        sys.exit("unknown mode " + mode)
    say_ready()
    sys.stdin.buffer.read()
    if not db.in_transaction:
        db.close()
        return
    db.execute("ROLLBACK")
    db.close()


try:
    main()
except sqlite3.OperationalError as error:
    if error.sqlite_errorcode & 0xFF != sqlite3.SQLITE_BUSY:
        raise
    print("busy", flush=True)
    sys.exit(1)
