#include "connect.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixture.h"
#include "tolm/format/document_file.h"
#include "tolm/format/validate.h"
#include "tolm/format/testing/layer_open.h"
#include "tolm/format/testing/lease_holder.h"
#include "tolm/format/testing/other_program.h"
#include "tolm/format/testing/pipe_watchdog.h"

// A file's times as a clock that did not tick meanwhile gives them, while a test says so (the test binary is
// linked with --wrap=stat); every other look at a file as the system answers it. Where the clock that stamps a
// file's times ticks coarsely (every few milliseconds on many kernels, in steps of seconds on some file
// systems), a write that lands in the tick of the look before it leaves the file's times as they were; the
// system the tests run on may stamp every write apart.
namespace {
std::atomic<bool> file_times_stand_still{false};
}  // namespace

extern "C" int __real_stat(const char* path, struct stat* status);
extern "C" int __wrap_stat(const char* path, struct stat* status) {
  const int result = __real_stat(path, status);
  if (result == 0 && file_times_stand_still.load()) {
    status->st_atim = status->st_mtim = status->st_ctim = timespec{1, 0};
  }
  return result;
}

namespace tolm::format {
namespace {

using test_support::gzip;
using testing::PipeWatchdog;
using test_support::with_wal_header;

Bytes sample_image() {
  return test_support::database_from_sql(
      "CREATE TABLE t (a); INSERT INTO t VALUES ('row'); CREATE VIEW v AS SELECT a FROM t;");
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }

OpenLimits with_cap(std::uint64_t max_inflated_bytes) {
  OpenLimits limits;
  limits.max_inflated_bytes = max_inflated_bytes;
  return limits;
}

// The sample's row, read through the connection.
std::string sample_row(const Connection& connection) {
  auto value = connection.query_value("SELECT a FROM t");
  if (!value) return value.error().message();
  const auto* text = std::get_if<std::string>(&*value);
  return text ? *text : "(no text)";
}

// A file's content, the limits it is opened with and the outcome expected.
struct PathCase {
  std::string name;
  Bytes content;
  OpenLimits limits;
  std::string expected;  // "" for success; "{path}" stands for the file's path
  bool gzip_wrapped = false;
};

// The kinds of file, headers and caps that opening a file tells apart.
std::vector<PathCase> file_cases() {
  const Bytes image = sample_image();
  const std::size_t size = image.size();
  Bytes bad_crc = gzip(image);
  bad_crc[bad_crc.size() - 8] ^= 0xFF;  // first byte of the CRC-32 trailer
  Bytes no_magic = image;
  no_magic[0] = 'X';
  const std::string text = "plain text, no database here";

  return {
      {"plain", image, {}, "", false},
      {"gzip", gzip(image), {}, "", true},
      {"two gzip members", concat(gzip(prefix(image, 1000)), gzip(Bytes(image.begin() + 1000, image.end()))), {}, "", true},
      {"gzip inside gzip", gzip(gzip(image)), {}, "", true},
      {"gzip at the cap", gzip(image), with_cap(size), "", true},
      {"gzip one byte over the cap", gzip(image), with_cap(size - 1),
       fmt::format("too large: gzip input expands beyond {} bytes", size - 1)},
      {"gzip with a damaged trailer", bad_crc, {}, "I/O error: invalid gzip data: incorrect data check"},
      {"truncated gzip", prefix(gzip(image), gzip(image).size() - 10), {},
       "I/O error: invalid gzip data: unexpected end of stream"},
      {"gzip with trailing garbage", concat(gzip(image), Bytes{'x', 'y', 'z'}), {},
       "I/O error: invalid gzip data: incorrect header check"},
      {"gzip of no database", gzip(Bytes(text.begin(), text.end())), {},
       "not an SQLite database: data does not start with the SQLite header"},
      {"wal", with_wal_header(image), {}, "", false},
      {"wal within the cap", with_wal_header(image), with_cap(size), "", false},
      {"wal over the cap", with_wal_header(image), with_cap(size - 1),
       fmt::format("too large: file in WAL mode is larger than {} bytes", size - 1)},
      {"gzip of a wal image", gzip(with_wal_header(image)), {}, "", true},
      {"99 bytes", prefix(image, 99), {}, "not an SQLite database: {path} does not start with the SQLite header"},
      {"50 bytes", prefix(image, 50), {}, "not an SQLite database: {path} does not start with the SQLite header"},
      {"100 bytes without the magic", prefix(no_magic, 100), {},
       "not an SQLite database: {path} does not start with the SQLite header"},
      {"one byte 0x1F", Bytes{0x1F}, {}, "not an SQLite database: {path} does not start with the SQLite header"},
      {"empty", Bytes{}, {}, "not an SQLite database: {path} does not start with the SQLite header"},
  };
}

// The expected text of a case for the file at `path`.
std::string expected_text(const PathCase& c, const std::filesystem::path& path) {
  std::string expected = c.expected;
  if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
  return expected;
}

TEST(ConnectPath, FileKindsHeadersAndCaps) {
  test_support::TempDir dir;
  for (const PathCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    auto path = dir.file(c.name + ".tolm");
    test_support::write_file(path, c.content);
    auto connected = connect_path(path, c.limits);
    if (c.expected.empty()) {
      ASSERT_TRUE(connected.has_value()) << connected.error().message();
      EXPECT_EQ(connected->gzip_wrapped, c.gzip_wrapped);
      EXPECT_EQ(connected->path, path);
      EXPECT_EQ(sample_row(connected->connection), "row");
    } else {
      ASSERT_FALSE(connected.has_value());
      EXPECT_EQ(connected.error().message(), expected_text(c, path));
      // A file of no bytes says so beside the text; the others are regular files of the wrong content.
      EXPECT_EQ(connected.error().file_kind(), c.content.empty() ? FileKind::Empty : FileKind::Unknown);
    }
  }
}

// Inflating into a file instead of memory keeps every check and text of opening the file: a gzip-wrapped
// file opens from its image with the same outcome, and any other file is left to `connect_path`.
TEST(InflatePath, SameOutcomesAsOpeningTheFileInMemory) {
  test_support::TempDir dir;
  for (const PathCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    auto path = dir.file(c.name + ".tolm");
    test_support::write_file(path, c.content);
    const auto image_path = dir.file(c.name + ".image");
    // An image file that held something before: inflating empties it first.
    test_support::write_file(image_path, Bytes(300000, 'x'));
    const int image = ::open(image_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(image, 0);
    auto inflated = inflate_path(path, image, c.limits);
    ::close(image);
    const bool gzip_file = c.content.size() >= 2 && c.content[0] == 0x1F && c.content[1] == 0x8B;
    if (!gzip_file) {
      ASSERT_TRUE(inflated.has_value()) << inflated.error().message();
      EXPECT_FALSE(inflated->gzip_wrapped);
      continue;
    }
    if (!c.expected.empty()) {
      ASSERT_FALSE(inflated.has_value());
      EXPECT_EQ(inflated.error().message(), expected_text(c, path));
      continue;
    }
    ASSERT_TRUE(inflated.has_value()) << inflated.error().message();
    EXPECT_TRUE(inflated->gzip_wrapped);
    auto connected = connect_inflated(path, image_path, c.limits);
    ASSERT_TRUE(connected.has_value()) << connected.error().message();
    EXPECT_TRUE(connected->gzip_wrapped);
    EXPECT_EQ(connected->path, path);
    EXPECT_EQ(sample_row(connected->connection), "row");
    EXPECT_FALSE(connected->connection.exec("CREATE TABLE x (a)").has_value());  // hardened: read-only
  }
}

// Leaving a gzip-wrapped file to its caller changes nothing else: any other file opens, or is refused, as
// `connect_path` opens or refuses it (a file in WAL mode, one too short to hold a header, one missing, a
// folder), and a plain one opens hardened.
TEST(ConnectPathUnlessGzip, LeavesGzipFilesAndOpensTheRestAsConnectPath) {
  test_support::TempDir dir;
  struct Case {
    std::string name;
    std::filesystem::path path;
    OpenLimits limits;
    bool gzip_magic = false;  // left to the caller, whether it inflates or not
  };
  std::vector<Case> cases;
  for (const PathCase& c : file_cases()) {
    const bool magic = c.content.size() >= 2 && c.content[0] == 0x1F && c.content[1] == 0x8B;
    cases.push_back({c.name, dir.file(c.name + ".tolm"), c.limits, magic});
    test_support::write_file(cases.back().path, c.content);
  }
  cases.push_back({"missing", dir.file("missing.tolm"), default_open_limits()});
  cases.push_back({"folder", dir.path(), default_open_limits()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = connect_path_unless_gzip(c.path, c.limits);
    auto whole = connect_path(c.path, c.limits);
    if (c.gzip_magic) {
      ASSERT_TRUE(left.has_value()) << left.error().message();
      EXPECT_FALSE(left->has_value());
      continue;
    }
    if (!whole) {
      ASSERT_FALSE(left.has_value());
      EXPECT_EQ(left.error().message(), whole.error().message());
      EXPECT_EQ(left.error().kind(), whole.error().kind());
      EXPECT_EQ(left.error().file_kind(), whole.error().file_kind());
      continue;
    }
    ASSERT_TRUE(left.has_value()) << left.error().message();
    ASSERT_TRUE(left->has_value());
    EXPECT_FALSE((*left)->gzip_wrapped);
    EXPECT_EQ((*left)->path, c.path);
    EXPECT_EQ(sample_row((*left)->connection), "row");
    EXPECT_FALSE((*left)->connection.exec("CREATE TABLE x (a)").has_value());  // hardened: read-only
  }
}

TEST(ConnectPath, OperatingSystemFailuresAreIo) {
  test_support::TempDir dir;
  struct Case {
    std::filesystem::path path;
    std::string expected;
    int os_errno;  // the system's number the failure keeps
    FileKind kind;
  };
  const Case cases[] = {
      {dir.file("missing.tolm"), "I/O error: No such file or directory (os error 2)", ENOENT, FileKind::Unknown},
      {dir.path(), "I/O error: Is a directory (os error 21)", EISDIR, FileKind::Directory},
      {std::string("bad\0name.tolm", 13), "I/O error: file name contained an unexpected NUL byte", 0,
       FileKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto connected = connect_path(c.path, default_open_limits());
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().kind(), FormatErrorKind::Io);
    EXPECT_EQ(connected.error().message(), c.expected);
    EXPECT_EQ(connected.error().os_errno(), c.os_errno);
    EXPECT_EQ(connected.error().file_kind(), c.kind);
  }
}

// A socket bound at `path` (closed when dropped), or none when it cannot be made.
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.native().size() >= sizeof(address.sun_path)) return;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// Anything but a regular file is refused at once: a named pipe would block the opening thread until some
// writer came, a device may never end.
TEST(ConnectPath, RefusesWhatIsNoRegularFile) {
  test_support::TempDir dir;
  const auto pipe = dir.file("pipe.tolm");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto socket_path = dir.file("socket.tolm");
  const BoundSocket socket(socket_path);
  ASSERT_TRUE(socket.bound());
  const auto link = dir.file("link-to-pipe.tolm");
  std::filesystem::create_symlink(pipe, link);
  const PipeWatchdog watchdog({pipe});

  struct Case {
    std::filesystem::path path;
    FileKind kind;
  };
  const Case cases[] = {
      {pipe, FileKind::Fifo},
      {link, FileKind::Fifo},
      {"/dev/null", FileKind::CharacterDevice},
      {"/dev/zero", FileKind::CharacterDevice},
      {socket_path, FileKind::Socket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto start = std::chrono::steady_clock::now();
    auto connected = connect_path(c.path, default_open_limits());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().kind(), FormatErrorKind::Io);
    EXPECT_EQ(connected.error().message(), fmt::format("I/O error: {} is not a regular file", c.path.string()));
    EXPECT_EQ(connected.error().file_kind(), c.kind);
  }
}

// What stands where SQLite keeps a plain file's journal (beside it, or beside the file a link leads to), or a
// WAL-mode file's log, and is no file refuses the file before it is read: SQLite fails to read a directory
// where the journal goes, as if the disk failed, and would wait without end to open a named pipe there; a
// directory where the log goes would read as a log that holds changes. A journal file, and anything beside a
// file SQLite does not read by its name, are no matter.
TEST(ConnectPath, RefusesAFileWhoseJournalOrLogPlaceHoldsNoFile) {
  test_support::TempDir dir;
  const Bytes image = sample_image();
  const auto document = [&](std::string_view name, const Bytes& content) {
    const auto path = dir.file(name);
    test_support::write_file(path, content);
    return path;
  };
  const auto beside = [](std::filesystem::path path) { return path += "-journal"; };
  const auto folder = document("folder.tolm", image);
  std::filesystem::create_directory(beside(folder));
  const auto piped = document("piped.tolm", image);
  ASSERT_EQ(::mkfifo(beside(piped).c_str(), 0600), 0);
  const auto socket = document("socket.tolm", image);
  const BoundSocket bound(beside(socket));
  ASSERT_TRUE(bound.bound());
  std::filesystem::create_directory(dir.file("real"));
  const auto linked = dir.file("linked.tolm");
  const auto target = document("real/linked.tolm", image);
  std::filesystem::create_symlink(target, linked);
  std::filesystem::create_directory(beside(target));
  const auto beside_link = dir.file("beside-link.tolm");
  std::filesystem::create_symlink(document("real/other.tolm", image), beside_link);
  std::filesystem::create_directory(beside(beside_link));
  const auto empty_journal = document("empty.tolm", image);
  test_support::write_file(beside(empty_journal), {});
  const auto wrapped = document("wrapped.tolm.gz", gzip(image));
  std::filesystem::create_directory(beside(wrapped));
  const auto log = [](std::filesystem::path path) { return path += "-wal"; };
  const auto wal_folder = document("wal-folder.tolm", with_wal_header(image));
  std::filesystem::create_directory(log(wal_folder));
  const auto wal_piped = document("wal-piped.tolm", with_wal_header(image));
  ASSERT_EQ(::mkfifo(log(wal_piped).c_str(), 0600), 0);
  // Links where the journal goes, which SQLite does not follow: judged by what they lead to.
  const auto pipe_elsewhere = dir.file("real/pipe");
  ASSERT_EQ(::mkfifo(pipe_elsewhere.c_str(), 0600), 0);
  const auto link_to_folder = document("link-to-folder.tolm", image);
  std::filesystem::create_symlink(dir.file("real"), beside(link_to_folder));
  const auto link_to_pipe = document("link-to-pipe.tolm", image);
  std::filesystem::create_symlink(pipe_elsewhere, beside(link_to_pipe));
  const auto link_to_zero = document("link-to-zero.tolm", image);
  std::filesystem::create_symlink("/dev/zero", beside(link_to_zero));
  const PipeWatchdog watchdog({beside(piped), pipe_elsewhere});

  const auto refused = [&](const std::filesystem::path& path, std::string_view what) {
    return fmt::format("I/O error: {} is {} where the file's journal goes", beside(path).string(), what);
  };
  const auto refused_log = [&](const std::filesystem::path& path, std::string_view what) {
    return fmt::format("I/O error: {} is {} where the file's write-ahead log goes",
                       log(std::filesystem::canonical(path)).string(), what);
  };
  struct Case {
    std::filesystem::path path;
    std::string answer;  // the row read, or the failure's text
    FileKind journal_kind;
  };
  const Case cases[] = {
      {folder, refused(folder, "a directory"), FileKind::Directory},
      {piped, refused(piped, "not a regular file"), FileKind::Fifo},
      {socket, refused(socket, "not a regular file"), FileKind::Socket},
      {linked, refused(std::filesystem::canonical(target), "a directory"), FileKind::Directory},
      {beside_link, "row", FileKind::Unknown},
      {empty_journal, "row", FileKind::Unknown},
      {wrapped, "row", FileKind::Unknown},
      {wal_folder, refused_log(wal_folder, "a directory"), FileKind::Directory},
      {wal_piped, refused_log(wal_piped, "not a regular file"), FileKind::Fifo},
      {link_to_folder, refused(link_to_folder, "a directory"), FileKind::Directory},
      {link_to_pipe, refused(link_to_pipe, "not a regular file"), FileKind::Fifo},
      {link_to_zero, refused(link_to_zero, "not a regular file"), FileKind::CharacterDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const auto start = std::chrono::steady_clock::now();
    auto connected = connect_path(c.path, default_open_limits());
    EXPECT_EQ(connected ? sample_row(connected->connection) : connected.error().message(), c.answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (!connected) {
      EXPECT_EQ(connected.error().kind(), FormatErrorKind::Io);
      EXPECT_EQ(connected.error().journal_kind(), c.journal_kind);
      EXPECT_EQ(connected.error().file_kind(), FileKind::Unknown);
      EXPECT_TRUE(connected.error().says_nothing_of_document());
    }
  }
  EXPECT_FALSE(watchdog.came());
}

// What stands where the journal goes is looked at again at each read, as SQLite looks for a journal left by a
// write cut short at the start of every read: a named pipe made there once the document is open (SQLite would
// open it and wait for a writer without end), or a link to one, to a folder or to a device, refuses the next
// read as it refuses the opening; and once it is gone the document reads again.
TEST(ConnectPath, AJournalPlaceTakenOnceTheDocumentIsOpenRefusesItsNextRead) {
  test_support::TempDir dir;
  const auto path = dir.file("doc.tolm");
  test_support::write_file(path, sample_image());
  const auto journal = dir.file("doc.tolm-journal");
  const auto pipe_elsewhere = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe_elsewhere.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string_view what;
    FileKind kind;
  };
  const Case cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }, "not a regular file", FileKind::Fifo},
      {"a link to a named pipe", [&] { std::filesystem::create_symlink(pipe_elsewhere, journal); },
       "not a regular file", FileKind::Fifo},
      {"a folder", [&] { std::filesystem::create_directory(journal); }, "a directory", FileKind::Directory},
      {"a link to a folder", [&] { std::filesystem::create_symlink(dir.file("folder"), journal); }, "a directory",
       FileKind::Directory},
      {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", journal); }, "not a regular file",
       FileKind::CharacterDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connected = connect_path(path, default_open_limits());
    ASSERT_TRUE(connected.has_value()) << connected.error().message();
    ASSERT_EQ(sample_row(connected->connection), "row");
    c.make();
    {
      const PipeWatchdog watchdog({journal, pipe_elsewhere});
      auto row = connected->connection.query_value("SELECT a FROM t");
      EXPECT_FALSE(watchdog.came()) << "the read waited for a writer";
      ASSERT_FALSE(row.has_value());
      EXPECT_EQ(row.error().message(),
                fmt::format("I/O error: {} is {} where the file's journal goes", journal.string(), c.what));
      EXPECT_EQ(row.error().journal_kind(), c.kind);
      EXPECT_TRUE(row.error().says_nothing_of_document());
    }
    std::filesystem::remove(journal);
    EXPECT_EQ(sample_row(connected->connection), "row");
  }
}

// A way of opening a document, for a table of ways: its name, and the opening.
struct Way {
  const char* name;
  std::function<Result<void>()> open;
};

// `connect_path` of the file at `path`, its sample row read.
Way connecting(const std::filesystem::path& path) {
  return {"connect_path", [path]() -> Result<void> {
            auto connected = connect_path(path, default_open_limits());
            if (!connected) return std::unexpected(connected.error());
            EXPECT_EQ(sample_row(connected->connection), "row");
            return {};
          }};
}

// No open of a document waits for a writer, nor fails on what it meets in the document's place: another
// program putting a named pipe, a socket or a symbolic link there between the library's last look at it and the
// open of SQLite's file layer (a connection of SQLite's own, or the file read as bytes: its header, a gzip
// wrapping, a file in WAL mode) has it refused at once as what it is, whichever of the openings it meets, plain,
// gzip-wrapped or in WAL mode, opened or validated: never as the system's failure to open it ("No such device
// or address" for a socket, "Too many levels of symbolic links" for a link, which the layer does not follow). A
// link met by a look before an open is followed, as any link to a document is: the file it leads to is read.
// Where /proc cannot be read, the layer's open looks at the name and then opens it again: what is put there in
// between, at each of its system opens, is refused alike.
TEST(ConnectPath, WhatIsPutInTheDocumentsPlaceAsTheLayerOpensItIsToldAsWhatItIs) {
  test_support::TempDir dir;
  const Bytes image = sample_image();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {{"plain", image}, {"gzip-wrapped", gzip(image)}, {"in WAL mode", with_wal_header(image)}};
  const auto path = dir.file("doc.tolm");
  const auto other = dir.file("other");
  const auto copy = dir.file("copy.tolm");
  test_support::write_file(copy, image);
  const std::string name = std::filesystem::canonical(dir.path()).string() + "/doc.tolm";
  struct Swap {
    const char* name;
    std::function<void()> make;  // makes it at `other`
    std::string_view what;
    FileKind kind;
  };
  const Swap swaps[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0); }, "is not a regular file", FileKind::Fifo},
      // The file stays a socket once its descriptor is closed.
      {"a socket", [&] { ASSERT_TRUE(BoundSocket(other).bound()); }, "is not a regular file", FileKind::Socket},
      {"a link to a copy", [&] { std::filesystem::create_symlink(copy, other); },
       "became a symbolic link as it was opened", FileKind::SymbolicLink},
  };
  const Way ways[] = {
      connecting(path),
      {"try_validate_path",
       [&]() -> Result<void> {
         auto report = try_validate_path(path);
         if (!report) return std::unexpected(report.error());
         return {};
       }},
  };
  for (const bool without_proc : {false, true}) {
    for (const Swap& swap : swaps) {
      int refusals = 0;
      for (const Case& c : cases) {
        for (const Way& way : ways) {
          // At the n-th open of the document, until the way opens it fewer times.
          for (int n = 1;; ++n) {
            SCOPED_TRACE(fmt::format("{}, {}, {}, at open {}{}", swap.name, c.name, way.name, n,
                                     without_proc ? ", without /proc" : ""));
            test_support::write_file(path, c.bytes);
            int opens = 0;
            bool swapped = false;
            Result<void> opened;
            {
              const PipeWatchdog watchdog({path});
              const auto act = [&](std::string_view opened_name) {
                if (opened_name != name || ++opens != n) return;
                swap.make();
                std::filesystem::rename(other, path);
                swapped = true;
              };
              // Without /proc, at each system open the layer's open makes of the name (its look, its open).
              std::optional<testing::BeforeLayerOpen> before;
              std::optional<testing::WithoutProc> proc_less;
              if (without_proc) {
                proc_less.emplace(act);
              } else {
                before.emplace(act);
              }
              opened = way.open();
              EXPECT_FALSE(watchdog.came()) << "an open waited for a writer";
            }
            std::filesystem::remove(path);
            if (!swapped) {
              EXPECT_TRUE(opened.has_value()) << opened.error().message();
              EXPECT_GT(n, 1);
              break;
            }
            // A link a later open looked at is followed to the copy.
            if (swap.kind == FileKind::SymbolicLink && opened.has_value()) continue;
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().message(), fmt::format("I/O error: {} {}", path.string(), swap.what));
            EXPECT_EQ(opened.error().file_kind(), swap.kind);
            EXPECT_TRUE(opened.error().says_nothing_of_document());
            ++refusals;
          }
        }
      }
      EXPECT_GT(refusals, 0) << swap.name << " was never met by an open";
    }
  }
}

