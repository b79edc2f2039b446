#pragma once
// Small RAII fixtures for the inference library's tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::infer::testing {

// A fresh directory under the system's temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `path() / name`, for a file to create inside the directory.
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, given nothing, unsets) an environment variable for the life of the object, then puts the
// previous state back. Not thread-safe: use it where no other thread reads the environment meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes `bytes` to `path`, making its folder, in place of what was there.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tolm::infer::testing
