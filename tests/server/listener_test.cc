#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/fake_facades.h"
#include "tests/server/server_fixture.h"
#include "tests/server/ws_client.h"
#include "tests/support/param_name.h"

namespace {

using boost::asio::ip::tcp;
using test_support::NetworkTest;
using test_support::ServerTest;
using test_support::WsClient;

const tcp::endpoint control_endpoint(boost::asio::ip::make_address("127.0.0.1"), 9999);

// What a command prints on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[256];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  pclose(pipe);
  return out;
}

class OtherAddressTest : public ServerTest, public testing::WithParamInterface<const char*> {};

TEST_P(OtherAddressTest, IsRefused) {
  WsClient client;
  EXPECT_EQ(client.connect(GetParam()), boost::asio::error::connection_refused);
  EXPECT_EQ(stderr_capture.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Addresses, OtherAddressTest,
                         testing::Values("::1", "127.0.0.2", "127.0.1.1"),
                         [](const auto& info) { return test_support::param_name(info.param); });

TEST_F(ServerTest, ListensOnlyOnIpv4LoopbackWithTheLargestBacklog) {
  int somaxconn = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  ASSERT_GT(somaxconn, 0);
  const int expected_backlog = std::min(somaxconn, SOMAXCONN);

  // ss lists one listening socket per line: state, queue length, backlog, local address, peer.
  std::istringstream listening(output_of("ss -Hltn"));
  std::string state, queued, backlog, local, peer, more;
  listening >> state >> queued >> backlog >> local >> peer;
  EXPECT_EQ(local, "127.0.0.1:9999");
  EXPECT_EQ(backlog, std::to_string(expected_backlog));
  EXPECT_FALSE(listening >> more) << "a second listening socket: " << more;
}

TEST_F(NetworkTest, ReuseAddressLetsItBindBesideAnotherBoundSocket) {
  boost::asio::io_context ioc;
  tcp::acceptor other(ioc, control_endpoint.protocol());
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
  tcp::acceptor taken(ioc, control_endpoint);

  start_server();
  EXPECT_EQ(stderr_capture.text(), "bind: Address already in use\n");

  // A pending accept would keep the event loop running; without one, run returns.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([returned] {
    api_server->run();
    *returned = true;
  }).detach();
  ASSERT_TRUE(test_support::eventually([&] { return returned->load(); }));
  server_threads.at(0).join();
  EXPECT_EQ(stderr_capture.text(), "bind: Address already in use\n");
}

}  // namespace
