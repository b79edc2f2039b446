#pragma once
// Finishing a `Writer` into the bytes of a TOLM file, saving them atomically, and the UTC timestamp text the
// system stores its times in.
//
// Finishing fills the meta defaults, rebuilds the full-text indexes, makes or drops the trigram index,
// seals the file when the writer carries a seal, vacuums the database and serialises it. The writer stays
// usable afterwards; finishing again works on the database and meta map as the previous finish left them.
//
// Thread-safety: `finish` and `save_to_path` need exclusive use of the writer; `utc_timestamp` and
// `utc_timestamp_at` have no state and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"
#include "tolm/format/writer.h"

namespace tolm::format {

// The generator text that finishing writes when the meta map has none.
inline constexpr std::string_view tolm_generator_text = "tolm-cpp/0.1.0";

// Fills the defaults the meta map lacks, then rewrites `tolm_meta` from the map (one row per key, in key
// order). Defaults, each only when the key is absent (a present key keeps its value, whatever the content):
//   "tolm_version"  "5.0"
//   "profile"       "core", then "semantic" when the vectors table has a row, then "media" when some unit's
//                   anchor has the type "time"; joined by single spaces
//   "created"       `utc_timestamp()`
//   "generator"     `tolm_generator_text`
//   "document_id"   the id of the documents row, when there is one with a text id
// Fails with `Sqlite`: a failing profile query leaves the table untouched; a failing insert leaves the rows
// inserted before it.
Result<void> finalize_meta(Writer& writer);

// Finishes the document and returns the bytes of the file. In order: commits an open batch; `finalize_meta`;
// rebuilds `fragments_fts`; with the trigram option creates `fragments_fts_trigram` when missing and rebuilds
// it, without it drops an existing one; when sealed: removes the three seal entries from the meta map, sets
// "signer" for a signed seal, `finalize_meta`, re-opens the serialised database (lenient limits), computes
// the content hash of its whole-document dump, stores "content_sha256" (and "signature"), `finalize_meta`;
// then VACUUM and serialisation (header bytes 18 and 19 set to 1, never taken for a write-ahead log). The
// seal is absent from the writer while sealing and back after a successful finish; after a failure past its
// removal it stays absent. Fails with `Sqlite`, or the errors of opening the copy and of reading its dump.
Result<Bytes> finish(Writer& writer);

// For a writer made by `create_writer_in_file` (or `convert_to_current_in_file`): every step of `finish` but
// the serialisation, so that its file holds the finished document (in rollback-journal form: header bytes 18
// and 19 are 1) and no copy of it is ever made in memory; sealing re-opens the file itself. The writer stays
// usable. The file is not flushed to storage. Fails as `finish`, and with `Sqlite` for a writer held in
// memory.
Result<void> finish_in_file(Writer& writer);

// What a save that succeeded may still have to tell its caller.
struct SaveOutcome {
  // Empty when the new file is in place and its folder was flushed to stable storage. Otherwise the file is
  // in place and saved all the same, but its folder could not be flushed after the rename, so a crash of
  // the system soon after might bring back the old file: "the file is saved, but its folder could not be
  // flushed to stable storage: {the system's error}".
  std::string warning;
};

// Finishes the writer and puts the file at `target` by an atomic replacement: the bytes are written to the
// sibling `temporary_save_path(target)` (opened without following a symbolic link, created with the
// target's permission bits when the target exists, else 0666 less the umask), flushed to stable storage,
// renamed over `target`, and the directory is flushed after the rename. Once the rename has happened the
// save has succeeded: a failure to flush the directory then is a warning in the outcome, never a failure.
// Fails with the error of `finish` (nothing is written), or `Io`: a failure to open, write or flush the
// temporary file removes it and leaves the target untouched; a failed rename leaves the temporary file
// behind. A target holding a NUL byte fails with `Io` "file name contained an unexpected NUL byte" before
// anything is written.
Result<SaveOutcome> save_to_path(Writer& writer, const std::filesystem::path& target);

// The temporary sibling of an atomic save: `target` with the extension of its last component (the part after
// its last ".", when that "." is not the component's first character) replaced by "tolm.tmp", or ".tolm.tmp"
// appended when it has none: "book.tolm" and "book" give "book.tolm.tmp", ".book" gives ".book.tolm.tmp",
// "book.old.tolm" gives "book.old.tolm.tmp". A path whose last component is ".." or empty is returned
// unchanged.
std::filesystem::path temporary_save_path(const std::filesystem::path& target);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", to the second. Never fails.
std::string utc_timestamp();

// The UTC time `seconds` after 1970-01-01T00:00:00Z in the same form (proleptic Gregorian calendar, the year
// zero-padded to at least four digits: 253402300800 gives "10000-01-01T00:00:00Z"); a negative count is 0.
std::string utc_timestamp_at(std::int64_t seconds);

}  // namespace tolm::format
