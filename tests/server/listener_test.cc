#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/accept_pauses.h"
#include "tests/server/fake_facades.h"
#include "tests/server/server_fixture.h"
#include "tests/server/ws_client.h"
#include "tests/support/param_name.h"

namespace {

using boost::asio::ip::tcp;
using test_support::NetworkTest;
using test_support::ServerTest;
using test_support::WsClient;

// Ports are compared against this endpoint, and competing sockets are bound to it.
const tcp::endpoint control_endpoint(boost::asio::ip::make_address("127.0.0.1"), 9999);

// What a command prints on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  // popen runs the command through the shell; if it cannot start, the empty string is returned and
  // the caller's expectations see no output.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[256];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  // pclose waits for the command to exit, so all of its output has been read.
  pclose(pipe);
  return out;
}

// The descriptor of this process's socket that listens on the control port; -1 if none.
int control_listening_socket() {
  // Descriptors 0 to 2 are the standard streams, so the scan starts at 3. A listening socket
  // numbered 1024 or higher would not be found.
  for (int fd = 3; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t listening_size = sizeof listening;
    sockaddr_in address{};
    socklen_t address_size = sizeof address;
    // Closed descriptors and non-sockets fail getsockopt and are skipped. SO_ACCEPTCONN is nonzero
    // only while a socket listens, and the AF_INET check makes the sockaddr_in port field
    // meaningful.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_size) == 0 &&
        listening != 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == control_endpoint.port()) {
      return fd;
    }
  }
  return -1;
}

// A listening socket shut down for reading stops listening but keeps its address: every
// accept on it fails at once until it listens again.
TEST_F(ServerTest, FailingAcceptsPauseBetweenRetriesAndThePauseEndsWithAnAccept) {
  using namespace std::chrono_literals;
  const int fd = control_listening_socket();
  ASSERT_GE(fd, 0);

  const auto failing_since = std::chrono::steady_clock::now();
  // From here every accept on the server's socket fails at once, and each failure writes an
  // "accept: " line.
  ASSERT_EQ(shutdown(fd, SHUT_RD), 0);
  ASSERT_TRUE(stderr_capture.wait_for("accept: Invalid argument\n")) << stderr_capture.text();
  // Waiting a whole second from the first failure gives the pauses between retries time to grow.
  std::this_thread::sleep_until(failing_since + 1s);
  const int failures = test_support::count_lines_beginning(stderr_capture.text(), "accept: ");
  const auto failing_for = std::chrono::steady_clock::now() - failing_since;
  // most_failed_accepts gives the most failures that growing pauses allow in the time measured;
  // retrying without pauses would produce far more lines.
  EXPECT_LE(failures, test_support::most_failed_accepts(failing_for))
      << "failing for " << std::chrono::duration<double>(failing_for).count() << " s";

  // Listening again on the same descriptor restores accepting on the same address, so the client's
  // full round trip shows the listener came back after its pause.
  ASSERT_EQ(listen(fd, SOMAXCONN), 0);
  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsinks"));
  EXPECT_EQ(client.read().data, test_support::fake_sinks_listing);

  // The accept has ended the pauses: failing again, the listener starts over from 5 ms, so
  // five failures take some 75 ms rather than four seconds and more.
  const int before = test_support::count_lines_beginning(stderr_capture.text(), "accept: ");
  // The count is taken relative to before, so the failures of the first round are not counted
  // again.
  ASSERT_EQ(shutdown(fd, SHUT_RD), 0);
  EXPECT_TRUE(test_support::eventually(
      [&] {
        return test_support::count_lines_beginning(stderr_capture.text(), "accept: ") >= before + 5;
      },
      2s))
      << stderr_capture.text();
}

// The parameter is an address text, so the one test body runs once for each address listed.
class OtherAddressTest : public ServerTest, public testing::WithParamInterface<const char*> {};

TEST_P(OtherAddressTest, IsRefused) {
  WsClient client;
  EXPECT_EQ(client.connect(GetParam()), boost::asio::error::connection_refused);
  EXPECT_EQ(stderr_capture.text(), "");
}

// Test names come from param_name because addresses hold dots and colons, which gtest does not
// accept in names.
INSTANTIATE_TEST_SUITE_P(Addresses, OtherAddressTest,
                         testing::Values("::1", "127.0.0.2", "127.0.1.1"),
                         [](const auto& info) { return test_support::param_name(info.param); });

TEST_F(ServerTest, ListensOnlyOnIpv4LoopbackWithTheLargestBacklog) {
  int somaxconn = 0;
  // The kernel caps a listen backlog at net.core.somaxconn, and ss reports the capped value. For
  // example, with somaxconn at 128 and SOMAXCONN at 4096, the expected backlog is 128.
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  ASSERT_GT(somaxconn, 0);
  const int expected_backlog = std::min(somaxconn, SOMAXCONN);

  // ss lists one listening socket per line: state, queue length, backlog, local address, peer.
  std::istringstream listening(output_of("ss -Hltn"));
  std::string state, queued, backlog, local, peer, more;
  // -H drops the header, -l keeps listening sockets, -t keeps TCP and -n keeps numbers. For a
  // listening socket, the third column holds the backlog.
  listening >> state >> queued >> backlog >> local >> peer;
  EXPECT_EQ(local, "127.0.0.1:9999");
  EXPECT_EQ(backlog, std::to_string(expected_backlog));
  // Any word left after the first line means a second listening socket exists.
  EXPECT_FALSE(listening >> more) << "a second listening socket: " << more;
}

TEST_F(NetworkTest, ReuseAddressLetsItBindBesideAnotherBoundSocket) {
  boost::asio::io_context ioc;
  tcp::acceptor other(ioc, control_endpoint.protocol());
  // Linux lets two sockets bind one address and port only when both set SO_REUSEADDR and neither
  // listens. A bind by the server without a report therefore shows that it sets the option too.
  other.set_option(boost::asio::socket_base::reuse_address(true));
  other.bind(control_endpoint);

  start_server();
  EXPECT_EQ(stderr_capture.text(), "");
  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_FALSE(client.send_text("getsinks"));
  EXPECT_EQ(client.read().data, test_support::fake_sinks_listing);
}

TEST_F(NetworkTest, PortInUseGivesOneBindLineAndLeavesTheLoopWithoutWork) {
  boost::asio::io_context ioc;
  // Built from an endpoint, the asio acceptor opens, binds and listens. Because this socket
  // listens, the server's bind fails even with SO_REUSEADDR.
  tcp::acceptor taken(ioc, control_endpoint);

  start_server();
  EXPECT_EQ(stderr_capture.text(), "bind: Address already in use\n");

  // A pending accept would keep the event loop running; without one, run returns.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  // run goes on a detached thread so that a run that never returns cannot hang the test. The
  // shared flag outlives the test in that case.
  std::thread([returned] {
    api_server->run();
    *returned = true;
  }).detach();
  ASSERT_TRUE(test_support::eventually([&] { return returned->load(); }));
  // Joining the fixture's first server thread shows that its loop ran out of work as well.
  server_threads.at(0).join();
  // The standard error is unchanged, so no accept was attempted after the failed bind.
  EXPECT_EQ(stderr_capture.text(), "bind: Address already in use\n");
}

}  // namespace
