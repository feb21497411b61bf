#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Redirects file descriptor 2 into a temporary file for its lifetime, so that what any
// thread writes on standard error (std::cerr is unbuffered) can be read back safely.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written since the capture began.
  std::string text() const;
  // Waits until text() contains needle, or the deadline passes; returns whether it did.
  bool wait_for(const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  int saved_fd;
  int file_fd;
};

// The number of lines of text that begin with prefix.
int count_lines_beginning(const std::string& text, const std::string& prefix);

// Polls condition until it holds or timeout passes; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace test_support
