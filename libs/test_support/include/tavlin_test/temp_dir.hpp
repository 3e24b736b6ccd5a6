#pragma once
// A private temporary folder for one test (mode 0700, a fresh name from
// mkdtemp under the temporary folder), removed with everything in it when
// the object goes away.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavlin_test {

class TempDir {
 public:
  // The folder's name starts with `prefix`. Throws std::runtime_error when
  // no folder can be made (a test cannot go on without it).
  explicit TempDir(std::string_view prefix = "tavlin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tavlin_test
