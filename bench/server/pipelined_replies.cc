// How long the control server takes to answer messages that arrive together: 1, 2 and 3
// messages sent in one write, each round timed from the write to the last reply. Starts the
// program in a network namespace of its own (needs root) and prints the median and 90th
// percentile for each count.
//
// Usage: pipelined_replies [SDI_BRIDGE]    (default: the release build's program)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/private_network.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Each count runs until one of these is reached; a held reply costs about 40 ms, so the time
// bound is the one that ends the slow runs.
constexpr auto time_per_count = std::chrono::seconds(3);
constexpr std::size_t max_rounds = 5000;
constexpr int io_timeout_seconds = 5;
// Cheap and deterministic: no stand-in is asked.
constexpr std::string_view command = "bench";
constexpr std::string_view expected_reply = "unrecognized command";

[[noreturn]] void fail_with_errno(const std::string& step) {
  throw std::runtime_error(step + ": " + std::strerror(errno));
}

// Owns one open descriptor, if any.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  int get() const { return fd; }

 private:
  int fd;
};

// The program with no sources and no cards, so that nothing else runs beside the server.
// Destroying the object kills it.
class Program {
 public:
  explicit Program(std::string path) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail_with_errno("pipe2");
    out = Descriptor(ends[0]);
    const Descriptor out_write_end(ends[1]);

    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    entries.emplace_back("NDI_SIM_SOURCES=");
    entries.emplace_back("DECKLINK_SIM_DEVICES=");
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {path.data(), nullptr};
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
      throw std::runtime_error("cannot start " + path + ": " + std::strerror(result));
  }

  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void wait_for_ready() const {
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (text.find("Ready\n") == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd readable{out.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("the program did not print Ready");
      }
      char chunk[256];
      const ssize_t n = read(out.get(), chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the program ended before Ready");
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  Descriptor out;
  pid_t pid = -1;
};

// A WebSocket client on a plain socket, so that several frames go out in one write.
class Client {
 public:
  Client() : socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (socket_fd.get() < 0) fail_with_errno("socket");
    const timeval timeout{io_timeout_seconds, 0};
    setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(9999);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      fail_with_errno("connect");
    }
    write_all(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:9999\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string response;
    while (!response.ends_with("\r\n\r\n")) {
      char byte;
      read_exact(&byte, 1);
      response += byte;
    }
    if (!response.starts_with("HTTP/1.1 101")) {
      throw std::runtime_error("handshake refused: " + response);
    }
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(socket_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) fail_with_errno("send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string read_message() {
    unsigned char header[2];
    read_exact(header, sizeof header);
    std::uint64_t length = header[1] & 0x7f;
    if (length >= 126) {
      unsigned char extended[8];
      const std::size_t size = length == 126 ? 2 : 8;
      read_exact(extended, size);
      length = 0;
      for (std::size_t i = 0; i < size; ++i) length = length << 8 | extended[i];
    }
    std::string payload(length, '\0');
    read_exact(payload.data(), payload.size());
    return payload;
  }

 private:
  void read_exact(void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = recv(socket_fd.get(), at, size, 0);
      if (n == 0) throw std::runtime_error("the server closed the connection");
      if (n < 0) fail_with_errno("recv");
      at += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  Descriptor socket_fd;
};

// One masked client text frame with a payload shorter than 126 bytes.
std::string client_frame(std::string_view text) {
  constexpr char mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame = {'\x81', static_cast<char>(0x80 | text.size())};
  frame.append(mask, sizeof mask);
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  return frame;
}

void measure(Client& client, int messages) {
  std::string batch;
  for (int i = 0; i < messages; ++i) batch += client_frame(command);

  std::vector<double> milliseconds;
  const auto end = Clock::now() + time_per_count;
  while (Clock::now() < end && milliseconds.size() < max_rounds) {
    const auto start = Clock::now();
    client.write_all(batch);
    for (int i = 0; i < messages; ++i) {
      if (client.read_message() != expected_reply) throw std::runtime_error("unexpected reply");
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  std::sort(milliseconds.begin(), milliseconds.end());
  const std::size_t n = milliseconds.size();
  std::printf("%d message%s per write: median %.2f ms, p90 %.2f ms (%zu rounds)\n", messages,
              messages == 1 ? "" : "s", milliseconds[n / 2], milliseconds[(n * 9 + 9) / 10 - 1], n);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    test_support::enter_private_network();
    Program program(argc > 1 ? argv[1] : SDI_BRIDGE_PATH);
    program.wait_for_ready();
    Client client;
    for (int messages = 1; messages <= 3; ++messages) measure(client, messages);
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << '\n';
    return 1;
  }
  return 0;
}
