#include "tolm/infer/download.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_hub.h"
#include "scoped.h"

namespace tolm::infer {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using testing::HubAnswer;
using testing::HubFiles;
using testing::HubRequest;
using testing::sha256_hex;
using testing::write_file;

// `size` bytes that differ from one position to the next, so a misplaced byte shows in the digest.
std::string pattern(std::size_t size, char seed = 'a') {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
  return s;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Report {
  std::string path;
  std::uint64_t file_bytes;
  std::uint64_t file_size;
  std::uint64_t model_bytes;
  std::uint64_t model_total;
};

// A models directory, a hub that answers like the public one (or as a test overrides it), and a
// download that records its progress and pauses instead of sleeping.
class Download : public ::testing::Test {
 protected:
  using Override = std::function<std::optional<HubAnswer>(const HubRequest&)>;

  Download()
      : hub_([this](const HubRequest& r) {
          const std::lock_guard lock(mutex_);
          if (override_) {
            if (auto answer = override_(r)) return *answer;
          }
          return files_.answer(r, hub_.base());
        }) {}

  // Sets what the hub serves; call between downloads only.
  void serve(const std::string& path, std::string content, bool large = true) {
    const std::lock_guard lock(mutex_);
    files_.files[path] = HubFiles::File{std::move(content), large, std::nullopt};
  }
  void override_with(Override o) {
    const std::lock_guard lock(mutex_);
    override_ = std::move(o);
  }
  // Every storage answer as the hub gives it, then changed by `change` (called under the hub's lock).
  void change_storage_answers(std::function<void(HubAnswer&)> change) {
    override_with([this, change = std::move(change)](const HubRequest& r) -> std::optional<HubAnswer> {
      if (!r.target.starts_with("/storage/")) return std::nullopt;
      HubAnswer a = files_.answer(r, hub_.base());
      change(a);
      return a;
    });
  }
  void claim_digest(const std::string& path, std::string digest) {
    const std::lock_guard lock(mutex_);
    files_.files.at(path).linked_etag = std::move(digest);
  }
  const std::string& commit() const { return files_.commit; }

  // A file of the catalogue at the hub's "main" address; the digest is the content's unless told.
  FileEntry file(const std::string& path, const std::string& content, std::optional<std::string> digest = {}) {
    return {"model", path, hub_.base() + "/o/r/resolve/main/" + path, content.size(),
            digest.value_or(sha256_hex(content))};
  }

  ModelManager manager(std::vector<FileEntry> files, bool published = true, std::string id = "m") {
    CatalogEntry e;
    e.id = std::move(id);
    e.engine = "llama.cpp";
    e.published = published;
    for (const auto& f : files) e.bytes += f.bytes;
    e.files = std::move(files);
    Catalog c;
    c.models.push_back(std::move(e));
    auto m = ModelManager::create(dir_.path() / "modelos", std::move(c));
    if (!m) throw std::runtime_error(m.error().message());
    return std::move(*m);
  }

  std::expected<void, InferError> download(const ModelManager& m, std::string_view id = "m") {
    DownloadOptions o;
    o.on_progress = [this](const DownloadProgress& p) {
      reports_.push_back({std::string(p.path), p.file_bytes, p.file_size, p.model_bytes, p.model_total});
    };
    o.sleep = [this](std::chrono::seconds s) { sleeps_.push_back(static_cast<int>(s.count())); };
    o.stall_timeout = stall_timeout_;
    o.rate_window = rate_window_;
    return download_model(m, id, o);
  }

  // The Range header of every storage request so far (none for a request without one).
  std::vector<std::optional<std::string>> storage_ranges() const {
    std::vector<std::optional<std::string>> ranges;
    for (const auto& q : hub_.requests()) {
      if (q.target.starts_with("/storage/")) ranges.push_back(q.header("range"));
    }
    return ranges;
  }

  fs::path at(const std::string& path) const { return dir_.path() / "modelos" / "m" / path; }
  static fs::path part(const fs::path& p) { return fs::path(p.string() + ".part"); }

  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (const auto& r : hub_.requests()) t.push_back(r.method + " " + r.target);
    return t;
  }

  testing::TempDir dir_;
  std::mutex mutex_;
  HubFiles files_;
  Override override_;
  FakeHub hub_;
  std::vector<Report> reports_;
  std::vector<int> sleeps_;
  std::chrono::seconds stall_timeout_ = kDownloadStallTimeout;
  std::chrono::seconds rate_window_ = kDownloadRateWindow;
};

TEST_F(Download, FetchesEveryFileThroughTheRedirectAndMarksItVerified) {
  const std::string big = pattern((9u << 20) + 123);
  const std::string small = pattern(300, 'A');
  serve("big.gguf", big);
  serve("sub/dir/small.gguf", small);
  const auto m = manager({file("big.gguf", big), file("sub/dir/small.gguf", small)});

  const auto r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(at("big.gguf")), big);
  EXPECT_EQ(read_file(at("sub/dir/small.gguf")), small);
  EXPECT_EQ(read_file(at("big.gguf.ok")), sha256_hex(big));
  EXPECT_EQ(read_file(at("sub/dir/small.gguf.ok")), sha256_hex(small));
  EXPECT_FALSE(fs::exists(part(at("big.gguf"))));
  EXPECT_TRUE(m.is_downloaded("m"));
  // With the digests in the catalogue nothing is asked of the hub but the files, from the catalogue's
  // revision; the redirect to storage is followed.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /o/r/resolve/main/big.gguf", "GET /storage/" + commit() + "/big.gguf",
                                                 "GET /o/r/resolve/main/sub/dir/small.gguf",
                                                 "GET /storage/" + commit() + "/sub/dir/small.gguf"}));
  for (const auto& request : hub_.requests()) EXPECT_EQ(request.header("range"), std::nullopt);

  // Reports come in order: every 4 MiB or more of a file while it arrives, then once it is verified.
  const std::uint64_t total = big.size() + small.size();
  ASSERT_GE(reports_.size(), 3u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    SCOPED_TRACE(i);
    const Report& p = reports_[i];
    EXPECT_EQ(p.model_total, total);
    EXPECT_GE(p.model_bytes, previous);
    previous = p.model_bytes;
    EXPECT_EQ(p.model_bytes, (p.path == "big.gguf" ? 0 : big.size()) + p.file_bytes);
  }
  std::vector<std::uint64_t> while_big;
  for (const auto& p : reports_) {
    if (p.path == "big.gguf") while_big.push_back(p.file_bytes);
  }
  ASSERT_GE(while_big.size(), 2u);
  ASSERT_LE(while_big.size(), 3u);
  EXPECT_GE(while_big[0], kDownloadReportStep);
  for (std::size_t i = 1; i + 1 < while_big.size(); ++i) EXPECT_GE(while_big[i] - while_big[i - 1], kDownloadReportStep);
  EXPECT_EQ(while_big.back(), big.size());
  EXPECT_EQ(reports_.back().path, "sub/dir/small.gguf");
  EXPECT_EQ(reports_.back().model_bytes, total);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(Download, ReadyFilesAndExactPartsNeedNoRequest) {
  const std::string a = pattern(40);
  const std::string b = pattern(50, 'B');
  const std::string c = pattern(60, 'C');
  const auto m = manager({file("a.gguf", a), file("b.gguf", b), file("c.gguf", c)});
  write_file(at("a.gguf"), a);  // ready
  write_file(at("a.gguf.ok"), sha256_hex(a) + "\n");
  write_file(part(at("b.gguf")), b);  // a partial file that is complete
  write_file(at("c.gguf"), c);        // a complete file whose marker is missing

  const auto r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(m.is_downloaded("m"));
  EXPECT_EQ(read_file(at("b.gguf")), b);
  EXPECT_EQ(read_file(at("b.gguf.ok")), sha256_hex(b));
  EXPECT_EQ(read_file(at("c.gguf.ok")), sha256_hex(c));
  EXPECT_FALSE(fs::exists(part(at("b.gguf"))));
  EXPECT_FALSE(fs::exists(part(at("c.gguf"))));
  ASSERT_EQ(reports_.size(), 3u) << "one report per file";
  EXPECT_EQ(reports_[0].model_bytes, 40u);
  EXPECT_EQ(reports_[1].model_bytes, 90u);
  EXPECT_EQ(reports_[2].model_bytes, 150u);

  // Again: every file is ready now, and still nothing is asked.
  reports_.clear();
  ASSERT_TRUE(download(m).has_value());
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(Download, ResumesWithARangeOrStartsAgain) {
  const std::string content = pattern(100);
  serve("a.gguf", content);
  struct Case {
    std::string name;
    std::string part;                     // the partial file before the download
    std::optional<std::string> range;     // the Range header the storage request carries
    bool ignore_range;                    // the server answers 200 with the whole file
  };
  const std::vector<Case> cases = {
      {"resume_206_appends", content.substr(0, 10), "bytes=10-", false},
      {"resume_200_rewrites", "XXXXXXXXXX", "bytes=10-", true},
      {"oversized_restarts", content + "extra", std::nullopt, false},
      {"empty_part_starts_at_zero", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "modelos");
    const auto m = manager({file("a.gguf", content)});
    write_file(part(at("a.gguf")), c.part);
    override_with([&c, content](const HubRequest& r) -> std::optional<HubAnswer> {
      if (c.ignore_range && r.target.starts_with("/storage/")) return HubAnswer{200, {}, content, {}, {}};
      return std::nullopt;
    });
    const std::size_t before = hub_.requests().size();

    const auto r = download(m);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(read_file(at("a.gguf")), content);
    EXPECT_TRUE(m.is_downloaded("m"));
    const auto requests = hub_.requests();
    ASSERT_EQ(requests.size(), before + 2);  // the address, then storage
    EXPECT_EQ(requests[before].header("range"), c.range);
    EXPECT_EQ(requests[before + 1].header("range"), c.range) << "the range follows the redirect";
  }
}

// A 206 belongs after the bytes kept only when its Content-Range starts where the request asked; from
// byte 0 it is the whole file; anywhere else the partial file starts again.
TEST_F(Download, AResumedAnswerIsKeptOnlyWhereItStarts) {
  const std::string content = pattern(100);
  serve("a.gguf", content);
  struct Case {
    std::string name;
    std::optional<std::string> content_range;  // of the 206 answer to the range request
    std::size_t from;                          // where its body starts in the file
    std::vector<std::optional<std::string>> ranges;
    std::vector<int> sleeps;
  };
  const std::vector<Case> cases = {
      {"at_the_offset", "bytes 10-99/100", 10, {"bytes=10-"}, {}},
      {"total_unknown", "bytes 10-99/*", 10, {"bytes=10-"}, {}},
      {"from_byte_zero", "bytes 0-99/100", 0, {"bytes=10-"}, {}},
      {"earlier_than_asked", "bytes 5-99/100", 5, {"bytes=10-", std::nullopt}, {2}},
      {"later_than_asked", "bytes 20-99/100", 20, {"bytes=10-", std::nullopt}, {2}},
      {"no_content_range", std::nullopt, 10, {"bytes=10-", std::nullopt}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "modelos");
    sleeps_.clear();
    const auto m = manager({file("a.gguf", content)});
    write_file(part(at("a.gguf")), content.substr(0, 10));
    override_with([&c, content](const HubRequest& r) -> std::optional<HubAnswer> {
      if (!r.target.starts_with("/storage/") || !r.header("range")) return std::nullopt;
      HubAnswer a{206, {}, content.substr(c.from), {}, {}};
      if (c.content_range) a.headers.emplace_back("Content-Range", *c.content_range);
      return a;
    });
    const std::size_t before = storage_ranges().size();

    const auto r = download(m);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(read_file(at("a.gguf")), content);
    EXPECT_TRUE(m.is_downloaded("m"));
    const auto ranges = storage_ranges();
    EXPECT_EQ(std::vector(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()), c.ranges);
    EXPECT_EQ(sleeps_, c.sleeps);
  }
}

TEST_F(Download, FourShortAnswersFailAndKeepThePart) {
  const std::string content = pattern(10);
  const auto m = manager({file("a.gguf", content)});
  override_with([content](const HubRequest&) -> std::optional<HubAnswer> {
    return HubAnswer{200, {}, content.substr(0, 5), {}, {}};
  });

  const auto r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), InferErrorKind::Download);
  EXPECT_EQ(r.error().message(), "download failed: a.gguf: got 5 of 10 bytes");
  EXPECT_EQ(sleeps_, (std::vector<int>{2, 4, 6}));
  const auto requests = hub_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  EXPECT_EQ(requests[1].header("range"), "bytes=5-") << "each attempt resumes what the file holds";
  EXPECT_EQ(read_file(part(at("a.gguf"))), content.substr(0, 5)) << "kept for the next call";
  EXPECT_FALSE(fs::exists(at("a.gguf.ok")));
  EXPECT_FALSE(m.is_downloaded("m"));
}