// A document another program holds a lease on (a Samba server's oplock for one of its clients, an NFS server's
// delegation) is refused at once as held by that program (`OtherWriter::Holding`, which says nothing of the
// document), never waited for until the system's lease-break time runs out (45 s as a rule); the holder is told
// to let go, and once it has, the file opens: plain, gzip-wrapped or in WAL mode, by a connection of SQLite's
// own or read as bytes. A holder that keeps its lease is refused alike, however often the file is asked for.
// Each open runs under a deadline far below the lease-break time, which fails the test rather than wait.
TEST(ConnectPath, ADocumentUnderAnotherProgramsLeaseOpensOnceTheHolderLetsGo) {
  test_support::TempDir dir;
  const Bytes image = sample_image();
  const auto path = dir.file("doc.tolm");
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {{"plain", image}, {"gzip-wrapped", gzip(image)}, {"in WAL mode", with_wal_header(image)}};
  const Way ways[] = {
      connecting(path),
      {"DocumentFile",
       [&]() -> Result<void> {
         auto file = DocumentFile::open(path);
         if (!file) return std::unexpected(file.error());
         std::array<std::uint8_t, 16> head{};
         auto read = file->read(head);
         if (!read) return std::unexpected(read.error());
         EXPECT_EQ(*read, head.size());
         return {};
       }},
  };
  // The way's open, or nothing when it did not answer within the deadline (it is then waited for).
  const auto in_time = [](const Way& way) -> std::optional<Result<void>> {
    auto answer = std::async(std::launch::async, way.open);
    if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return std::nullopt;
    return answer.get();
  };
  for (const bool lets_go : {true, false}) {
    // A system that takes a lease away within seconds lets a second open in.
    if (!lets_go && testing::LeaseHolder::break_time() < std::chrono::seconds(20)) continue;
    for (const Case& c : cases) {
      for (const Way& way : ways) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", c.name, way.name, lets_go ? "a holder that lets go" : "one that keeps it"));
        test_support::write_file(path, c.bytes);
        const auto hold = lets_go ? std::chrono::milliseconds(300) : std::chrono::milliseconds(120'000);
        auto holder = testing::LeaseHolder::start(path, testing::LeaseHolder::Kind::write, hold);
        if (!holder && holder.error().unsupported) GTEST_SKIP() << holder.error().why;
        ASSERT_TRUE(holder.has_value()) << holder.error().why;
        // Asked again while it is held: refused alike (the holder that lets go does so a moment after it is told).
        for (int asked = 0; asked < (lets_go ? 1 : 2); ++asked) {
          const auto refused = in_time(way);
          ASSERT_TRUE(refused.has_value()) << "the open waited for the holder";
          ASSERT_FALSE(refused->has_value()) << "the open broke in under the lease";
          EXPECT_EQ(refused->error().other_writer(), OtherWriter::Holding) << refused->error().message();
          EXPECT_TRUE(refused->error().says_nothing_of_document());
        }
        if (!lets_go) continue;
        ASSERT_TRUE(holder->broken(std::chrono::seconds(10))) << "the holder was never told";
        const auto opened = in_time(way);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->has_value()) << opened->error().message();
      }
    }
  }
}

