#include "tests/support/process_per_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tests/support/stderr_capture.h"

extern char** environ;

namespace test_support {

namespace {

// As long as ctest gives one test.
constexpr std::chrono::seconds kTestTimeout{300};

// The process group of the running test: the test and whatever it started.
volatile std::sig_atomic_t running_group = 0;

// The group does not share the terminal's interrupts, so they are passed on.
extern "C" void end_with_running_test(int signal_number) {
  if (running_group != 0) kill(-running_group, signal_number);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::vector<std::string> selected_tests(const testing::UnitTest& unit_test) {
  std::vector<std::string> names;
  for (int i = 0; i < unit_test.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit_test.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (test.should_run()) names.push_back(std::string(suite.name()) + "." + test.name());
    }
  }
  return names;
}

// The run's own arguments with the test as the only one selected, run once. A report file would
// be overwritten by every child, so none is asked for.
std::vector<std::string> child_arguments(const std::vector<std::string>& arguments,
                                         const std::string& test) {
  std::vector<std::string> out;
  for (const std::string& argument : arguments) {
    if (!argument.starts_with("--gtest_output")) out.push_back(argument);
  }
  out.push_back("--gtest_filter=" + test);
  out.push_back("--gtest_repeat=1");
  return out;
}

std::string count_of_tests(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " test" : " tests");
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    return "killed by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) +
           ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Runs one test in a child process of this program; returns why it failed, or nothing.
std::string run_in_child(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::string("cannot start: ") + std::strerror(error);
  running_group = pid;

  const bool finished = eventually(
      [&] {
        siginfo_t info{};
        return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      },
      kTestTimeout);
  // Before the test is reaped its group cannot be another's: this ends a hung test, and what a
  // crashed one left running.
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  running_group = 0;

  if (!finished) return "timed out after " + std::to_string(kTestTimeout.count()) + " s";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return describe(status);
}

}  // namespace

ProcessPerTest::ProcessPerTest(std::vector<std::string> arguments)
    : arguments(std::move(arguments)) {}

void ProcessPerTest::OnTestProgramStart(const testing::UnitTest& unit_test) {
  const std::vector<std::string> tests = selected_tests(unit_test);
  const int repeat = GTEST_FLAG_GET(repeat);
  if (tests.size() <= 1 && repeat == 1) return;

  // The selection is made: the children must not narrow it to a shard again, nor overwrite one
  // another's report file.
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
  unsetenv("GTEST_OUTPUT");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    std::signal(signal_number, end_with_running_test);
  }

  const auto start = std::chrono::steady_clock::now();
  std::printf("[==========] Running %s, each in a process of its own.\n",
              count_of_tests(tests.size()).c_str());
  std::vector<std::string> failures;
  std::size_t ran = 0;
  const bool fail_fast = GTEST_FLAG_GET(fail_fast);
  const auto stopped = [&] { return fail_fast && !failures.empty(); };
  for (int iteration = 0; (repeat < 0 || iteration < repeat) && !stopped(); ++iteration) {
    if (repeat != 1) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
    for (std::size_t i = 0; i < tests.size() && !stopped(); ++i) {
      std::fflush(stdout);
      const std::string failure = run_in_child(child_arguments(arguments, tests[i]));
      ++ran;
      if (!failure.empty()) failures.push_back(tests[i] + ": " + failure);
    }
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("\n[==========] %s ran, each in a process of its own. (%lld ms total)\n",
              count_of_tests(ran).c_str(), static_cast<long long>(elapsed.count()));
  std::printf("[  PASSED  ] %s.\n", count_of_tests(ran - failures.size()).c_str());
  if (!failures.empty()) {
    std::printf("[  FAILED  ] %s, listed below:\n", count_of_tests(failures.size()).c_str());
    for (const std::string& failure : failures) std::printf("[  FAILED  ] %s\n", failure.c_str());
    std::printf("\n%2zu FAILED %s\n", failures.size(), failures.size() == 1 ? "TEST" : "TESTS");
  }
  std::fflush(stdout);
  std::_Exit(failures.empty() ? 0 : 1);
}

}  // namespace test_support