TEST_F(Download, FailedRequestsAreRetriedThenReported) {
  const std::string content = pattern(10);
  const auto m = manager({file("a.gguf", content)});
  // Missing on the hub: four times 404.
  auto r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "download failed: a.gguf: The requested URL returned error: 404");
  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_EQ(hub_.requests().size(), 4u);

  // A body longer than the catalogue says is cut at the catalogue's size.
  override_with([content](const HubRequest&) -> std::optional<HubAnswer> {
    return HubAnswer{200, {}, content + "more", {}, {}};
  });
  r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "download failed: a.gguf: got 14 of 10 bytes");
  EXPECT_FALSE(fs::exists(at("a.gguf")));
}

TEST_F(Download, ABadDigestRemovesPartAndMarkerAndIsNotRetried) {
  const std::string content = pattern(64);
  serve("a.gguf", content);
  const std::string wrong(64, 'e');
  const auto m = manager({file("a.gguf", content, wrong)});
  write_file(at("a.gguf.ok"), wrong);  // a marker left from before

  const auto r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), InferErrorKind::Checksum);
  EXPECT_EQ(r.error().message(),
            "checksum mismatch for a.gguf: expected " + wrong + ", got " + sha256_hex(content));
  EXPECT_FALSE(fs::exists(part(at("a.gguf"))));
  EXPECT_FALSE(fs::exists(at("a.gguf.ok")));
  EXPECT_FALSE(fs::exists(at("a.gguf")));
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(hub_.requests().size(), 2u);
}

