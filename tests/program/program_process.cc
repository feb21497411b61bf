#include "tests/program/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/stderr_capture.h"

extern char** environ;

namespace test_support {

namespace {

// Far above the user ids that systems allocate; a test's process id added keeps concurrent
// tests apart.
constexpr long private_user_base = 0x70000000;

// A file that only the test and the child can reach: unlinked at once, read with pread.
int capture_file() {
  char path[] = "/tmp/program-output-XXXXXX";
  const int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("mkostemp: ") + std::strerror(errno));
  unlink(path);
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
}

bool is_stand_in_setting(std::string_view entry) {
  return entry.starts_with("NDI_SIM_") || entry.starts_with("DECKLINK_SIM_");
}

// A thread limit counts all of the user's threads, so the user must have no other process.
std::string limited_user() { return std::to_string(private_user_base + getpid()); }

}  // namespace

ProgramProcess::ProgramProcess(const Environment& environment, Output output, ProgramLimits limits)
    : out_fd(capture_file()), err_fd(output == Output::merged ? out_fd : capture_file()) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_stand_in_setting(*entry)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Descriptors that the test run inherited stay out of the child, so that a descriptor limit
  // leaves it the same room under any runner.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // prlimit sets the limits on itself and then executes the rest in the same process.
  std::vector<std::string> args;
  if (limits.descriptors || limits.threads) args.emplace_back("/usr/bin/prlimit");
  if (limits.descriptors) args.push_back("--nofile=" + std::to_string(*limits.descriptors));
  std::filesystem::path program = SDI_BRIDGE_PATH;
  if (limits.threads) {
    const std::string user = limited_user();
    args.push_back("--nproc=" + std::to_string(*limits.threads));
    const std::vector<std::string> run_as = as_user(user);
    args.insert(args.end(), run_as.begin(), run_as.end());
    // That user may not reach into the build tree, so it runs a copy that anyone can run.
    program = program_copy.emplace(SDI_BRIDGE_PATH).path();
  }
  args.push_back(program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    close(out_fd);
    if (err_fd != out_fd) close(err_fd);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(result));
  }
}

ProgramProcess::~ProgramProcess() {
  kill();
  close(out_fd);
  if (err_fd != out_fd) close(err_fd);
}

std::string ProgramProcess::out() const { return read_all(out_fd); }

std::string ProgramProcess::err() const { return read_all(err_fd); }

bool ProgramProcess::wait_for_out(const std::string& needle,
                                  std::chrono::milliseconds timeout) const {
  return eventually([&] { return out().find(needle) != std::string::npos; }, timeout);
}

bool ProgramProcess::wait_for_err(const std::string& needle,
                                  std::chrono::milliseconds timeout) const {
  return eventually([&] { return err().find(needle) != std::string::npos; }, timeout);
}

int ProgramProcess::thread_count() const {
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

std::optional<int> ProgramProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  eventually(
      [&] {
        int wait_status = 0;
        if (!status && waitpid(pid, &wait_status, WNOHANG) == pid) status = wait_status;
        return status.has_value();
      },
      timeout);
  return status;
}

void ProgramProcess::kill() {
  if (status) return;
  ::kill(pid, SIGKILL);
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) == pid) status = wait_status;
}

std::string limited_program_unreachable() {
  return ProgramCopy(SDI_BRIDGE_PATH).unreachable_by(limited_user());
}

std::string sanitizer_report(const std::string& err) {
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error:", "WARNING: ThreadSanitizer"}) {
    const std::size_t at = err.find(marker);
    if (at != std::string::npos) {
      const std::size_t line_start = err.rfind('\n', at);
      const std::size_t begin = line_start == std::string::npos ? 0 : line_start + 1;
      return err.substr(begin, err.find('\n', at) - begin);
    }
  }
  return {};
}

}  // namespace test_support
