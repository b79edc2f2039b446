/*
 * Checks the model manager and the file helpers beside it: catalogue lookup, recommendations by
 * memory, download state, removal, mirror addresses, digests and the reading of /proc/meminfo.
 * Each manager test builds a manager over a fresh temporary directory, with either the catalogue
 * carried by the library or a small one made by hand, and then places files and markers on disk
 * itself; nothing is downloaded. Most tests run a table of named cases, with SCOPED_TRACE telling
 * which row failed. The directory must outlive the manager using it, so it is declared first.
 */
#include "tolm/infer/manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tolm/infer/embed.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/judge.h"

#include "scoped.h"

namespace tolm::infer {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Used as the catalogue digest and marker text for files with different contents, such as
// "0123456789", "abc" and "de". That works because readiness is expected to depend on the size and
// the marker, without hashing the file again.
const std::string kDigest = "5f2b51ca2fdc5baa31ec02e002f69aec41d15ddd1be2f4bd1296d4fd8d94a9d6";

// A fresh directory under the system's temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "tolm-infer-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the final
    // name is known only after the call.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    fs::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or unsets an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    // A variable that was set but empty is restored as empty, and one that was absent is removed
    // again.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; a string literal does.
  const char* name_;
  // Holds nothing when the variable was unset before the guard.
  std::optional<std::string> old_;
};

// ASSERT macros cannot be used in a function that returns a value, so a failure is thrown instead;
// gtest reports the exception as a failure of the running test.
ModelManager make_manager(const fs::path& dir, Catalog catalog) {
  auto manager = ModelManager::create(dir, std::move(catalog));
  if (!manager) throw std::runtime_error(manager.error().message());
  return std::move(*manager);
}

// Uses the catalogue that parse_catalog returns without arguments. Tests built on this depend on
// its actual entries and have to change along with them.
ModelManager carried_manager(const fs::path& dir) {
  auto catalog = parse_catalog();
  if (!catalog) throw std::runtime_error(catalog.error().message());
  return make_manager(dir, std::move(*catalog));
}

// By default the entry is published and has no files, which is enough for tests about lookup,
// recommendation or removal.
CatalogEntry test_entry(std::string id, std::string engine, std::uint64_t min_memory_mb,
                        std::vector<FileEntry> files = {}, bool published = true) {
  CatalogEntry e;
  e.id = std::move(id);
  e.engine = std::move(engine);
  e.min_memory_mb = min_memory_mb;
  e.files = std::move(files);
  e.published = published;
  return e;
}

// The address is the same for every file, since tests using this helper do not look at it. Passing
// an empty sha256 makes an entry whose digest the catalogue does not know.
FileEntry test_file(std::string role, std::string path, std::uint64_t bytes,
                    std::string sha256 = kDigest) {
  return {std::move(role), std::move(path), "https://huggingface.co/o/r/resolve/main/x", bytes,
          std::move(sha256)};
}

TEST(ModelManager, CreateMakesTheDirectory) {
  TempDir tmp;
  // Neither "data" nor "modelos" exists yet, so create has to make the parents too.
  const fs::path dir = tmp.path() / "data" / "modelos";
  auto manager = ModelManager::create(dir, Catalog{});
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(manager->models_dir(), dir);
  EXPECT_TRUE(ModelManager::create(dir, Catalog{}).has_value()) << "an existing directory is fine";

  write_file(tmp.path() / "plain", "x");
  // Here a regular file stands where a parent directory is needed. The system reports error 20,
  // and its text must reach the message unchanged.
  const auto refused = ModelManager::create(tmp.path() / "plain" / "modelos", Catalog{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), InferErrorKind::Io);
  EXPECT_EQ(refused.error().message(), "io: Not a directory (os error 20)");
}

