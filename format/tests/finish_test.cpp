#include "tolm/format/finish.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connect.h"
#include "fixture.h"
#include "parsed_json.h"
#include "reader_impl.h"
#include "sample.h"
#include "tolm/format/convert.h"
#include "tolm/format/digest.h"
#include "tolm/format/dump.h"
#include "tolm/format/reader.h"
#include "tolm/format/schema.h"
#include "tolm/format/signature.h"
#include "writer_impl.h"

// This test binary is linked with --wrap=fsync, so that a test can make the flush of a directory fail while
// every other flush goes through.
namespace {
// Holds the errno value to report for directory flushes; zero lets them all through.
std::atomic<int> directory_flush_error{0};
}  // namespace

// The linker fixes both names: with --wrap=fsync, references to fsync resolve to __wrap_fsync, and
// __real_fsync resolves to the original. C linkage is needed because the linker matches the plain
// symbol names. Only references resolved in this link are redirected, not calls made inside a
// shared library.
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  struct stat info {};
  const int error = directory_flush_error.load();
  // Only the descriptor is known here, so fstat tells directories from files. If fstat itself
  // fails, the call goes on to the real fsync, which reports its own error.
  if (error != 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // Setting errno and returning -1 is how the system call reports failure, so the caller takes
    // its normal error path.
    errno = error;
    return -1;
  }
  return __real_fsync(fd);
}

