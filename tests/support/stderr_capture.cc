/*
 * Captures standard error by putting an unlinked temporary file on descriptor 2, and reads it back
 * by position. eventually polls a condition until a deadline, and wait_for applies it to text().
 */
#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define SDI_BRIDGE_SANITIZED 1
#endif

namespace test_support {

namespace {

// A sanitizer report must reach the real standard error, not the capture file that the test
// reads and drops when the process halts.
void send_sanitizer_reports_to([[maybe_unused]] int fd) {
#if defined(SDI_BRIDGE_SANITIZED)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
#endif
}

}  // namespace

StderrCapture::StderrCapture() {
  // Flushing before the swap sends output buffered so far to the real standard error, not into the
  // capture.
  std::cerr.flush();
  std::fflush(stderr);
  char path[] = "/tmp/stderr-capture-XXXXXX";
  file_fd = mkstemp(path);
  if (file_fd < 0) throw std::runtime_error("mkstemp failed");
  // Unlinked at once, the file has no name and goes away when its last descriptor closes.
  unlink(path);
  // saved_fd keeps the real standard error, both for the destructor to restore and for sanitizer
  // reports meanwhile.
  saved_fd = dup(2);
  send_sanitizer_reports_to(saved_fd);
  dup2(file_fd, 2);
}

StderrCapture::~StderrCapture() {
  // Flushing before the restore keeps late buffered output in the capture.
  std::cerr.flush();
  std::fflush(stderr);
  dup2(saved_fd, 2);
  send_sanitizer_reports_to(2);
  close(saved_fd);
  close(file_fd);
}

std::string StderrCapture::text() const {
  std::string out;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file position shared with descriptor 2 untouched, so writers keep appending
    // at the end while this reads.
    const ssize_t n = pread(file_fd, chunk, sizeof chunk, offset);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
  return out;
}

bool StderrCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout) const {
  return eventually([&] { return text().find(needle) != std::string::npos; }, timeout);
}

int count_lines_beginning(const std::string& text, const std::string& prefix) {
  int count = text.starts_with(prefix) ? 1 : 0;
  // Each line after a '\n' is checked; "ab\nax\n" with prefix "a" counts 2.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (text.compare(at + 1, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    // One last check after the deadline, so a condition met during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    // Polling interval of the check, not a wait standing in for a condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace test_support