TEST_F(Download, ABodyCutMidwayResumesWhereItStopped) {
  const std::string content = pattern(3000);
  serve("a.gguf", content);
  const auto m = manager({file("a.gguf", content)});
  // Every storage answer stops after 400 bytes and closes the connection.
  change_storage_answers([](HubAnswer& a) { a.cut_after = 400; });

  auto r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("download failed: a.gguf: ")) << r.error().message();
  EXPECT_EQ(read_file(part(at("a.gguf"))), content.substr(0, 1600)) << "four attempts, each resuming";
  EXPECT_EQ(storage_ranges(), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=400-", "bytes=800-",
                                                              "bytes=1200-"}));

  // The next call, with the hub whole again, goes on from 1600 bytes.
  override_with({});
  r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(hub_.requests().back().header("range"), "bytes=1600-");
  EXPECT_EQ(read_file(at("a.gguf")), content);
  EXPECT_TRUE(m.is_downloaded("m"));
}

// A hub that stops sending (after part of the body, or before any) fails the attempt once nothing has
// arrived for the stall time-out; the attempts go on as for any failure, resuming what arrived.
TEST_F(Download, AStalledTransferFailsIntoTheRetries) {
  const std::string content = pattern(3000);
  serve("a.gguf", content);
  const auto m = manager({file("a.gguf", content)});
  stall_timeout_ = std::chrono::seconds(1);

  // Every answer stalls before its body: four attempts, then the failure.
  override_with([](const HubRequest& r) -> std::optional<HubAnswer> {
    if (!r.target.starts_with("/storage/")) return std::nullopt;
    return HubAnswer{200, {}, std::string(3000, 'x'), {}, 0};
  });
  auto r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), InferErrorKind::Download);
  EXPECT_TRUE(r.error().message().starts_with("download failed: a.gguf: Operation too slow"))
      << r.error().message();
  EXPECT_EQ(sleeps_, (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(storage_ranges().size(), 4u);

  // The first answer sends a third of the file and stops; the next attempt asks for the rest.
  sleeps_.clear();
  bool stalled = false;
  change_storage_answers([&stalled](HubAnswer& a) {
    if (!std::exchange(stalled, true)) a.stall_after = 1000;
  });
  const std::size_t before = storage_ranges().size();
  r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(at("a.gguf")), content);
  EXPECT_EQ(sleeps_, (std::vector<int>{2}));
  const auto ranges = storage_ranges();
  EXPECT_EQ(std::vector(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()),
            (std::vector<std::optional<std::string>>{std::nullopt, "bytes=1000-"}));
}