// What a child process measured: its exit status and how far its peak resident memory rose above what it
// held when it started.
struct MeasuredRun {
  int status = -1;
  std::int64_t peak_rise = -1;
};

std::int64_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

// Runs `body` in a child process, which exits with its result (0 for what the test expects).
MeasuredRun run_measured(const std::function<int()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::int64_t before = resident_bytes();
    const int status = body();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::int64_t rise = static_cast<std::int64_t>(usage.ru_maxrss) * 1024 - before;
    (void)!::write(pipe_fds[1], &rise, sizeof(rise));
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  MeasuredRun run;
  if (pid > 0) {
    if (::read(pipe_fds[0], &run.peak_rise, sizeof(run.peak_rise)) != sizeof(run.peak_rise)) run.peak_rise = -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  ::close(pipe_fds[0]);
  return run;
}

constexpr std::int64_t mib = 1 << 20;

// `data` followed by `members` gzip members of 4 MiB of zero bytes each.
Bytes zeros_after(Bytes data, std::size_t members) {
  static const Bytes member = gzip(Bytes(4 * mib, 0));
  data.reserve(data.size() + member.size() * members);
  for (std::size_t i = 0; i < members; ++i) data.insert(data.end(), member.begin(), member.end());
  return data;
}

// A gzip file that inflates far beyond what it may costs memory only for what is kept: output without the
// SQLite header is refused after its first bytes; an image larger than the cap is refused once it reaches
// the cap, its memory never growing past it; an image within the cap is read once and handed to SQLite
// without a copy.
TEST(ConnectPath, GzipBombsTakeBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator copies on every realloc, keeps every freed block in its quarantine (256 MiB by
  // default) and adds an eighth in shadow memory: the 48 MiB image peaks at 192 MiB there, 52 MiB without it.
  constexpr double allocator_factor = 4.0;
#else
  constexpr double allocator_factor = 1.0;
#endif
  const std::uint64_t cap = 64 * mib;
  const Bytes image = gzip(sample_image());
  struct Case {
    std::string name;
    Bytes file;
    std::uint64_t cap;
    std::string expected;        // "" when the file opens
    std::int64_t max_peak_rise;  // for the C library's allocator
  };
  const Case cases[] = {
      // 4 GiB and 4 MiB of zeros in 1025 members, about 18 MB on disk.
      {"zeros beyond the default cap", zeros_after({}, 1025), default_open_limits().max_inflated_bytes,
       "not an SQLite database: data does not start with the SQLite header", 8 * mib},
      {"zeros inside a gzip layer", gzip(zeros_after({}, 4)), default_open_limits().max_inflated_bytes,
       "not an SQLite database: data does not start with the SQLite header", 8 * mib},
      {"database followed by 256 MiB of zeros", zeros_after(image, 64), cap,
       fmt::format("too large: gzip input expands beyond {} bytes", cap), static_cast<std::int64_t>(cap) + 16 * mib},
      // SQLite reads the pages the header counts; the zeros after them are part of the image all the same.
      {"database of 48 MiB within the cap", zeros_after(image, 12), cap, "", 48 * mib + 16 * mib},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("bomb.tolm.gz");
    test_support::write_file(path, c.file);
    const MeasuredRun run = run_measured([&] {
      OpenLimits limits;
      limits.max_inflated_bytes = c.cap;
      auto connected = connect_path(path, limits);
      if (c.expected.empty()) return connected && sample_row(connected->connection) == "row" ? 0 : 1;
      return !connected && connected.error().message() == c.expected ? 0 : 2;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(run.peak_rise, 0);
    EXPECT_LE(run.peak_rise, static_cast<std::int64_t>(static_cast<double>(c.max_peak_rise) * allocator_factor))
        << "peak rise " << run.peak_rise / mib << " MiB";
  }
}

// Inflating into a file holds one buffer, whatever the image's size: a document padded to 48 MiB opens from
// its file with memory that does not grow with it, and a stream past the cap stops there, its file no larger.
TEST(InflatePath, HoldsOneBufferWhateverTheSize) {
  const std::uint64_t cap = 64 * mib;
  const Bytes image = gzip(sample_image());
  struct Case {
    std::string name;
    Bytes file;
    std::string expected;  // "" when the file opens
  };
  const Case cases[] = {
      {"database of 48 MiB within the cap", zeros_after(image, 12), ""},
      {"database followed by 256 MiB of zeros", zeros_after(image, 64),
       fmt::format("too large: gzip input expands beyond {} bytes", cap)},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("padded.tolm.gz");
    test_support::write_file(path, c.file);
    const auto image_path = dir.file("padded.image");
    const MeasuredRun run = run_measured([&] {
      OpenLimits limits;
      limits.max_inflated_bytes = cap;
      const int fd = ::open(image_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      auto inflated = inflate_path(path, fd, limits);
      ::close(fd);
      if (!c.expected.empty()) return !inflated && inflated.error().message() == c.expected ? 0 : 2;
      if (!inflated || !inflated->gzip_wrapped) return 3;
      auto connected = connect_inflated(path, image_path, limits);
      return connected && sample_row(connected->connection) == "row" ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_LE(run.peak_rise, 16 * mib) << "peak rise " << run.peak_rise / mib << " MiB";
    EXPECT_LE(std::filesystem::file_size(image_path), cap);
  }
}

// What the connection reads of the table `t`, its rows joined by commas; or the failure to connect.
std::string rows_or_failure(const std::filesystem::path& path) {
  auto connected = connect_path(path, default_open_limits());
  if (!connected) return connected.error().message();
  auto value = connected->connection.query_value("SELECT group_concat(a) FROM t");
  if (!value) return value.error().message();
  const auto* text = std::get_if<std::string>(&*value);
  return text ? *text : "(no text)";
}

// Whether another process sees a lock on SQLite's lock bytes of the shared-memory file at `path` (asked from a
// child process, which holds no lock of this one's).
bool shared_memory_locked_to_others(const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 120;
    probe.l_len = 9;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file in WAL mode is read from its main file alone, and only while that holds the file's whole state: a
// log beside it that holds a commit makes it busy, and once the writer is done the file reads whole. The
// writer here is a connection of this process: it has the file open as another program's would, and reading
// the file takes none of its locks away.
TEST(ConnectPath, WalFileReadsItsMainFileWhileItsLogIsEmpty) {
  test_support::TempDir dir;
  auto path = dir.file("live.tolm");
  {
    auto writer = Connection::open_read_write(path);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (a);"
                             "INSERT INTO t VALUES ('main'); PRAGMA wal_checkpoint(TRUNCATE);"));
    // The log emptied by a checkpoint, the writer still there: the main file is the whole state.
    EXPECT_EQ(rows_or_failure(path), "main");

    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES ('wal');"));
    auto busy = connect_path(path, default_open_limits());
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().message(), "SQLite error: the write-ahead log beside the file holds changes not in it yet");
    EXPECT_EQ(busy.error().other_writer(), OtherWriter::Writing);
    EXPECT_TRUE(shared_memory_locked_to_others(dir.file("live.tolm-shm")));
    // Through a link, the log is looked for beside the file the link leads to, where SQLite keeps it.
    const auto link = dir.file("link.tolm");
    std::filesystem::create_symlink(path, link);
    EXPECT_EQ(rows_or_failure(link), busy.error().message());
  }
  // The writer's last connection folded the log into the file and removed it.
  EXPECT_EQ(rows_or_failure(path), "main,wal");
}

// The moments of a copy of a file in WAL mode at which a test has another program write: as the copy's reading
// begins, halfway through it, or before the second reading that checks it. Found among the reads that SQLite's
// file layer makes of the file, through its replaceable system call `pread64`: the copy is the one read of the
// whole file from its start; the check begins with the next read from the start.
enum class CopyStep { None, AsItBegins, Halfway, BeforeTheCheck };

// Runs `act` once, at `step` of the next copy of the file at `path` (of its size now) made while it lives.
// One at a time, on the thread that copies.
class CopyWatch {
 public:
  CopyWatch(const std::filesystem::path& path, CopyStep step, std::function<void()> act)
      : step_(step), act_(std::move(act)) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    size_ = static_cast<std::size_t>(status.st_size);
    vfs_ = sqlite3_vfs_find(nullptr);
    real_pread = reinterpret_cast<Pread>(vfs_->xGetSystemCall(vfs_, "pread64"));
    if (real_pread == nullptr) return;
    current = this;
    vfs_->xSetSystemCall(vfs_, "pread64", reinterpret_cast<sqlite3_syscall_ptr>(&watched_pread));
  }
  CopyWatch(const CopyWatch&) = delete;
  CopyWatch& operator=(const CopyWatch&) = delete;
  ~CopyWatch() {
    if (current != this) return;
    vfs_->xSetSystemCall(vfs_, "pread64", nullptr);
    current = nullptr;
  }

  bool watching() const { return current == this; }
  bool acted() const { return acted_; }

 private:
  using Pread = ssize_t (*)(int, void*, std::size_t, off_t);

  void act() {
    acted_ = true;
    act_();
  }

  static ssize_t watched_pread(int fd, void* buffer, std::size_t count, off_t offset) {
    CopyWatch* watch = current;
    struct stat status {};
    if (watch == nullptr || watch->acted_ || ::fstat(fd, &status) != 0 || status.st_dev != watch->device_ ||
        status.st_ino != watch->inode_) {
      return real_pread(fd, buffer, count, offset);
    }
    const bool whole = offset == 0 && count >= watch->size_;
    switch (watch->step_) {
      case CopyStep::None: break;
      case CopyStep::AsItBegins:
        if (whole) watch->act();
        break;
      case CopyStep::BeforeTheCheck:
        if (whole) {
          watch->copied_ = true;
        } else if (offset == 0 && watch->copied_) {
          watch->act();
        }
        break;
      case CopyStep::Halfway:
        if (whole) {
          const std::size_t half = count / 2;
          const ssize_t first = real_pread(fd, buffer, half, offset);
          if (first != static_cast<ssize_t>(half)) return first;
          watch->act();
          const ssize_t rest = real_pread(fd, static_cast<char*>(buffer) + half, count - half,
                                          offset + static_cast<off_t>(half));
          return rest < 0 ? rest : first + rest;
        }
        break;
    }
    return real_pread(fd, buffer, count, offset);
  }

  static inline CopyWatch* current = nullptr;
  static inline Pread real_pread = nullptr;
  CopyStep step_;
  std::function<void()> act_;
  sqlite3_vfs* vfs_ = nullptr;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::size_t size_ = 0;
  bool copied_ = false;
  bool acted_ = false;
};

// A file for the tests of files in WAL mode that another program writes: a table `units` of 200 rows, each text
// its first word "v00" and 3,000 more characters, one row to a page, so that a commit of a new first word for
// every unit writes pages all through the file, and a copy made of two states of it holds units of both.
void write_units_a_page_each(const std::filesystem::path& path) {
  auto db = Connection::open_read_write(path);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  ASSERT_TRUE(db->exec("CREATE TABLE units (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                       "INSERT INTO units SELECT i, 'v00 ' || hex(zeroblob(1500)) FROM n;"));
}

// The first words of the units' texts that the connection reads, each once, joined by commas; or the failure.
std::string first_words(const Connection& connection) {
  auto value = connection.query_value(
      "SELECT group_concat(DISTINCT substr(text, 1, instr(text, ' ') - 1)) FROM units");
  if (!value) return value.error().message();
  const auto* text = std::get_if<std::string>(&*value);
  return text ? *text : "(no text)";
}

// Another program commits to a file in WAL mode, and copies its log into the file, at each moment of the copy
// that reading the file makes, both with the file's times as this system stamps them and as a clock that did
// not tick meanwhile would leave them: each opening answers the file's latest commit (the one last made when
// it answers), whole, or refuses the file as being written; never a copy of two states of the file, nor one
// without a commit that the log holds. A commit that lands in the copy and leaves it whole and latest may be
// answered (with times as they stand, this system's clock may tell the change apart, and then it is refused).
TEST(ConnectPath, WalFileThatAnotherProgramWritesIsReadWholeOrBusy) {
  enum class Answer { Busy, Latest, Either };
  struct Case {
    const char* name;
    bool logged_before;    // the log holds a commit as the copy begins
    CopyStep step;         // where another commit lands, if any
    bool folded;           // and is copied into the file (the log emptied) there as well
    Answer times_ticking;  // with the file's times as the system stamps them
    Answer times_still;    // with the file's times as a clock that did not tick meanwhile leaves them
  };
  const Case cases[] = {
      {"nothing written", false, CopyStep::None, false, Answer::Latest, Answer::Latest},
      {"a commit in the log", true, CopyStep::None, false, Answer::Busy, Answer::Busy},
      {"a commit folded in as the copy begins", false, CopyStep::AsItBegins, true, Answer::Either, Answer::Latest},
      {"a commit halfway through the copy", false, CopyStep::Halfway, false, Answer::Busy, Answer::Busy},
      {"a commit folded in halfway through the copy", false, CopyStep::Halfway, true, Answer::Busy, Answer::Busy},
      {"a commit folded in before the check", false, CopyStep::BeforeTheCheck, true, Answer::Busy, Answer::Busy},
  };
  test_support::TempDir dir;
  const auto path = dir.file("written.tolm");
  ASSERT_NO_FATAL_FAILURE(write_units_a_page_each(path));
  auto writer = testing::OtherProgram::start("wal-steps", path);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  int commits = 0;
  std::string latest = "v00";
  const auto commit = [&](bool folded) {
    latest = fmt::format("v{:02}", ++commits);
    return writer->tell(fmt::format("commit {}{}", latest, folded ? " checkpoint" : ""));
  };
  for (const bool times_still : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, times_still ? "times standing still" : "times ticking"));
      // The log empty: the file holds every commit.
      auto emptied = writer->tell("checkpoint");
      ASSERT_TRUE(emptied.has_value()) << emptied.error();
      if (c.logged_before) {
        auto logged = commit(false);
        ASSERT_TRUE(logged.has_value()) << logged.error();
      }
      std::expected<void, std::string> during;
      CopyWatch watch(path, c.step, [&] { during = commit(c.folded); });
      ASSERT_TRUE(watch.watching());
      file_times_stand_still = times_still;
      auto connected = connect_path(path, default_open_limits());
      file_times_stand_still = false;
      ASSERT_TRUE(during.has_value()) << during.error();
      EXPECT_EQ(watch.acted(), c.step != CopyStep::None);

      const Answer expected = times_still ? c.times_still : c.times_ticking;
      if (!connected) {
        EXPECT_NE(expected, Answer::Latest) << connected.error().message();
        EXPECT_EQ(connected.error().other_writer(), OtherWriter::Writing) << connected.error().message();
        continue;
      }
      EXPECT_NE(expected, Answer::Busy) << "a copy was answered";
      EXPECT_EQ(first_words(connected->connection), latest);
    }
  }
  // Closing, the writer folded the log into the file.
  EXPECT_EQ(writer->finish(), 0);
  auto done = connect_path(path, default_open_limits());
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(first_words(done->connection), latest);
}

// Another program commits to a file in WAL mode and copies its log into the file, again and again, at its own
// pace (a FULL checkpoint writes pages of the file, possibly while the file is being read; a TRUNCATE one empties
// the log as well): every opening answers one whole state of the file or refuses it as busy, never a mix of two
// states, which SQLite may or may not find malformed.
TEST(ConnectPath, WalFileWrittenAgainAndAgainIsReadWholeOrBusy) {
  for (const char* mode : {"wal-loop", "wal-truncate-loop"}) {
    SCOPED_TRACE(mode);
    test_support::TempDir dir;
    const auto path = dir.file("written.tolm");
    ASSERT_NO_FATAL_FAILURE(test_support::write_generated(path, 64));
    auto writer = testing::OtherProgram::start(mode, path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (int round = 0; round < 150; ++round) {
      auto connected = connect_path(path, default_open_limits());
      if (!connected) {
        ASSERT_EQ(connected.error().other_writer(), OtherWriter::Writing) << connected.error().message();
        continue;
      }
      // Every unit holds the text of one commit: "v<n> xxx…".
      auto versions = connected->connection.query_value(
          "SELECT group_concat(DISTINCT substr(text, 1, instr(text, ' '))) FROM units");
      ASSERT_TRUE(versions.has_value()) << versions.error().message();
      const auto* text = std::get_if<std::string>(&*versions);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->find(','), std::string::npos) << "units of several commits: " << *text;
    }
    EXPECT_EQ(writer->finish(), 0);
    auto done = connect_path(path, default_open_limits());
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(done->connection.query_value("SELECT count(DISTINCT text) FROM units"), SqlValue(std::int64_t{1}));
  }
}

// A log that holds changes while no program has the file open any more (its writer was killed in the middle of a
// write) is a write cut short, and is refused as a hot journal is, with nothing changed beside the file; while a
// program has the file open (a writer, or one that only reads it) it is being written. A program that may write
// the file folds the log into it as it lets it go: it then reads whole, with the changes committed before the
// kill and none of those it was making.
TEST(ConnectPath, WalLogThatNoProgramHasOpenIsAWriteCutShort) {
  test_support::TempDir dir;
  const auto path = dir.file("cut.tolm");
  ASSERT_NO_FATAL_FAILURE(write_units_a_page_each(path));
  const auto log = dir.file("cut.tolm-wal");
  const auto shared_memory = dir.file("cut.tolm-shm");
  const auto refusal = [&]() -> std::optional<FormatError> {
    auto connected = connect_path(path, default_open_limits());
    if (connected) {
      ADD_FAILURE() << "answered " << first_words(connected->connection);
      return std::nullopt;
    }
    return connected.error();
  };

  auto writer = testing::OtherProgram::start("wal-steps", path);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  auto told = writer->tell("commit v01 checkpoint commit v02");
  ASSERT_TRUE(told.has_value()) << told.error();
  auto writing = refusal();
  ASSERT_TRUE(writing);
  EXPECT_EQ(writing->other_writer(), OtherWriter::Writing);
  EXPECT_EQ(writing->message(), "SQLite error: the write-ahead log beside the file holds changes not in it yet");

  told = writer->tell("kill");
  ASSERT_TRUE(told.has_value()) << told.error();
  EXPECT_EQ(writer->finish(), -1);
  ASSERT_GT(std::filesystem::file_size(log), 0u);
  ASSERT_TRUE(std::filesystem::exists(shared_memory));
  EXPECT_FALSE(shared_memory_locked_to_others(shared_memory));
  const auto contents = [&] {
    std::vector<std::string> files;
    for (const auto& file : {path, log, shared_memory}) {
      std::ifstream in(file, std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  };
  const auto left = contents();
  auto cut = refusal();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->other_writer(), OtherWriter::Interrupted);
  EXPECT_EQ(cut->message(),
            "SQLite error: the write-ahead log beside the file holds changes left by a program that no longer has "
            "it open");
  EXPECT_EQ(contents(), left);

  // Another program opens the file, and holds it until told to let it go.
  auto holder = testing::OtherProgram::start("wal-steps", path);
  ASSERT_TRUE(holder.has_value()) << holder.error();
  EXPECT_TRUE(shared_memory_locked_to_others(shared_memory));
  auto held = refusal();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->other_writer(), OtherWriter::Writing) << held->message();
  EXPECT_EQ(holder->finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(log));
  auto whole = connect_path(path, default_open_limits());
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(first_words(whole->connection), "v02");
}

// Where the shared-memory file of a WAL-mode document goes (beside it, "-shm"), what is no file (a named pipe,
// a socket, a folder) is no program holding the document: none of SQLite's can open it there. A log that holds
// changes beside it is refused for what stands there, as a journal's place is, never as another program's write
// under way; with an empty log nothing is pending, and the file reads.
TEST(ConnectPath, WhatIsNoFileWhereTheSharedMemoryGoesIsToldAsWhatItIs) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string_view what;
    FileKind kind;
  };
  const Case cases[] = {
      {"a named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file", FileKind::Fifo},
      {"a socket", [](const std::filesystem::path& p) { ASSERT_TRUE(BoundSocket(p).bound()); },
       "is not a regular file", FileKind::Socket},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "is a directory",
       FileKind::Directory},
  };
  for (const Case& c : cases) {
    for (const bool changes : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, changes ? "changes in the log" : "an empty log"));
      const auto path = dir.file(fmt::format("{}-{}.tolm", &c - cases, changes));
      ASSERT_NO_FATAL_FAILURE(write_units_a_page_each(path));
      const auto log = std::filesystem::path(path) += "-wal";
      const auto shared_memory = std::filesystem::path(path) += "-shm";
      auto writer = testing::OtherProgram::start(changes ? "wal-killed" : "wal-loop", path);
      ASSERT_TRUE(writer.has_value()) << writer.error();
      writer->finish();
      if (!changes) test_support::write_file(log, {});
      std::filesystem::remove(shared_memory);
      c.make(shared_memory);
      const PipeWatchdog watchdog({shared_memory});
      auto connected = connect_path(path, default_open_limits());
      EXPECT_FALSE(watchdog.came());
      if (!changes) {
        EXPECT_TRUE(connected.has_value()) << connected.error().message();
        continue;
      }
      ASSERT_FALSE(connected.has_value());
      EXPECT_EQ(connected.error().message(),
                fmt::format("I/O error: {} {} where the file's shared memory goes",
                            std::filesystem::canonical(dir.path()).string() + "/" + shared_memory.filename().string(),
                            c.what));
      EXPECT_EQ(connected.error().journal_kind(), c.kind);
      EXPECT_EQ(connected.error().other_writer(), OtherWriter::None);
    }
  }
}

