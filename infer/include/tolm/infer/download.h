#pragma once
// Downloading a catalogue model's files into the models directory: resumable, retried, verified.
//
// Each file of the entry, in catalogue order, goes to <models dir>/<id>/<path>. While it downloads it
// lives at that path with ".part" appended; a request for a partial file asks for the rest with
// "Range: bytes=N-": a 206 answer whose Content-Range starts at N is appended, one that starts at 0 and
// any other success rewrite the file from its start, and one that starts elsewhere (or names no range)
// empties the partial file and fails the attempt, so the next attempt starts again from byte 0. A
// transfer that makes no progress for the stall time-out fails the attempt too, and so does one that
// moves too slowly to ever finish: every whole rate window of a body's transfer must bring at least
// the minimum rate times the window, else the attempt fails.
// The SHA-256 is computed while the bytes arrive; a verified file is renamed into place and its marker
// (<file>.ok) is written last, holding the verified digest, so a file counts as ready only after its
// digest matched (ModelManager::file_ready).
//
// The expected digest is the catalogue's. Where the catalogue has none, the hub names it: before the
// body is fetched, a HEAD request of the file's address (redirects not followed) answers the file's
// SHA-256 ("x-linked-etag", else "etag", taken only when it is 64 hexadecimal digits) and the commit
// the address resolves to ("x-repo-commit", 40 hexadecimal digits). The body is then fetched from
// that commit ("/resolve/<commit>/" in place of the address's revision) and every later file of the
// model from the same commit, so all of a model's files come from one revision. A hub that names no
// SHA-256 fails verification; it is never skipped.
//
// Thread-safety: downloads of different models run at once; two downloads of one model (the same
// models directory and id), in one process or in two, never run at once: the second waits for the
// first at most its busy wait (then finding the first's finished files ready), else fails without
// touching a file. Between processes a lock held for the whole download on the model's lock file,
// <models dir>/<id>/.lock (flock; left in place, empty), keeps them apart; on a file system without
// locks only the downloads of one process are kept apart.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <thread>

#include "tolm/infer/error.h"
#include "tolm/infer/manager.h"

namespace tolm::infer {

// Bytes asked for by each read of an answer's body, and the least growth of a file between two
// progress reports while it downloads.
inline constexpr std::size_t kDownloadReadBytes = std::size_t{1} << 20;
inline constexpr std::uint64_t kDownloadReportStep = std::uint64_t{4} << 20;
// Attempts per file; before attempt k + 1 the download sleeps 2 * (k + 1) seconds.
inline constexpr int kDownloadAttempts = 4;
// A request that receives nothing (less than a byte a second) for this long fails as an attempt.
inline constexpr std::chrono::seconds kDownloadStallTimeout{60};
// The least average rate of a body's transfer, over every whole window of kDownloadRateWindow: far
// below any link that could bring a model (a 300 MB file at this rate takes three and a half days), so
// it only ends transfers that would never finish, such as a server sending a few bytes now and then.
inline constexpr std::uint64_t kDownloadMinRate = 1024;  // bytes a second
inline constexpr std::chrono::seconds kDownloadRateWindow{60};
// How long a download waits for another download of the same model to finish before it gives up.
inline constexpr std::chrono::milliseconds kDownloadBusyWait{5000};

// One progress report.
struct DownloadProgress {
  std::string_view model_id;
  std::string_view path;        // the file's path as the catalogue names it
  std::uint64_t file_bytes;     // of this file so far
  std::uint64_t file_size;      // the file's catalogue size
  std::uint64_t model_bytes;    // catalogue sizes of the files finished before, plus file_bytes
  std::uint64_t model_total;    // the sum of the catalogue sizes of the entry's files
};

struct DownloadOptions {
  // Called on the downloading thread, in order: once for a file found ready; while a file downloads,
  // whenever it has grown by kDownloadReportStep since the attempt's last report (the first report of
  // an attempt that resumes comes with its first read); and once after a file is verified and in
  // place, with file_bytes equal to its size. May be empty.
  std::function<void(const DownloadProgress&)> on_progress;
  // Waits between attempts; tests pass one that does not sleep.
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds s) {
    std::this_thread::sleep_for(s);
  };
  // Tests shorten these (kDownloadStallTimeout, kDownloadBusyWait, kDownloadRateWindow).
  std::chrono::seconds stall_timeout = kDownloadStallTimeout;
  std::chrono::milliseconds busy_wait = kDownloadBusyWait;
  std::uint64_t min_rate = kDownloadMinRate;  // 0: no rate rule
  std::chrono::seconds rate_window = kDownloadRateWindow;
};

// Downloads every file of the catalogue entry `id` that is not ready. Failures, in the order met:
// NotInCatalog (no entry has the id); Unsupported "<id> is not published yet: build it locally (see
// the entry notes) and register it with import_local"; BadInput for an id or file path that would
// leave the models directory; Download "<id> is already being downloaded" when another download of
// the model (in this process or another) has not ended within the busy wait; Io for a directory or
// the lock file that cannot be made, or a complete unmarked file that cannot be moved back to partial;
// then per file, after up to four attempts: Download "<path>: <client's text>" (request failed, error
// status, body cut, no progress for the stall time-out), "<path>: too slow: N bytes in W s, less than
// R bytes a second" (a rate window brought too few bytes), "<path>: got N of S bytes" (the body ended
// at another size) or "<path>: the
// answer does not resume at byte N" (the server sent another part than the one asked for), Io
// (the partial file cannot be removed, opened or written); not retried: Checksum (digest differs, or the
// hub names none; the partial file and any marker are removed) and Io of the final rename or the marker.
// Files finished before a failure stay ready; a partial file survives a failure (but not a checksum
// failure) and is resumed by the next call.
std::expected<void, InferError> download_model(const ModelManager& manager, std::string_view id,
                                               const DownloadOptions& options = {});

}  // namespace tolm::infer