// A hub that drips the body (2 bytes every half second: never a stall) fails the attempt once a whole
// rate window brought less than the minimum rate; the attempts go on as for any failure, the model is
// free again for the next call, which resumes what arrived.
TEST_F(Download, ADrippingTransferFailsIntoTheRetries) {
  const std::string content = pattern(3000);
  serve("a.gguf", content);
  const auto m = manager({file("a.gguf", content)});
  rate_window_ = std::chrono::seconds(1);
  change_storage_answers([](HubAnswer& a) {
    a.drip_bytes = 2;
    a.drip_every = std::chrono::milliseconds(500);
  });

  auto r = download(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), InferErrorKind::Download);
  EXPECT_TRUE(r.error().message().starts_with("download failed: a.gguf: too slow: "))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(" in 1 s, less than 1024 bytes a second")) << r.error().message();
  EXPECT_EQ(sleeps_, (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(storage_ranges().size(), 4u);
  const auto arrived = fs::file_size(part(at("a.gguf")));
  EXPECT_GT(arrived, 0u);
  EXPECT_LT(arrived, 100u);

  // The model is not held: the next call, with the hub whole again, resumes and finishes.
  override_with({});
  r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(hub_.requests().back().header("range"), "bytes=" + std::to_string(arrived) + "-");
  EXPECT_EQ(read_file(at("a.gguf")), content);
}

TEST_F(Download, WithoutCatalogueDigestsTheHubNamesDigestAndCommit) {
  const std::string a = pattern(2000);
  const std::string b = pattern(100, 'B');
  serve("a.gguf", a);
  serve("b.gguf", b);
  const auto m = manager({file("a.gguf", a, ""), file("b.gguf", b, "")});
  ASSERT_FALSE(m.is_downloaded("m"));

  const auto r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(at("a.gguf")), a);
  EXPECT_EQ(read_file(at("a.gguf.ok")), sha256_hex(a)) << "the marker holds the verified digest";
  EXPECT_EQ(read_file(at("b.gguf.ok")), sha256_hex(b));
  EXPECT_TRUE(m.is_downloaded("m"));
  // The first file's HEAD names the commit; every body, and the later file's HEAD, come from it.
  const std::string at_commit = "/o/r/resolve/" + commit() + "/";
  EXPECT_EQ(targets(), (std::vector<std::string>{"HEAD /o/r/resolve/main/a.gguf", "GET " + at_commit + "a.gguf",
                                                 "GET /storage/" + commit() + "/a.gguf", "HEAD " + at_commit + "b.gguf",
                                                 "GET " + at_commit + "b.gguf", "GET /storage/" + commit() + "/b.gguf"}));

  // Once ready, nothing is asked again.
  const std::size_t before = hub_.requests().size();
  ASSERT_TRUE(download(m).has_value());
  EXPECT_EQ(hub_.requests().size(), before);
}