TEST(ModelManager, EntryAndRunnableModels) {
  TempDir tmp;
  const ModelManager manager = carried_manager(tmp.path());
  const CatalogEntry* e = manager.entry("gemma-4-e2b-it-gguf-q4_k_m");
  ASSERT_NE(e, nullptr);
  // Comparing addresses shows that no copy is returned. The index 12 is the entry's place in the
  // carried catalogue, so an entry inserted before it moves this number.
  EXPECT_EQ(e, &manager.catalog().models[12]) << "the manager's own entry, not a copy";
  // The capital G is the only difference: ids are compared with case.
  EXPECT_EQ(manager.entry("Gemma-4-e2b-it-gguf-q4_k_m"), nullptr);
  EXPECT_EQ(manager.entry(""), nullptr);

  std::vector<std::string> ids;
  for (const auto& r : manager.runnable_models()) ids.push_back(r.id);
  // Comparing whole vectors checks the order as well as the members.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "embeddinggemma-2-gguf-q8_0", "embeddinggemma-2-gguf-q8_0-text",
                     "embeddinggemma-2-gguf-bf16", "gemma-4-e2b-it-gguf-q4_k_m",
                     "gemma-4-e4b-it-gguf-q4_k_m", "deded-0.8b-server"}));
}

TEST(ModelManager, KeepsItsOwnCachesOfLoadedEngines) {
  TempDir tmp;
  ModelManager manager = make_manager(tmp.path() / "a", Catalog{});
  const ModelManager other = make_manager(tmp.path() / "b", Catalog{});
  // The inner lambda returns the size by value, so nothing from inside the cache is used after the
  // call to with has ended.
  const auto size = [](const ModelManager& m) {
    return m.loaded_embedders().with([](const auto& cache) { return cache.size(); });
  };
  EXPECT_EQ(size(manager), 0u);
  EXPECT_FALSE(manager.loaded_generator().with([](const auto& slot) { return slot.has_value(); }));
  EXPECT_FALSE(manager.loaded_judge().with([](const auto& slot) { return slot.has_value(); }));

  const auto embedder = std::make_shared<FakeEmbedder>(8);
  manager.loaded_embedders().with([&](auto& cache) { cache.emplace("m", embedder); });
  EXPECT_EQ(size(manager), 1u);
  EXPECT_EQ(size(other), 0u) << "each manager has its own";

  const ModelManager moved = std::move(manager);
  // Comparing shared pointers compares addresses, so the moved manager must hold the very same
  // embedder. The lambda's return type is deduced as a value, so a copy of the pointer leaves the
  // cache and not a reference into it.
  EXPECT_EQ(moved.loaded_embedders().with([](auto& cache) { return cache.at("m"); }), embedder);
}

TEST(ModelManager, RecommendsByMemoryOnTheCarriedCatalogue) {
  TempDir tmp;
  const ModelManager manager = carried_manager(tmp.path());
  struct Case {
    ModelKind kind;
    Platform platform;
    std::uint64_t memory;
    std::optional<std::string> id;
  };
  const std::string embed = "embeddinggemma-2-gguf-q8_0";
  const std::string e4b = "gemma-4-e4b-it-gguf-q4_k_m";
  const std::string e2b = "gemma-4-e2b-it-gguf-q4_k_m";
  // A memory of 0 means unknown and gives the first candidate. Otherwise an entry fits when its
  // minimum is at most the memory divided by 2 MiB: 13631488000 / 2097152 is exactly 6500, enough
  // for the larger model, while one byte less rounds down to 6499 and gives the smaller one.
  const std::vector<Case> cases = {
      {ModelKind::embed, Platform::linux, 0, embed},
      {ModelKind::embed, Platform::linux, 2936012800, embed},
      {ModelKind::embed, Platform::linux, 1024, embed},  // fits nowhere: the last candidate
      {ModelKind::generate, Platform::linux, 16697180160, e4b},
      {ModelKind::generate, Platform::linux, 13631488000, e4b},  // exactly 6500 units
      {ModelKind::generate, Platform::linux, 13631487999, e2b},
      {ModelKind::generate, Platform::linux, 8388608000, e2b},
      {ModelKind::generate, Platform::linux, 8192000000, e2b},
      {ModelKind::generate, Platform::linux, 0, e4b},
      {ModelKind::judge, Platform::linux, 0, e4b},  // the unpublished onnxruntime entry is passed over
      {ModelKind::judge, Platform::linux, 8192000000, e2b},
      {ModelKind::embed, Platform::ios, 0, embed},
      {ModelKind::generate, Platform::android, 16697180160, e2b},
      {ModelKind::generate, Platform::web, 0, std::nullopt},  // only other engines
      {ModelKind::judge, Platform::web, 16697180160, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(model_kind_name(c.kind)) + " " + std::string(platform_name(c.platform)) +
                 " " + std::to_string(c.memory));
    const auto r = manager.recommended(c.kind, c.platform, c.memory);
    // Compares presence first, so the value is read only when there is one, and rows expecting
    // nothing end here.
    ASSERT_EQ(r.has_value(), c.id.has_value());
    if (r) {
      EXPECT_EQ(r->id, *c.id);
    }
  }
}

