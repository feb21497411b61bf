#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// A fresh directory under the temporary directory ($TMPDIR, else /tmp), removed with all it
// holds when the object goes.
class TempDir {
 public:
  // The name begins the directory's name, to tell whose it is.
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir; }

 private:
  std::filesystem::path dir;
};

}  // namespace test_support