TEST_F(Download, WithoutCatalogueDigestsVerificationIsNeverSkipped) {
  const std::string content = pattern(500);
  const std::string other(64, 'd');
  struct Case {
    std::string name;
    bool large;                          // small files carry only a git blob hash
    std::optional<std::string> claimed;  // what the hub names instead of the true digest
    std::string message;
    std::size_t gets;
  };
  const std::vector<Case> cases = {
      {"wrong_digest", true, other,
       "checksum mismatch for a.gguf: expected " + other + ", got " + sha256_hex(content), 2},
      {"no_sha256", false, std::nullopt,
       "checksum mismatch for a.gguf: expected a SHA-256 named by the hub, got none", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "modelos");
    serve("a.gguf", content, c.large);
    if (c.claimed) claim_digest("a.gguf", *c.claimed);
    const auto m = manager({file("a.gguf", content, "")});
    const std::size_t before = hub_.requests().size();

    const auto r = download(m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), InferErrorKind::Checksum);
    EXPECT_EQ(r.error().message(), c.message);
    std::size_t gets = 0;
    const auto requests = hub_.requests();
    for (std::size_t i = before; i < requests.size(); ++i) gets += requests[i].method == "GET";
    EXPECT_EQ(gets, c.gets);
    EXPECT_FALSE(fs::exists(part(at("a.gguf"))));
    EXPECT_FALSE(fs::exists(at("a.gguf.ok")));
    EXPECT_FALSE(m.is_downloaded("m"));
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(Download, RefusesWhatItMustNotFetch) {
  const std::string content = pattern(10);
  {
    const auto m = manager({file("a.gguf", content)});
    const auto r = download(m, "other");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "model not in the catalog: other");
  }
  {
    fs::remove_all(dir_.path() / "modelos");
    const auto m = manager({file("a.gguf", content)}, /*published=*/false);
    const auto r = download(m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "unsupported: m is not published yet: build it locally (see the entry notes) and register it "
              "with import_local");
  }
  // A catalogue made by hand (not read from text) still cannot write outside the models directory.
  for (const std::string path : {"../escape.gguf", "/tmp/escape.gguf", "a/../../escape.gguf"}) {
    SCOPED_TRACE(path);
    fs::remove_all(dir_.path() / "modelos");
    FileEntry f = file("a.gguf", content);
    f.path = path;
    const auto m = manager({f});
    const auto r = download(m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "bad input: unsafe file path `" + path + "`");
  }
  for (const std::string id : {"..", "."}) {
    SCOPED_TRACE(id);
    fs::remove_all(dir_.path() / "modelos");
    const auto m = manager({file("a.gguf", content)}, true, id);
    const auto r = download(m, id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "bad input: unsafe model id `" + id + "`");
  }
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.gguf"));
}

