#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "tests/program/program_copy.h"

namespace test_support {

// Caps on a ProgramProcess's resources, set by prlimit(1) before it executes the program.
struct ProgramLimits {
  // Open files (RLIMIT_NOFILE).
  std::optional<int> descriptors = std::nullopt;
  // Threads, the main thread included (RLIMIT_NPROC). Root is exempt from this limit, so the
  // program then runs as a user of its own, by setpriv(1).
  std::optional<int> threads = std::nullopt;
};

// The sdi-bridge binary running as a child process of the test, in the test's network
// namespace, with the stand-ins configured through its environment. Standard output and
// standard error each go to a file of their own (or, merged, both to one, where the order of
// lines across the two shows), which the test reads while the child runs. Destroying the
// object kills the child: the program has no shutdown of its own.
class ProgramProcess {
 public:
  using Environment = std::map<std::string, std::string>;
  enum class Output { separate, merged };

  // The stand-ins' variables of the test's own environment are dropped; `environment` adds
  // those the test wants. Throws std::runtime_error when the child cannot be started.
  explicit ProgramProcess(const Environment& environment, Output output = Output::separate,
                          ProgramLimits limits = {});
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Everything written so far on standard output, or standard error (when merged, both give
  // the one combined text).
  std::string out() const;
  std::string err() const;
  bool wait_for_out(const std::string& needle,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool wait_for_err(const std::string& needle,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // The threads the child runs now.
  int thread_count() const;

  // The child's wait status once it has ended; nullopt if it still runs at the deadline.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGKILL, unless the child has ended already.
  void kill();

 private:
  // The program as the limited user runs it; removed once the child has been killed.
  std::optional<ProgramCopy> program_copy;
  pid_t pid = -1;
  std::optional<int> status;
  int out_fd = -1;
  int err_fd = -1;
};

// Why the user that a thread-limited ProgramProcess runs as cannot run the program's copy, for a
// test to skip with; empty when it can.
std::string limited_program_unreachable();

// The first line of a sanitizer's report in a child's standard error; empty when there is none.
std::string sanitizer_report(const std::string& err);

}  // namespace test_support