namespace tolm::format {
namespace {

using test_support::finished;
using test_support::parsed;
using test_support::sample_writer;
using test_support::TempDir;

// The check is an EXPECT because the ASSERT macros return without a value and so cannot be used in
// a function that returns a Reader.
Reader reopened(const Bytes& bytes) {
  auto reader = open_bytes(bytes, lenient_open_limits());
  EXPECT_TRUE(reader.has_value()) << reader.error().message();
  return std::move(*reader);
}

// A failed query is recorded as a test failure and gives a default value, so the caller's
// comparison still runs.
SqlValue value_of(const Connection& connection, std::string_view sql) {
  auto value = connection.query_value(sql);
  EXPECT_TRUE(value.has_value()) << value.error().message();
  return value ? *value : SqlValue{};
}

// Stream buffer iterators take the raw characters without skipping whitespace. A file that cannot
// be opened gives empty bytes, not an error.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UtcTimestamp, CivilCalendar) {
  struct Case {
    std::int64_t seconds;
    std::string_view text;
  };
  // A negative time is clamped to the epoch. The year 2000 is a leap year but 2100 is not, so
  // 4107542400, which is 59 days after 1 January 2100, must be 1 March and not 29 February. The
  // last case needs a year of five digits.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-5, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {1767225599, "2025-12-31T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"}, {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(utc_timestamp_at(c.seconds), c.text);
  }
  // This call reads the clock, so only the shape of the text can be checked.
  EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(TemporarySavePath, ExtensionBecomesTolmTmp) {
  struct Case {
    std::string_view target;
    std::string_view temporary;
  };
  // Only the last extension of the file name is replaced: "libro.tolm.gz" loses ".gz" and gains
  // ".tolm.tmp". A single leading dot does not start an extension, so ".book" is kept whole, while
  // "..book" splits into "." and ".book". Dots in folder names do not count, and a path that ends
  // in ".." or a slash has no name to change and comes back as it was.
  const Case cases[] = {
      {"book.tolm", "book.tolm.tmp"},         {"book", "book.tolm.tmp"},
      {".book", ".book.tolm.tmp"},            {"book.old.tolm", "book.old.tolm.tmp"},
      {"dir.d/book", "dir.d/book.tolm.tmp"},  {"/a/b/libro.tolm.gz", "/a/b/libro.tolm.tolm.tmp"},
      {"book.", "book.tolm.tmp"},             {"..book", "..tolm.tmp"},
      {"/a/..", "/a/.."},                     {"/a/", "/a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The native text is compared because path equality works element by element and would
    // overlook a difference such as a doubled separator.
    EXPECT_EQ(temporary_save_path(c.target).native(), c.temporary);
  }
}

TEST(FinalizeMeta, FillsDefaultsAndWritesTheTableInKeyOrder) {
  auto created = create_writer();
  ASSERT_TRUE(created.has_value());
  Writer writer = std::move(*created);
  // These two keys sort before and after the keys that are filled in, and they are added in
  // reverse, so the order check below shows that given and default entries are sorted together.
  writer.meta()["zeta"] = "last";
  writer.meta()["alpha"] = "first";
  ASSERT_TRUE(finalize_meta(writer));
  const MetaMap& meta = writer.meta();
  EXPECT_EQ(meta.at("tolm_version"), "5.0");
  EXPECT_EQ(meta.at("profile"), "core");
  EXPECT_EQ(meta.at("generator"), "tolm-cpp/0.1.0");
  EXPECT_TRUE(std::regex_match(meta.at("created"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_FALSE(meta.contains("document_id"));  // no documents row

  // Ordering by rowid shows the order in which the rows were inserted. Without it SQLite could
  // answer from an index on the key and hide a wrong order.
  auto rows = writer.impl().connection.prepare("SELECT key, value FROM tolm_meta ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  MetaMap stored;
  std::vector<std::string> order;
  // An error while stepping ends the loop just as the last row does; the comparisons below then
  // fail on the missing rows.
  while (rows->step().value_or(false)) {
    order.emplace_back(rows->column_text(0));
    stored.emplace(std::string(rows->column_text(0)), std::string(rows->column_text(1)));
  }
  EXPECT_EQ(stored, meta);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "created", "generator", "profile", "tolm_version", "zeta"}));

  // Present keys keep their values on every later finish, whatever the content.
  Writer sample = sample_writer();
  // The sample holds vectors, so a profile worked out from the content would also name semantic.
  // Keeping "core" shows that a present value is not worked out again.
  sample.meta()["profile"] = "core";
  sample.meta()["created"] = "2001-01-01T00:00:00Z";
  ASSERT_TRUE(finalize_meta(sample));
  ASSERT_TRUE(finalize_meta(sample));
  EXPECT_EQ(sample.meta().at("profile"), "core");
  EXPECT_EQ(sample.meta().at("created"), "2001-01-01T00:00:00Z");
  EXPECT_EQ(sample.meta().at("document_id"), "doc");
}

TEST(FinalizeMeta, ProfileFollowsVectorsAndTimeAnchors) {
  struct Case {
    std::string_view name;
    bool vectors;
    bool time;
    std::string_view profile;
  };
  // The profile starts as core, then gains semantic when there is a vector and media when a unit
  // has a time anchor, in that order.
  const Case cases[] = {
      {"neither", false, false, "core"},
      {"vectors", true, false, "core semantic"},
      {"time anchors", false, true, "core media"},
      {"both", true, true, "core semantic media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = create_writer();
    ASSERT_TRUE(writer.has_value());
    // The anchor of u0 is not JSON, and SQLite's JSON functions raise an error on such text. It is
    // present in every case, so finalize_meta has to get past it both to succeed and to find the
    // time anchor of u1.
    ASSERT_TRUE(writer->impl().connection.exec(
        "INSERT INTO documents VALUES ('d', 'k', '{}', 'h', NULL, 'm', 0, 1, NULL, 'c', 'u', NULL, NULL, NULL, NULL, NULL);"
        "INSERT INTO units (id, document, ord, anchor, reader) VALUES ('u0', 'd', 0, 'not json', 'r');"));
    if (c.vectors) {
      ASSERT_TRUE(writer->impl().connection.exec(
          "INSERT INTO spaces (id, provider, model, dims, modalities) VALUES ('s', 'p', 'm', 0, '[]');"
          "INSERT INTO vectors VALUES ('unit', 'u1', 's', 'd', x'')"));
    }
    const std::string type = c.time ? "time" : "page";
    // Doubled braces are how fmt writes a literal brace, so this gives {"type":"time","t0":0}. The
    // page anchor carries t0 as well, which shows that the type decides and not the presence of a
    // start time.
    ASSERT_TRUE(writer->impl().connection.exec(fmt::format(
        R"(INSERT INTO units (id, document, ord, anchor, reader) VALUES ('u1', 'd', 1, '{{"type":"{}","t0":0}}', 'r'))",
        type)));
    ASSERT_TRUE(finalize_meta(*writer));
    EXPECT_EQ(writer->meta().at("profile"), c.profile);
    EXPECT_EQ(writer->meta().at("document_id"), "d");
  }
}

TEST(Finish, FileHeaderAndIndexes) {
  Writer writer = sample_writer();
  const Bytes bytes = finished(writer);
  // An SQLite file starts with a header of 100 bytes; the size is asserted first so that the
  // indexing below stays in range.
  ASSERT_GT(bytes.size(), 100U);
  // These two header bytes are the write and read versions: 1 means a rollback journal and 2 means
  // write-ahead logging, so the finished file must not be left in WAL mode.
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(bytes[19], 1);
  Reader reader = reopened(bytes);
  EXPECT_EQ(reader.dialect(), Dialect::Current);
  EXPECT_EQ(reader.schema().application_id, tolm_application_id);
  EXPECT_EQ(reader.schema().user_version, 500);
  const Connection& db = reader.impl().connection;
  EXPECT_EQ(value_of(db, "PRAGMA page_size"), SqlValue(std::int64_t{4096}));
  EXPECT_EQ(value_of(db, "PRAGMA integrity_check"), SqlValue(std::string("ok")));
  // The full-text index was rebuilt from the fragments, accents folded.
  EXPECT_EQ(value_of(db, "SELECT group_concat(rowid) FROM fragments_fts WHERE fragments_fts MATCH 'montana OR cancion'"),
            SqlValue(std::string("1,3")));
  EXPECT_EQ(value_of(db, "SELECT count(*) FROM sqlite_master WHERE name = 'fragments_fts_trigram'"),
            SqlValue(std::int64_t{0}));
  auto meta = read_meta(reader);
  ASSERT_TRUE(meta.has_value());
  // Finishing fills the defaults into the writer's own map as well as the table, so the two must
  // agree.
  EXPECT_EQ(*meta, writer.meta());
  EXPECT_FALSE(meta->contains("content_sha256"));
}

TEST(Finish, TrigramIndexFollowsTheOption) {
  Writer writer = sample_writer();
  writer.set_trigram(true);
  Bytes bytes = finished(writer);
  {
    Reader reader = reopened(bytes);
    // The text 'ont' lies inside a word, where an index of whole words would not find it; a
    // trigram index matches any run of three characters.
    EXPECT_EQ(value_of(reader.impl().connection,
                       "SELECT group_concat(rowid) FROM fragments_fts_trigram WHERE fragments_fts_trigram MATCH 'ont'"),
              SqlValue(std::string("3")));
    EXPECT_EQ(value_of(reader.impl().connection, "SELECT count(*) FROM fragments_fts_trigram"), SqlValue(std::int64_t{4}));
  }
  // The same writer is finished again, so the index made by the first finish must be gone and not
  // merely left unfilled.
  writer.set_trigram(false);
  bytes = finished(writer);
  Reader reader = reopened(bytes);
  EXPECT_FALSE(reader.schema().tables.contains("fragments_fts_trigram"));
}

TEST(Finish, SealedFileStoresItsOwnContentHashAndAVerifyingSignature) {
  std::array<std::uint8_t, ed25519_seed_size> seed{};
  // A fixed seed gives the same key on every run. The bytes go 1, 8, 15 and so on up to 31 * 7 + 1
  // = 218, which still fits in a byte.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  SigningKey key = SigningKey::from_seed(seed);
  // The public key is read now because the key is moved into the seal further down.
  const std::string signer = signer_text(key.public_key());

  Writer writer = sample_writer();
  // Sealing must replace these entries and not keep them, unlike the other metadata keys that are
  // already present.
  writer.meta()["content_sha256"] = "stale";
  writer.meta()["signature"] = "stale";
  writer.seal() = Seal::signed_with(std::move(key));
  const Bytes bytes = finished(writer);
  // Finishing must not use up the seal, since the same writer is finished a second time below.
  ASSERT_TRUE(writer.seal().has_value());
  EXPECT_TRUE(writer.seal()->is_signed());

  Reader reader = reopened(bytes);
  auto meta = read_meta(reader);
  ASSERT_TRUE(meta.has_value());
  auto dump = read_dump(reader);
  ASSERT_TRUE(dump.has_value()) << dump.error().message();
  // The dump comes from a file that already stores its hash and signature. Getting the same hash
  // again shows that those entries are left out of what is hashed; otherwise storing the hash
  // would change it.
  const std::string hash = compute_content_sha256(*dump);
  EXPECT_EQ(meta->at("content_sha256"), hash);
  EXPECT_EQ(meta->at("signer"), signer);
  EXPECT_TRUE(verify_signature(hash, meta->at("signature"), meta->at("signer")));
  EXPECT_EQ(value_of(reader.impl().connection, "PRAGMA integrity_check"), SqlValue(std::string("ok")));

  // A second finish gives the same seal: nothing in the content changed.
  const Bytes again = finished(writer);
  Reader second = reopened(again);
  // Ed25519 signatures are deterministic, so the same key and hash give the same signature and the
  // whole map can be compared. The creation time does not move either, because the first finish
  // left it in the writer.
  EXPECT_EQ(read_meta(second), meta);

  // A content-hash seal stores the hash alone.
  Writer plain = sample_writer();
  // Stands for a signer left over from an earlier signing: a seal without a signature must remove
  // it.
  plain.meta()["signer"] = signer;
  plain.seal() = Seal::content_hash();
  Reader hashed = reopened(finished(plain));
  auto hashed_meta = read_meta(hashed);
  ASSERT_TRUE(hashed_meta.has_value());
  EXPECT_FALSE(hashed_meta->contains("signer"));
  EXPECT_FALSE(hashed_meta->contains("signature"));
  EXPECT_EQ(hashed_meta->at("content_sha256"), compute_content_sha256(*read_dump(hashed)));
}

// A copy finished in its own file holds the bytes of the same copy finished in memory (but SQLite's bookkeeping
// of file writes in the header), sealed or not, large blob included; a writer held in memory cannot be finished in a file.
TEST(FinishInFile, HoldsTheBytesOfAFinishInMemory) {
  TempDir dir;
  Writer source = sample_writer();
  // The size is not a multiple of the piece size, so the last piece is a short one of five bytes.
  ASSERT_TRUE(insert_blob_pieces(source, "big", "video/mp4", 3 * blob_piece_bytes + 5,
                                 [](const TakePiece& take) -> Result<void> {
                                   // One buffer serves all three full pieces and is overwritten
                                   // each round, so take must be done with the bytes when it
                                   // returns.
                                   Bytes piece(blob_piece_bytes);
                                   for (std::size_t i = 0; i < 3; ++i) {
                                     // The term i * 31 makes the pieces start at 0, 31 and 62, so
                                     // a piece that was repeated or put in the wrong place would
                                     // show in the comparison.
                                     for (std::size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
                                     if (auto taken = take(piece); !taken) return taken;
                                   }
                                   const std::uint8_t tail[] = {1, 2, 3, 4, 5};
                                   return take(tail);
                                 }));
  Reader reader = reopened(finished(source));
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "unsealed");
    const auto file = dir.path() / (sealed ? "sealed.tolm" : "plain.tolm");
    auto in_memory = convert_to_current(reader);
    auto in_file = convert_to_current_in_file(reader, file);
    // The message is built only on failure: if the file conversion succeeded, the one in memory
    // must be the one that failed.
    ASSERT_TRUE(in_memory && in_file) << (in_file ? in_memory.error().message() : in_file.error().message());
    for (Writer* w : {&*in_memory, &*in_file}) {
      // Both copies get the same creation time; left to the clock, the two finishes could fall in
      // different seconds and their bytes would differ.
      w->meta()["created"] = "2025-01-01T00:00:00Z";
      if (sealed) w->seal() = Seal::content_hash();
    }
    const Bytes expected = finished(*in_memory);
    ASSERT_TRUE(finish_in_file(*in_file)) << "finish_in_file";
    const Bytes written = file_bytes(file);
    // The sizes must match before the loop, which uses one index for both buffers.
    ASSERT_EQ(written.size(), expected.size());
    // Byte for byte, but for what SQLite keeps of a file's writes in its header and not of memory's: the
    // change counter (offset 24), the counter it was valid for (92) and the version of SQLite (96).
    std::vector<std::size_t> differ;
    // Collecting offsets lets a failure name the places that differ; stopping at 20 keeps that
    // message short.
    for (std::size_t i = 0; i < written.size() && differ.size() < 20; ++i) {
      const bool bookkeeping = (i >= 24 && i < 28) || (i >= 92 && i < 100);
      if (!bookkeeping && written[i] != expected[i]) differ.push_back(i);
    }
    EXPECT_EQ(fmt::format("{}", fmt::join(differ, ",")), "");
    EXPECT_EQ(read_meta(reopened(written))->contains("content_sha256"), sealed);
  }
  EXPECT_FALSE(finish_in_file(source));
  // Nothing but the file itself was left in the folder (no journal).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(Finish, UnsealedFinishLeavesSealEntriesAsTheyAre) {
  Writer writer = sample_writer();
  // Without a seal this entry is treated like any other: it is neither checked against the content
  // nor removed.
  writer.meta()["content_sha256"] = "kept";
  Reader reader = reopened(finished(writer));
  EXPECT_EQ(read_meta(reader)->at("content_sha256"), "kept");
}

TEST(SaveToPath, WritesAFileThatOpensAndPassesSqliteChecks) {
  TempDir dir;
  const auto target = dir.file("libro.tolm");
  test_support::write_file(target, Bytes{'o', 'l', 'd'});
  // The mode is set explicitly because the one a new file gets depends on the umask.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  Writer writer = sample_writer();
  writer.set_trigram(true);
  auto saved = save_to_path(writer, target);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->warning, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("libro.tolm.tmp")));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode holds alongside the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600U);  // the replaced file's permissions are kept