TEST_F(Download, HonoursTheMirror) {
  const std::string content = pattern(10);
  serve("a.gguf", content);
  FileEntry f = file("a.gguf", content);
  f.url = std::string(kModelHubBase) + "/o/r/resolve/main/a.gguf";
  const auto m = manager({f});
  const testing::ScopedEnv mirror("TOLM_MODELS_MIRROR", hub_.base() + "/");
  const auto r = download(m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(targets().at(0), "GET /o/r/resolve/main/a.gguf");
  EXPECT_EQ(read_file(at("a.gguf")), content);
}

TEST_F(Download, TwoDownloadsOfOneModelAreSerialised) {
  const std::string content = pattern(3u << 20);
  serve("a.gguf", content);
  const auto m = manager({file("a.gguf", content)});
  std::expected<void, InferError> first, second;
  std::thread t1([&] { first = download_model(m, "m"); });
  std::thread t2([&] { second = download_model(m, "m"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(read_file(at("a.gguf")), content);
  std::size_t storage = 0;
  for (const auto& r : hub_.requests()) storage += r.target.starts_with("/storage/");
  EXPECT_EQ(storage, 1u) << "the second found the file ready";
}

// While one download of a model is stuck, another request for the model answers within its busy wait
// instead of queueing behind it; the first goes on once its transfer ends.
TEST_F(Download, ASecondDownloadDoesNotWaitForAStalledFirst) {
  const std::string content = pattern(3000);
  serve("a.gguf", content);
  const auto m = manager({file("a.gguf", content)});
  change_storage_answers([](HubAnswer& a) { a.stall_after = 1000; });  // until released
  DownloadOptions first_options;
  first_options.sleep = [](std::chrono::seconds) {};
  std::expected<void, InferError> first;
  std::thread downloading([&] { first = download_model(m, "m", first_options); });
  for (int i = 0; i < 1000 && storage_ranges().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  DownloadOptions second_options;
  second_options.busy_wait = std::chrono::milliseconds(200);
  auto second = std::async(std::launch::async, [&] { return download_model(m, "m", second_options); });
  const bool answered = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  override_with({});
  hub_.release_stalls();
  downloading.join();

  ASSERT_TRUE(answered) << "the second request waited behind the stalled first";
  const auto r = second.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), InferErrorKind::Download);
  EXPECT_EQ(r.error().message(), "download failed: m is already being downloaded");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(read_file(at("a.gguf")), content);
  EXPECT_EQ(storage_ranges().back(), "bytes=1000-");
}

// Two copies of the program downloading one model into one directory: while another process holds the
// model's download (stalled midway), a download here answers within its busy wait that the model is
// already being downloaded, and neither asks the hub for anything nor touches the partial file; the other
// process then finishes the file whole.
TEST_F(Download, ADownloadInAnotherProcessKeepsThePartialFileItsOwn) {
  const std::string content = pattern(3000);
  serve("a.gguf", content);
  const auto m = manager({file("a.gguf", content)});
  change_storage_answers([](HubAnswer& a) { a.stall_after = 1000; });  // until released

  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::alarm(60);  // never outlives the test for long
    DownloadOptions o;
    o.sleep = [](std::chrono::seconds) {};
    _exit(download_model(m, "m", o).has_value() ? 0 : 1);
  }
  for (int i = 0; i < 1000 && !(fs::exists(part(at("a.gguf"))) && fs::file_size(part(at("a.gguf"))) == 1000); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t asked = hub_.requests().size();

  DownloadOptions o;
  o.busy_wait = std::chrono::milliseconds(300);
  auto here = std::async(std::launch::async, [&] { return download_model(m, "m", o); });
  const bool answered = here.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const std::size_t asked_after = hub_.requests().size();
  const std::string partial = read_file(part(at("a.gguf")));
  override_with({});
  hub_.release_stalls();
  int status = -1;
  ::waitpid(other, &status, 0);

  ASSERT_TRUE(answered) << "the download here waited behind the other process's";
  const auto r = here.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "download failed: m is already being downloaded");
  EXPECT_EQ(asked_after, asked) << "the download here asked the hub";
  EXPECT_EQ(partial, content.substr(0, 1000)) << "the partial file was touched";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process's download failed";
  EXPECT_EQ(read_file(at("a.gguf")), content);
  EXPECT_TRUE(m.is_downloaded("m"));
}

}  // namespace
}  // namespace tolm::infer
