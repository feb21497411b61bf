/*
 * Copies a program into a fresh temporary directory and opens the copy and that directory to
 * everyone, so a test can run it as another user through the setpriv words from as_user.
 * unreachable_by walks the copy's absolute path one component at a time. For each prefix it spawns
 * "test -x" as that user and reports the first prefix that fails.
 */
#include "tests/program/program_copy.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace test_support {

namespace {

// Mode 0755: owner everything, group and others read and execute.
constexpr auto open_to_all =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

// Whether `user` may search the directory or execute the file, run as the program will be.
bool can_execute(const std::string& user, const std::filesystem::path& path) {
  std::vector<std::string> args = as_user(user);
  args.insert(args.end(), {"/usr/bin/test", "-x", path.string()});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so setpriv is given by its absolute path. It returns the
  // error number rather than setting errno.
  if (const int error = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  }
  int status = 0;
  // A check that exits non-zero or ends by a signal counts as not executable, including setpriv
  // itself failing.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<std::string> as_user(const std::string& user) {
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
}

ProgramCopy::ProgramCopy(const std::filesystem::path& program)
    : dir("program"), copy(std::filesystem::absolute(dir.path()) / program.filename()) {
  // copy_file keeps the original's mode, which the umask of the build chose.
  std::filesystem::copy_file(program, copy);
  // Replaces the mode set by copy_file whatever the umask was.
  std::filesystem::permissions(copy, open_to_all);
  std::filesystem::permissions(dir.path(), open_to_all);
}

std::string ProgramCopy::unreachable_by(const std::string& user) const {
  std::filesystem::path reached;
  for (const std::filesystem::path& part : copy) {
    reached /= part;
    // Prefixes grow as "/", "/tmp", and so on, ending with the file itself.
    if (!can_execute(user, reached)) {
      return "user " + user + " cannot " + (reached == copy ? "run " : "search ") +
             reached.string();
    }
  }
  return {};
}

}  // namespace test_support