  auto reader = open_path(target);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(reader->source_path(), target);
  auto meta = read_meta(*reader);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, writer.meta());
  // The readers give back every record as it was written.
  const Json read = test_support::read_records(*reader);
  const Json written = test_support::records_json(test_support::sample_records());
  for (const auto& [table, rows] : written.items()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(json_compact(read[table]), json_compact(rows));
  }
  // The loop above compares with text made by the same helpers; this literal also pins the stored
  // form of one vector.
  EXPECT_EQ(json_compact(read["vectors"][0]), R"(["fragment","f1","0000803f0000003f000080bf"])");
  EXPECT_EQ(read["vectors"].size(), 4U);
  EXPECT_EQ(json_compact(read["blobs"]),
            fmt::format(R"([{{"key":"img/u1.png","mime":"image/png","sha256":"{}","bytes":4}}])", sha256_hex("\x89PNG")));

  // SQLite's own checks, on a writable connection (the fts5 command writes nothing when all is well).
  auto db = Connection::open_read_write(target);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(value_of(*db, "PRAGMA integrity_check"), SqlValue(std::string("ok")));
  EXPECT_TRUE(db->exec("INSERT INTO fragments_fts(fragments_fts) VALUES('integrity-check')"));
  EXPECT_TRUE(db->exec("INSERT INTO fragments_fts_trigram(fragments_fts_trigram) VALUES('integrity-check')"));
  EXPECT_EQ(value_of(*db, "SELECT count(*) FROM pragma_foreign_key_check"), SqlValue(std::int64_t{0}));
}

