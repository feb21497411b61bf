#include "platform/decklink/process_stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace decklink_sim {

namespace {

// Standard error as the process found it, taken before main. A test that reads what the
// system writes redirects descriptor 2 into a file of its own and drops it when the process
// ends, which would swallow the one line that tells why the run stopped. Kept from child
// processes, and above 2, so that it never stands in for a standard descriptor that was closed.
const int process_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);

bool same_file(int a, int b) {
  struct stat first;
  struct stat second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void stop_process(std::string_view message) {
  std::fflush(stderr);
  write_all(2, message);
  write_all(2, "\n");
  if (process_stderr >= 0 && !same_file(process_stderr, 2)) {
    write_all(process_stderr, message);
    write_all(process_stderr, "\n");
  }
  std::_Exit(2);
}

}  // namespace decklink_sim
