/*
 * Gives the calling thread its own network namespace with loopback up, and turns each failed step
 * into a runtime_error naming the step and errno.
 */
#include "tests/support/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

[[noreturn]] void fail_with_errno(const std::string& step) {
  throw std::runtime_error("cannot enter a private network: " + step + ": " + std::strerror(errno) +
                           " (the tests need root or CAP_NET_ADMIN)");
}

}  // namespace

void enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0) fail_with_errno("unshare(CLONE_NEWNET)");

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_with_errno("socket");
  ifreq request{};
  // Copying at most IFNAMSIZ-1 characters leaves the zeroed last byte as the terminator.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first so that only IFF_UP is added and the rest are kept.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags |= IFF_UP;
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // close may change errno, so the ioctl's errno is kept for the message.
  const int saved_errno = errno;
  close(fd);
  if (!up) {
    errno = saved_errno;
    fail_with_errno("bringing lo up");
  }
}

}  // namespace test_support