TEST(SaveToPath, TemporaryFileIsNeverFollowedThroughALink) {
  TempDir dir;
  const auto victim = dir.file("victim");
  test_support::write_file(victim, Bytes{'k', 'e', 'e', 'p'});
  // The link sits at the very name the save uses for its temporary file. Opening that name and
  // writing through it would put the document into victim.
  std::filesystem::create_symlink(victim, dir.file("libro.tolm.tmp"));
  Writer writer = sample_writer();
  ASSERT_TRUE(save_to_path(writer, dir.file("libro.tolm")));
  EXPECT_EQ(file_bytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(open_path(dir.file("libro.tolm")).has_value());
}

// Once the rename has put the new file in place the save has succeeded: a directory that cannot be flushed
// afterwards is a warning; one whose file system cannot flush directories at all (EINVAL) is not even that.
TEST(SaveToPath, FailedFlushAfterTheRenameIsAWarning) {
  struct Case {
    int flush_error;
    std::string warning;
  };
  const Case cases[] = {
      {EIO, "the file is saved, but its folder could not be flushed to stable storage: "
            "Input/output error (os error 5)"},
      {EINVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flush_error);
    TempDir dir;
    const auto target = dir.file("libro.tolm");
    test_support::write_file(target, Bytes{'o', 'l', 'd'});
    Writer writer = sample_writer();
    // The error is in force for this one save. Flushes of regular files still reach the real
    // fsync, so the document itself is written normally and only the folder's flush fails.
    directory_flush_error = c.flush_error;
    auto saved = save_to_path(writer, target);
    // The reset comes before the assertions because a failed ASSERT leaves the test at once, and
    // later tests would then inherit the error.
    directory_flush_error = 0;
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(saved->warning, c.warning);
    EXPECT_FALSE(std::filesystem::exists(dir.file("libro.tolm.tmp")));
    auto reader = open_path(target);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    // The target must hold the new document and not the old three bytes, even when there is a
    // warning.
    EXPECT_EQ(*read_meta(*reader), writer.meta());
  }
}

TEST(SaveToPath, FailuresAreIoAndLeaveTheTargetAlone) {
  TempDir dir;
  Writer writer = sample_writer();

  // The NUL is appended as a string of length one because a plain literal would end at it. System
  // calls would cut the name there too and write to libro.tolm, so the save must refuse the path
  // before it creates a file.
  const std::string with_nul = dir.file("libro.tolm").native() + std::string(1, '\0') + "x";
  auto nul = save_to_path(writer, with_nul);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "I/O error: file name contained an unexpected NUL byte");
  EXPECT_FALSE(std::filesystem::exists(dir.file("libro.tolm.tmp")));

  // A missing folder is reported and not created.
  auto missing = save_to_path(writer, dir.file("no-such-dir") / "libro.tolm");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");

  // The rename cannot replace a directory that holds something: the temporary file stays behind.
  const auto occupied = dir.file("occupied.tolm");
  std::filesystem::create_directories(occupied / "inside");
  auto renamed = save_to_path(writer, occupied);
  ASSERT_FALSE(renamed.has_value());
  // Only the kind is checked here, not the system's wording for a rename that failed.
  EXPECT_EQ(renamed.error().kind(), FormatErrorKind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(occupied / "inside"));
  // The file left behind opens as a document, because it was written in full before the rename was
  // tried.
  EXPECT_TRUE(open_path(dir.file("occupied.tolm.tmp")).has_value());
}

}  // namespace
}  // namespace tolm::format
