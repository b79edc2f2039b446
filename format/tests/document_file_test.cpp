#include "tolm/format/document_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "document_file_impl.h"
#include "fixture.h"
#include "tolm/format/reader.h"
#include "tolm/format/testing/layer_open.h"
#include "tolm/format/testing/lease_holder.h"
#include "tolm/format/testing/long_path.h"
#include "tolm/format/validate.h"

namespace tolm::format {
namespace {

namespace fs = std::filesystem;
using test_support::current_document;

// The file at `path` as `stat` sees it now (links followed).
std::optional<FileIdentity> seen(const fs::path& path) {
  auto looked = look_at_file(path);
  return looked ? *looked : std::nullopt;
}

Bytes read_whole(DocumentFile& file) {
  Bytes bytes;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto n = file.read(buffer);
    if (!n || *n == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return bytes;
}

// A file is looked at alike by its name and by a descriptor of it; nothing at the name is no identity, and a
// name that cannot be looked at is the system's failure.
TEST(LookAtFile, NamesTheFileByItsPathOrItsDescriptor) {
  test_support::TempDir dir;
  const fs::path path = dir.file("doc.tolm");
  test_support::write_file(path, current_document());
  const auto looked = look_at_file(path);
  ASSERT_TRUE(looked.has_value() && looked->has_value());
  EXPECT_EQ((*looked)->size, static_cast<std::int64_t>(fs::file_size(path)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(look_at_descriptor(fd), **looked);
  ::close(fd);
  EXPECT_EQ(look_at_file(dir.file("missing.tolm")), std::nullopt);
  const auto through_a_file = look_at_file(path / "below");
  ASSERT_FALSE(through_a_file.has_value());
  EXPECT_EQ(through_a_file.error().os_errno(), ENOTDIR);
  EXPECT_FALSE(look_at_descriptor(-1).has_value());
}

// A file time that 64 bits of nanoseconds cannot hold (any program may set one) is kept as the nearest they hold,
// never wrapped around; the last time they hold is kept exactly.
TEST(LookAtFile, TimesPastWhatNanosecondsHoldAreKeptAsTheNearest) {
  test_support::TempDir dir;
  const fs::path path = dir.file("doc.tolm");
  test_support::write_file(path, current_document());
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t seconds;
    long nanoseconds;
    std::int64_t kept;
  };
  const Case cases[] = {
      {"the last nanosecond 64 bits hold (April 2262)", 9'223'372'036, 854'775'807, most},
      {"the one before it", 9'223'372'036, 854'775'806, most - 1},
      {"one nanosecond past it", 9'223'372'036, 854'775'808, most},
      {"the year 2286", 10'000'000'000, 0, most},
      {"the year 2400", 13'574'563'200, 500'000'000, most},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const struct timespec times[2] = {{static_cast<time_t>(c.seconds), c.nanoseconds},
                                      {static_cast<time_t>(c.seconds), c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    if (status.st_mtim.tv_sec != c.seconds || status.st_mtim.tv_nsec != c.nanoseconds) {
      GTEST_SKIP() << "the file system does not keep such a time";
    }
    const auto looked = look_at_file(path);
    ASSERT_TRUE(looked.has_value() && looked->has_value());
    EXPECT_EQ((*looked)->modified_ns, c.kept);
    EXPECT_GT((*looked)->changed_ns, 0);  // set by the system's clock, which no program sets
  }
}

// A document reached through a symbolic link, or a link to a link, is read as the file it leads to, whichever
// way it is read (SQLite's own connection, whole into memory for WAL mode or gzip, inflated into an image,
// validated, read as bytes), and what is read names the very file it leads to.
TEST(DocumentFile, LinksLeadToTheFileTheyName) {
  test_support::TempDir dir;
  fs::create_directory(dir.file("real"));
  fs::create_directory(dir.file("docs"));
  const Bytes plain = current_document();
  struct Case {
    std::string name;
    Bytes bytes;
    bool gzip_wrapped;
  };
  const Case cases[] = {
      {"plain.tolm", plain, false},
      {"wal.tolm", test_support::with_wal_header(plain), false},
      {"wrapped.tolm.gz", test_support::gzip(plain), true},
  };
  for (const Case& c : cases) {
    const fs::path target = dir.file("real") / c.name;
    test_support::write_file(target, c.bytes);
    const fs::path link = dir.file("docs") / c.name;
    fs::create_symlink(fs::path("..") / "real" / c.name, link);
    const fs::path chained = dir.file("docs") / ("again-" + c.name);
    fs::create_symlink(c.name, chained);
    const auto expected = seen(target);
    ASSERT_TRUE(expected.has_value());
    for (const fs::path& path : {link, chained}) {
      SCOPED_TRACE(path.string());
      auto file = DocumentFile::open(path);
      ASSERT_TRUE(file.has_value()) << file.error().message();
      EXPECT_EQ(read_whole(*file), c.bytes);
      EXPECT_EQ(file->identity(), expected);

      auto reader = open_path(path);
      ASSERT_TRUE(reader.has_value()) << reader.error().message();
      EXPECT_EQ(reader->source_path(), path);
      EXPECT_EQ(reader->gzip_wrapped(), c.gzip_wrapped);
      EXPECT_EQ(reader->file_identity(), expected);

      std::optional<FileIdentity> validated;
      auto report = try_validate_path(path, &validated);
      ASSERT_TRUE(report.has_value()) << report.error().message();
      EXPECT_EQ(validated, expected);

      const fs::path image = dir.file("image");
      const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      auto inflated = inflate_document(path, fd, default_open_limits());
      ::close(fd);
      ASSERT_TRUE(inflated.has_value()) << inflated.error().message();
      EXPECT_EQ(inflated->gzip_wrapped, c.gzip_wrapped);
      if (c.gzip_wrapped) {
        EXPECT_EQ(inflated->file, expected);
        auto from_image = open_inflated({path, image}, default_open_limits());
        ASSERT_TRUE(from_image.has_value()) << from_image.error().message();
        EXPECT_EQ(from_image->file_identity(), std::nullopt);  // its maker knows which file it was made of
      }
    }
  }
}

// The identity of an open file is that of the file held, never of another put in its place: once another is
// renamed over its name, or the file is removed, the file held answers none; a file written where it stands
// answers its new identity, and one opened through a link stays the file the link led to.
TEST(DocumentFile, IdentityIsOfTheFileHeldOrNone) {
  test_support::TempDir dir;
  const Bytes document = current_document();
  const fs::path path = dir.file("doc.tolm");
  const fs::path other = dir.file("other.tolm");
  const fs::path link = dir.file("link.tolm");
  enum class Change { none, renamed_over, removed, written_in_place, link_repointed };
  struct Case {
    const char* name;
    Change change;
    bool through_link;
  };
  const Case cases[] = {
      {"unchanged", Change::none, false},
      {"another renamed over it", Change::renamed_over, false},
      {"removed", Change::removed, false},
      {"written where it stands", Change::written_in_place, false},
      {"its link repointed", Change::link_repointed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(path, document);
    test_support::write_file(other, document);
    fs::remove(link);
    fs::create_symlink(path.filename(), link);
    auto file = DocumentFile::open(c.through_link ? link : path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    auto reader = open_path(c.through_link ? link : path);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    const auto before = seen(path);
    ASSERT_EQ(file->identity(), before);
    ASSERT_EQ(reader->file_identity(), before);
    switch (c.change) {
      case Change::none:
        break;
      case Change::renamed_over:
        fs::rename(other, path);
        break;
      case Change::removed:
        fs::remove(path);
        break;
      case Change::written_in_place: {
        // Bytes of the file's own, written back where they stand: the file held changes, not its name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, document.data(), 16, 0), 16);
        // Its times move by the system clock's tick, which the write may share with the file's making.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        break;
      }
      case Change::link_repointed:
        fs::remove(link);
        fs::create_symlink(other.filename(), link);
        break;
    }
    const auto now = file->identity();
    if (c.change == Change::none || c.change == Change::link_repointed) {
      // A link resolved when the file was opened: the file held is still the one its name leads to.
      EXPECT_EQ(now, before);
    } else if (c.change == Change::written_in_place) {
      ASSERT_TRUE(now.has_value());
      EXPECT_EQ(now->inode, before->inode);
      EXPECT_NE(now, before);
      EXPECT_EQ(now, seen(path));
    } else {
      EXPECT_EQ(now, std::nullopt);
    }
    EXPECT_EQ(reader->file_identity(), before);  // as it was once opened
  }
}

// SQLite's file layer opens a file under its full name, links resolved, which it takes only shorter than
// 512 bytes, and a database only when its journal's name ("-journal" added) fits too: at most 504 bytes; the
// system takes up to 4,095 (and resolves no longer name). A document whose full name is longer, even past what
// the system resolves, named directly or through a short link,
// plain, gzip-wrapped or in WAL mode, is refused, whichever way it is opened, by that cause: a path too long
// for the layer, never a failure to read it, nor a fault in the document (and never a crash).
TEST(DocumentFile, APathTooLongForTheFileLayerIsRefusedByThatCause) {
  test_support::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const Bytes plain = current_document();
  struct Wrapping {
    const char* ending;
    Bytes bytes;
  };
  const Wrapping wrappings[] = {
      {".tolm", plain},
      {".tolm.gz", test_support::gzip(plain)},
      {"-wal.tolm", test_support::with_wal_header(plain)},
  };
  const std::function<Result<void>(const fs::path&)> ways[] = {
      [](const fs::path& path) -> Result<void> {
        auto file = DocumentFile::open(path);
        if (!file) return std::unexpected(file.error());
        return {};
      },
      [](const fs::path& path) -> Result<void> {
        auto reader = open_path(path);
        if (!reader) return std::unexpected(reader.error());
        return {};
      },
      [](const fs::path& path) -> Result<void> {
        auto report = try_validate_path(path);
        if (!report) return std::unexpected(report.error());
        return {};
      },
      [&](const fs::path& path) -> Result<void> {
        const fs::path image = base / "image";
        const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        auto inflated = inflate_document(path, fd, default_open_limits());
        ::close(fd);
        if (!inflated) return std::unexpected(inflated.error());
        return {};
      },
  };
  // The refusal of `named`, whose full name is `bytes` long ("{n} bytes").
  const auto refused_as_too_long = [](const Result<void>& opened, const fs::path& named, std::string_view bytes) {
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), FormatErrorKind::Io);
    EXPECT_EQ(opened.error().path_limit(), 504u);
    EXPECT_EQ(opened.error().os_errno(), ENAMETOOLONG);
    EXPECT_TRUE(opened.error().says_nothing_of_document());
    EXPECT_EQ(opened.error().message(),
              fmt::format("I/O error: {} is too long a path for SQLite's file layer: {} with its links resolved, "
                          "where it takes at most 504",
                          named.string(), bytes));
  };
  for (const std::size_t length : {504, 505, 511, 512, 513, 600, 4000}) {
    for (const Wrapping& w : wrappings) {
      const fs::path folder = base / fmt::format("{}{}", length, w.ending);
      fs::create_directory(folder);
      const fs::path path = testing::path_of_length(folder, length, w.ending);
      ASSERT_EQ(path.native().size(), length);
      test_support::write_file(path, w.bytes);
      const fs::path link = folder / ("link" + std::string(w.ending));
      fs::create_symlink(path, link);
      for (const fs::path& named : {path, link}) {
        for (std::size_t way = 0; way < std::size(ways); ++way) {
          SCOPED_TRACE(fmt::format("{} bytes, {}, {}, way {}", length, w.ending, named == link ? "through a link" : "direct", way));
          const auto opened = ways[way](named);
          if (length <= 504) {
            EXPECT_TRUE(opened.has_value()) << opened.error().message();
            continue;
          }
          refused_as_too_long(opened, named, fmt::format("{} bytes", length));
        }
      }
    }
  }
  // Past what the system resolves into one name (PATH_MAX): named through a short link, or by that name itself,
  // which the system does not take at all.
  for (const Wrapping& w : wrappings) {
    const fs::path folder = base / fmt::format("beyond{}", w.ending);
    fs::create_directory(folder);
    const fs::path linked = testing::path_through_link_of_length(folder, 5000, w.ending);
    ASSERT_LT(linked.native().size(), 4095u);
    test_support::write_file(linked, w.bytes);
    const fs::path link = folder / "link-5000";
    const fs::path full = fs::read_symlink(link) / linked.lexically_relative(link);
    ASSERT_EQ(full.native().size(), 5000u);
    for (std::size_t way = 0; way < std::size(ways); ++way) {
      SCOPED_TRACE(fmt::format("past the system's names, {}, way {}", w.ending, way));
      refused_as_too_long(ways[way](linked), linked, "more than 4095 bytes");
      refused_as_too_long(ways[way](full), full, "5000 bytes");
    }
  }
}

// An open of a document that waits for another program's lease (a file server's oplock for one of its clients)
// ends the moment the holder lets go, far below the system's lease-break time (45 s as a rule), while an open
// that does not wait is refused at once meanwhile, the holder told. The holder here takes its lease back as
// soon as it may: while the file opened so stays open it cannot, and an open that does not wait then gets in;
// once that file is closed it takes the lease back, and such an open is refused again. Where /proc cannot be
// read, the open does not wait even so. Each open runs under a deadline, which fails the test rather than wait.
TEST(DocumentFile, AnOpenThatWaitsForALeasesHolderOpensTheMomentItLetsGo) {
  test_support::TempDir dir;
  const fs::path path = dir.file("doc.tolm");
  test_support::write_file(path, current_document());
  const auto in_time = [](auto open) -> std::optional<Result<DocumentFile>> {
    auto answer = std::async(std::launch::async, open);
    if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return std::nullopt;
    return answer.get();
  };
  const auto held = [](const std::optional<Result<DocumentFile>>& opened) {
    return opened && !opened->has_value() && opened->error().other_writer() == OtherWriter::Holding;
  };
  auto holder = testing::LeaseHolder::start(path, testing::LeaseHolder::Kind::write, std::chrono::milliseconds(300),
                                            std::chrono::milliseconds(0));
  if (!holder && holder.error().unsupported) GTEST_SKIP() << holder.error().why;
  ASSERT_TRUE(holder.has_value()) << holder.error().why;
  {
    const testing::WithoutProc without_proc;
    EXPECT_TRUE(held(in_time([&] { return DocumentFile::open_waiting_for_holder(path); })))
        << "without /proc, the open waited for the holder";
  }
  ASSERT_TRUE(holder->broken(std::chrono::seconds(10))) << "the holder was never told";
  // Taken back by now, or within moments.
  const auto refused_again = [&] {
    for (int tries = 0; tries < 500; ++tries) {
      if (held(in_time([&] { return DocumentFile::open(path); }))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(refused_again()) << "the holder did not take its lease back";

  auto waited = in_time([&] { return DocumentFile::open_waiting_for_holder(path); });
  ASSERT_TRUE(waited.has_value()) << "the open did not end when the holder let go";
  ASSERT_TRUE(waited->has_value()) << waited->error().message();
  // Kept open: the holder asks for its lease in vain.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto beside = in_time([&] { return DocumentFile::open(path); });
  ASSERT_TRUE(beside.has_value());
  EXPECT_TRUE(beside->has_value()) << beside->error().message();
  std::array<std::uint8_t, 16> head{};
  EXPECT_EQ((*waited)->read(head).value_or(0), head.size());
  beside.reset();
  waited.reset();
  EXPECT_TRUE(refused_again()) << "the holder did not take its lease back once the file was closed";
}

}  // namespace
}  // namespace tolm::format