// Opening a document again in the process never takes away a lock that a connection of the process holds on
// its file (POSIX drops every lock a process holds on a file when the process closes any descriptor of it,
// and the header check reads the file before SQLite opens it): a reader inside a read transaction keeps
// another program from writing until the read ends, whatever else of the process opens the file meanwhile.
TEST(ConnectPath, OpeningAgainKeepsTheLocksOfTheProcessOnTheFile) {
  test_support::TempDir dir;
  const auto path = dir.file("read.tolm");
  test_support::write_file(path, sample_image());
  auto reader = connect_path(path, default_open_limits());
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  ASSERT_TRUE(reader->connection.exec("BEGIN; SELECT count(*) FROM t;"));

  const std::function<bool()> opened_again[] = {
      [&] { return connect_path(path, default_open_limits()).has_value(); },
      [&] {
        const auto image_path = dir.file("image");
        const int image = ::open(image_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const auto inflated = inflate_path(path, image, default_open_limits());
        ::close(image);
        return inflated.has_value();
      },
      [&] {
        auto file = DocumentFile::open(path);
        std::array<std::uint8_t, 16> head{};
        return file.has_value() && file->read(head).has_value();
      },
  };
  for (const auto& open_again : opened_again) EXPECT_TRUE(open_again());

  auto kept_out = testing::OtherProgram::start("exclusive", path);
  ASSERT_FALSE(kept_out.has_value()) << "another program began to write the file under a read";
  EXPECT_NE(kept_out.error().find("said \"busy\""), std::string::npos) << kept_out.error();

  ASSERT_TRUE(reader->connection.exec("COMMIT;"));
  auto let_in = testing::OtherProgram::start("exclusive", path);
  ASSERT_TRUE(let_in.has_value()) << let_in.error();
  EXPECT_EQ(let_in->finish(), 0);
}

TEST(ConnectBytes, HeaderChecksAndGzip) {
  const Bytes image = sample_image();
  struct Case {
    std::string name;
    Bytes data;
    std::uint64_t cap;
    std::string expected;
  };
  const Case cases[] = {
      {"image", image, 1u << 30, ""},
      {"gzip", gzip(image), image.size(), ""},
      {"gzip over the cap", gzip(image), image.size() - 1,
       fmt::format("too large: gzip input expands beyond {} bytes", image.size() - 1)},
      {"wal", with_wal_header(image), 1u << 30, ""},
      {"99 bytes", prefix(image, 99), 1u << 30, "not an SQLite database: data does not start with the SQLite header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = connect_bytes(c.data, 1u << 20, c.cap);
    if (c.expected.empty()) {
      ASSERT_TRUE(connection.has_value()) << connection.error().message();
      EXPECT_EQ(sample_row(*connection), "row");
    } else {
      ASSERT_FALSE(connection.has_value());
      EXPECT_EQ(connection.error().message(), c.expected);
    }
  }
}

TEST(HardenConnection, EveryConnectionIsReadOnlyAndRestricted) {
  const Bytes image = sample_image();
  test_support::TempDir dir;
  struct Case {
    std::string name;
    Bytes file;
  };
  const Case cases[] = {{"plain", image}, {"gzip", gzip(image)}, {"wal", with_wal_header(image)}};
  std::vector<std::pair<std::string, Connection>> connections;
  for (const Case& c : cases) {
    test_support::write_file(dir.file(c.name), c.file);
    auto connected = connect_path(dir.file(c.name), default_open_limits());
    ASSERT_TRUE(connected.has_value()) << connected.error().message();
    connections.emplace_back(c.name, std::move(connected->connection));
  }
  auto from_bytes = connect_bytes(image, 1u << 20, 1u << 30);
  ASSERT_TRUE(from_bytes.has_value());
  connections.emplace_back("bytes", std::move(*from_bytes));

  for (const auto& [name, db] : connections) {
    SCOPED_TRACE(name);
    EXPECT_EQ(db.query_value("PRAGMA query_only"), SqlValue(std::int64_t{1}));
    EXPECT_EQ(db.query_value("PRAGMA trusted_schema"), SqlValue(std::int64_t{0}));
    EXPECT_EQ(db.query_value("PRAGMA cell_size_check"), SqlValue(std::int64_t{1}));
    // Images held in memory have no mapping and report none.
    auto mmap = db.query_value("PRAGMA mmap_size");
    EXPECT_TRUE(mmap == SqlValue(std::int64_t{0}) || (name != "plain" && mmap == SqlValue(nullptr)));
    auto insert = db.exec("INSERT INTO t VALUES ('new')");
    ASSERT_FALSE(insert.has_value());
    EXPECT_EQ(insert.error().payload(), "attempt to write a readonly database");
    auto view = db.exec("SELECT * FROM v");
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().payload(), "access to view \"v\" prohibited");
    auto attach = db.exec("ATTACH ':memory:' AS other");
    ASSERT_FALSE(attach.has_value());
    EXPECT_EQ(attach.error().payload(), "too many attached databases - max 0");
  }
}

TEST(HardenConnection, LengthLimitIsApplied) {
  auto connection = connect_bytes(sample_image(), 1000, 1u << 30);
  ASSERT_TRUE(connection.has_value());
  EXPECT_TRUE(connection->exec("SELECT zeroblob(1000)"));
  auto too_big = connection->exec("SELECT zeroblob(1001)");
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().payload(), "string or blob too big");
  // Limits beyond what SQLite can hold are clamped rather than refused.
  auto huge = connect_bytes(sample_image(), std::numeric_limits<std::uint64_t>::max(), 1u << 30);
  ASSERT_TRUE(huge.has_value());
  EXPECT_LE(sqlite3_limit(huge->handle(), SQLITE_LIMIT_LENGTH, -1), 2147483647);
}

TEST(HardenConnection, TriggersInTheFileDoNotFire) {
  // A writable copy, hardened and then let write, shows that the file's trigger stays inert.
  Bytes image = test_support::database_from_sql(
      "CREATE TABLE t (a); CREATE TABLE log (a);"
      "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a); END;");
  auto db = Connection::open_memory();
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->deserialize(image, /*read_only=*/false));
  ASSERT_TRUE(harden_connection(*db, 1u << 20));
  ASSERT_TRUE(db->exec("PRAGMA query_only = 0; INSERT INTO t VALUES ('x');"));
  EXPECT_EQ(db->query_value("SELECT count(*) FROM t"), SqlValue(std::int64_t{1}));
  EXPECT_EQ(db->query_value("SELECT count(*) FROM log"), SqlValue(std::int64_t{0}));
}

}  // namespace
}  // namespace tolm::format
