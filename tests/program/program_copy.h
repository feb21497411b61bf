#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

// The command words that run what follows them as `user`, with no group of its own.
std::vector<std::string> as_user(const std::string& user);

// A copy of a program in a fresh directory under the temporary directory, both open to every
// user to read and run whatever the umask, for a test that runs it as a user of its own. Removed
// with its directory when the object goes.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::filesystem::path& program);

  const std::filesystem::path& path() const { return copy; }

  // Why `user` cannot run the copy: the first directory on its path that the user cannot
  // search, or the file itself. Empty when the user can run it.
  std::string unreachable_by(const std::string& user) const;

 private:
  TempDir dir;
  std::filesystem::path copy;
};

}  // namespace test_support