TEST(ModelManager, RecommendsOnlyPublishedLlamaEntries) {
  TempDir tmp;
  Catalog catalog;
  // Two entries share the id "small". The first runs on llama.cpp and the second on another
  // engine, so looking up the wrong one would show in the result.
  catalog.models = {test_entry("onnx", "onnxruntime", 1), test_entry("hidden", "llama.cpp", 1, {}, false),
                    test_entry("small", "llama.cpp", 100), test_entry("big", "llama.cpp", 900),
                    test_entry("small", "server", 1)};
  // The three ids fail for different reasons: another engine, not published, and no entry in the
  // catalogue at all. Unusable ids are skipped, so the list ends with no candidate.
  catalog.recommendations["linux"]["judge"] = {"onnx", "hidden", "missing"};
  catalog.recommendations["linux"]["generate"] = {"missing", "big", "small"};
  catalog.recommendations["linux"]["embed"] = {};
  catalog.recommendations["macos"]["generate"] = {"small", "big"};
  const ModelManager manager = make_manager(tmp.path(), std::move(catalog));

  const std::uint64_t mib = 1024 * 1024;
  struct Case {
    std::string name;
    ModelKind kind;
    Platform platform;
    std::uint64_t memory;
    std::optional<std::string> id;
  };
  // The minimum of "big" is 900, so it needs 1800 MiB; 1799 MiB halves to 899 and falls through to
  // "small". With 10 MiB neither fits, and the last candidate in the list is taken whatever its
  // size: "small" on Linux, but "big" on macOS, where the order is reversed.
  const std::vector<Case> cases = {
      {"only_other_engines_or_unpublished", ModelKind::judge, Platform::linux, 0, std::nullopt},
      {"empty_list", ModelKind::embed, Platform::linux, 0, std::nullopt},
      {"missing_platform", ModelKind::generate, Platform::windows, 0, std::nullopt},
      {"missing_kind", ModelKind::judge, Platform::macos, 0, std::nullopt},
      {"unknown_memory_first", ModelKind::generate, Platform::linux, 0, "big"},
      {"fits_first", ModelKind::generate, Platform::linux, 1800 * mib, "big"},
      {"fits_second", ModelKind::generate, Platform::linux, 1799 * mib, "small"},
      {"fits_none_last_candidate", ModelKind::generate, Platform::linux, 10 * mib, "small"},
      {"fits_none_last_is_bigger", ModelKind::generate, Platform::macos, 10 * mib, "big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = manager.recommended(c.kind, c.platform, c.memory);
    ASSERT_EQ(r.has_value(), c.id.has_value());
    if (r) {
      EXPECT_EQ(r->id, *c.id);
      EXPECT_EQ(r->engine, "llama.cpp") << "the first entry with the id is taken";
    }
  }
}

TEST(ModelManager, FileReadyNeedsExactSizeAndMarker) {
  TempDir tmp;
  const ModelManager manager = make_manager(tmp.path(), Catalog{});
  const fs::path dir = tmp.path() / "m";
  const std::string ten = "0123456789";
  struct Case {
    std::string name;
    std::string contents;                // none written when "-"
    std::optional<std::string> marker;   // none: no marker file
    std::string catalogue_digest;
    bool ready;
  };
  // The size must match to the byte. White space around the marker is ignored, including the
  // Unicode spaces U+00A0 and U+3000, but the digest itself must match in lower case. When the
  // catalogue digest is empty, the marker must look like a SHA-256 digest: 64 lower-case
  // hexadecimal characters pass, while capitals, an empty marker or the 40 characters of a git
  // hash do not.
  const std::vector<Case> cases = {
      {"exact", ten, kDigest, kDigest, true},
      {"marker_with_newline", ten, kDigest + "\n", kDigest, true},
      {"marker_with_spaces", ten, "  \t" + kDigest + " \r\n", kDigest, true},
      {"marker_with_unicode_space", ten, "\xC2\xA0" + kDigest + "\xE3\x80\x80", kDigest, true},
      {"marker_in_capitals", ten, "5F2B51CA2FDC5BAA31EC02E002F69AEC41D15DDD1BE2F4BD1296D4FD8D94A9D6",
       kDigest, false},
      {"marker_other_digest", ten, std::string(64, '0'), kDigest, false},
      {"marker_not_utf8", ten, kDigest + "\xFF", kDigest, false},
      {"no_marker", ten, std::nullopt, kDigest, false},
      {"one_byte_short", ten.substr(1), kDigest, kDigest, false},
      {"one_byte_long", ten + "x", kDigest, kDigest, false},
      {"no_file", "-", kDigest, kDigest, false},
      {"unknown_digest_empty_marker", ten, "", "", false},
      // Without a catalogue digest, the marker holds the digest the download verified.
      {"unknown_digest_verified_marker", ten, kDigest + "\n", "", true},
      {"unknown_digest_marker_in_capitals",
       ten, "5F2B51CA2FDC5BAA31EC02E002F69AEC41D15DDD1BE2F4BD1296D4FD8D94A9D6", "", false},
      {"unknown_digest_git_hash_marker", ten, kDigest.substr(0, 40), "", false},
      {"unknown_digest_one_byte_short", ten.substr(1), kDigest, "", false},
      {"unknown_digest_no_marker", ten, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from nothing, so a file or marker left by the row before cannot make this
    // one ready.
    fs::remove_all(dir);
    // The declared size is 10 in every row; only the contents written to disk vary. The nested
    // path also checks that subdirectories in the catalogue path are kept.
    const FileEntry file = test_file("model", "sub/dir/w.gguf", ten.size(), c.catalogue_digest);
    const fs::path path = dir / file.path;
    if (c.contents != "-") write_file(path, c.contents);
    if (c.marker) write_file(ok_marker_path(path), *c.marker);
    EXPECT_EQ(manager.file_ready("m", file), c.ready);
  }

  // Symbolic links are followed, for the file and for the marker.
  fs::remove_all(dir);
  write_file(tmp.path() / "real.bin", ten);
  write_file(tmp.path() / "real.ok", kDigest);
  // Creating a symbolic link does not create its parent directory, so this has to come first.
  fs::create_directories(dir);
  // Both targets lie outside the model's directory. The size must be that of the target, since the
  // link has a size of its own.
  fs::create_symlink(tmp.path() / "real.bin", dir / "l.bin");
  fs::create_symlink(tmp.path() / "real.ok", dir / "l.bin.ok");
  EXPECT_TRUE(manager.file_ready("m", test_file("model", "l.bin", ten.size())));
}

TEST(ModelManager, IsDownloadedAndFilePath) {
  TempDir tmp;
  Catalog catalog;
  catalog.models = {test_entry("two", "llama.cpp", 1,
                               {test_file("model", "a.gguf", 3), test_file("mmproj", "p/b.gguf", 2)}),
                    test_entry("empty", "llama.cpp", 1)};
  const ModelManager manager = make_manager(tmp.path(), std::move(catalog));

  EXPECT_FALSE(manager.is_downloaded("nope"));
  // An entry without files has nothing left to fetch and counts as downloaded, while an unknown id
  // does not.
  EXPECT_TRUE(manager.is_downloaded("empty"));
  EXPECT_FALSE(manager.is_downloaded("two"));
  // The files are completed one at a time, to show that every file of the entry must be ready
  // before the model is.
  write_file(tmp.path() / "two" / "a.gguf", "abc");
  write_file(tmp.path() / "two" / "a.gguf.ok", kDigest);
  EXPECT_FALSE(manager.is_downloaded("two")) << "one file of two is ready";
  write_file(tmp.path() / "two" / "p" / "b.gguf", "de");
  write_file(tmp.path() / "two" / "p" / "b.gguf.ok", kDigest + "\n");
  EXPECT_TRUE(manager.is_downloaded("two"));

  EXPECT_EQ(manager.file_path("two", "mmproj"), tmp.path() / "two" / "p" / "b.gguf");
  EXPECT_EQ(manager.file_path("two", "model"), tmp.path() / "two" / "a.gguf");
  // Roles are matched with case, like ids.
  EXPECT_EQ(manager.file_path("two", "Model"), std::nullopt);
  EXPECT_EQ(manager.file_path("empty", "model"), std::nullopt);
  EXPECT_EQ(manager.file_path("nope", "model"), std::nullopt);

  const ModelManager carried = carried_manager(tmp.path() / "carried");
  EXPECT_EQ(carried.file_path("embeddinggemma-2-gguf-q8_0-text", "mmproj"), std::nullopt);
  // Nothing has been downloaded here, so file_path builds the path from the catalogue and says
  // nothing about whether the file exists. The "-text" entry above has no mmproj file and
  // therefore gives no path.
  EXPECT_EQ(carried.file_path("embeddinggemma-2-gguf-q8_0", "mmproj"),
            tmp.path() / "carried" / "embeddinggemma-2-gguf-q8_0" / "mmproj-embeddinggemma-2-Q8_0.gguf");
  EXPECT_FALSE(carried.is_downloaded("gemma-4-e2b-it-gguf-q4_k_m"));
}

TEST(ModelManager, RemoveModel) {
  TempDir tmp;
  Catalog catalog;
  catalog.models = {test_entry("a", "llama.cpp", 1), test_entry("b", "llama.cpp", 1),
                    test_entry("linked", "llama.cpp", 1)};
  const ModelManager manager = make_manager(tmp.path() / "models", std::move(catalog));
  const fs::path models = tmp.path() / "models";

  const auto unknown = manager.remove_model("nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), InferErrorKind::NotInCatalog);
  EXPECT_EQ(unknown.error().message(), "model not in the catalog: nope");

  // The model is in the catalogue but has no directory yet. Removing it still succeeds, so callers
  // need not check first.
  EXPECT_TRUE(manager.remove_model("a").has_value()) << "never downloaded";

  write_file(models / "a" / "w.gguf", "x");
  write_file(models / "a" / "sub" / "deep" / "v.gguf", "y");
  write_file(models / "b" / "w.gguf", "z");
  EXPECT_TRUE(manager.remove_model("a").has_value());
  EXPECT_FALSE(fs::exists(models / "a"));
  EXPECT_TRUE(fs::exists(models / "b" / "w.gguf")) << "other models stay";

  // A model directory that is a link: the link goes, what it points to stays.
  write_file(tmp.path() / "elsewhere" / "keep.txt", "k");
  fs::create_directory_symlink(tmp.path() / "elsewhere", models / "linked");
  EXPECT_TRUE(manager.remove_model("linked").has_value());
  // symlink_status examines the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(models / "linked")));
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere" / "keep.txt"));

  // An id that would name the models directory or its parent, in a catalogue made by hand (the
  // catalogue reader refuses them), removes nothing.
  Catalog crafted;
  crafted.models = {test_entry("..", "llama.cpp", 1), test_entry(".", "llama.cpp", 1),
                    test_entry("", "llama.cpp", 1)};
  // The manager sits one level down, so ".." would name the directory that holds model "b", while
  // "." and the empty id would name the manager's own directory. The two checks after the loop
  // cover both.
  const ModelManager unsafe = make_manager(models / "inner", std::move(crafted));
  for (const std::string id : {"..", ".", ""}) {
    SCOPED_TRACE(id);
    // These ids are in the crafted catalogue, so the lookup succeeds and the refusal has to come
    // from the check of the id itself.
    const auto r = unsafe.remove_model(id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "bad input: unsafe model id `" + id + "`");
  }
  EXPECT_TRUE(fs::exists(models / "inner"));
  EXPECT_TRUE(fs::exists(models / "b" / "w.gguf"));
}

TEST(ModelManager, RemoveModelReportsIoFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  Catalog catalog;
  catalog.models = {test_entry("a", "llama.cpp", 1)};
  const ModelManager manager = make_manager(tmp.path(), std::move(catalog));
  write_file(tmp.path() / "a" / "locked" / "w.gguf", "x");
  // The directory can still be listed and entered, but without write permission the file inside it
  // cannot be deleted.
  fs::permissions(tmp.path() / "a" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const auto r = manager.remove_model("a");
  // Permissions are restored before any ASSERT can leave the test, because the temporary
  // directory's destructor must be able to remove this directory.
  fs::permissions(tmp.path() / "a" / "locked", fs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), InferErrorKind::Io);
  EXPECT_EQ(r.error().message(), "io: Permission denied (os error 13)");
}

TEST(ModelManager, DownloadUrlHonoursTheMirror) {
  TempDir tmp;
  const ModelManager manager = carried_manager(tmp.path());
  // A reference into the manager's catalogue; the manager has to stay alive as long as it is used.
  const FileEntry& file = manager.entry("embeddinggemma-2-gguf-q8_0")->files[0];
  const std::string path = "/ggml-org/embeddinggemma-2-GGUF/resolve/main/embeddinggemma-2-Q8_0.gguf";
  // Fixes the starting address, so that the mirror rows below really test the replacement of the
  // host part.
  ASSERT_EQ(file.url, "https://huggingface.co" + path);

  FileEntry elsewhere = file;
  elsewhere.url = "https://example.org/x/resolve/main/a.gguf";
  struct Case {
    std::string name;
    const char* mirror;  // null: unset
    // Refers to one of the two entries above and does not copy it, so both must outlive the table.
    const FileEntry& file;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"unset", nullptr, file, file.url},
      {"empty", "", file, file.url},
      {"not_utf8", "http://m\xFF", file, file.url},
      {"plain", "http://127.0.0.1:8080", file, "http://127.0.0.1:8080" + path},
      {"trailing_slashes", "https://mirror.example/hf//", file, "https://mirror.example/hf" + path},
      {"no_hub_base", "https://mirror.example", elsewhere, elsewhere.url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvGuard env("TOLM_MODELS_MIRROR", c.mirror);
    EXPECT_EQ(manager.download_url(c.file), c.url);
  }
}

TEST(ModelFiles, OkMarkerPathAppendsToTheWholeName) {
  // The suffix is added and does not replace the extension, so files that differ only in extension
  // get separate markers.
  EXPECT_EQ(ok_marker_path("m/a.gguf"), fs::path("m/a.gguf.ok"));
  EXPECT_EQ(ok_marker_path("m/w.tar.gz"), fs::path("m/w.tar.gz.ok"));
  EXPECT_EQ(ok_marker_path("noext"), fs::path("noext.ok"));
}

// The reference digest, from the system's own tool.
std::string sha256sum_of(const fs::path& path) {
  // The quotes let the shell accept spaces in the path; the path itself must not contain a single
  // quote.
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char out[65] = {};
  // sha256sum prints 64 hexadecimal characters and then the file name, so reading stops after the
  // digest. If the tool fails, the result is shorter than a digest and the comparison in the test
  // fails.
  const std::size_t n = std::fread(out, 1, 64, pipe);
  pclose(pipe);
  return std::string(out, n);
}

TEST(ModelFiles, Sha256FileMatchesSha256sum) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::size_t size;
  };
  // The sizes are 0, 3145728 and 3145733 bytes: no data at all, a whole number of MiB, and the
  // same with five bytes left over.
  const std::vector<Case> cases = {{"empty", 0}, {"three_mib", 3 << 20}, {"three_mib_and_a_bit", (3 << 20) + 5}};
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(12);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const fs::path path = tmp.path() / c.name;
    write_file(path, bytes);
    const auto digest = sha256_file(path);
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, sha256sum_of(path));
  }
  // The known SHA-256 digest of empty input, which checks one result without relying on the
  // system's tool.
  EXPECT_EQ(*sha256_file(tmp.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ModelFiles, Sha256FileReportsIo) {
  TempDir tmp;
  struct Case {
    std::string name;
    fs::path path;
    std::string message;
  };
  // Linux lets a directory be opened for reading and fails only when it is read, so that row
  // covers an error after opening. The path with a NUL has an explicit length of 3; it must be
  // refused and not cut to "a".
  const std::vector<Case> cases = {
      {"missing", tmp.path() / "missing", "io: No such file or directory (os error 2)"},
      {"directory", tmp.path(), "io: Is a directory (os error 21)"},
      {"nul_in_path", fs::path(std::string("a\0b", 3)), "io: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto digest = sha256_file(c.path);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().kind(), InferErrorKind::Io);
    EXPECT_EQ(digest.error().message(), c.message);
  }
}

TEST(ModelFiles, MeminfoTotal) {
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t bytes;
  };
  // The line is split at white space and the second piece is the number, counted in units of 1024
  // bytes: 16305840 gives 16697180160. The unit is not required, as the row ending in a carriage
  // return shows. The largest 64-bit number can be parsed but overflows when multiplied, and one
  // more cannot be parsed at all; both give 0. Every other failure gives 0 too, which recommended
  // takes as unknown memory.
  const std::vector<Case> cases = {
      {"usual", "MemTotal:       16305840 kB\nMemFree:         1000 kB\n", 16697180160ULL},
      {"not_first_line", "Junk: 1\nMemTotal: 2 kB\n", 2048},
      {"carriage_return", "MemTotal: 3\r\n", 3072},
      {"plus_sign", "MemTotal: +4 kB", 4096},
      {"first_line_counts", "MemTotal: 5 kB\nMemTotal: 6 kB\n", 5120},
      {"tabs", "MemTotal:\t7\tkB", 7168},
      {"no_line", "MemFree: 1 kB\n", 0},
      {"empty", "", 0},
      {"no_number", "MemTotal:\n", 0},
      {"not_at_line_start", " MemTotal: 8 kB\n", 0},
      {"negative", "MemTotal: -8 kB", 0},
      {"fraction", "MemTotal: 8.5 kB", 0},
      {"hex", "MemTotal: 0x10 kB", 0},
      {"unit_attached", "MemTotal: 8kB", 0},
      {"number_attached", "MemTotal:8 kB", 0},  // the second piece is "kB"
      {"two_signs", "MemTotal: ++8 kB", 0},
      {"too_big", "MemTotal: 18446744073709551615 kB", 0},
      {"u64_overflow", "MemTotal: 18446744073709551616 kB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meminfo_total_bytes(c.text), c.bytes);
  }
  // Reads the real machine, so this line needs Linux; the table above works on fixed text.
  EXPECT_GT(total_memory_bytes(), 0U) << "this machine has a /proc/meminfo";
}

}  // namespace
}  // namespace tolm::infer
