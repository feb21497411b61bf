/*
 * Runs the program with no NDI sources and one simulated card and checks what connections add to
 * its console (standard error). Each test saves the console once the program is ready, then
 * compares only what comes after. A plain HTTP request is answered 400 and logged as one "accept:
 * " line. A clean WebSocket close adds nothing, and a dropped connection adds one "read: " line.
 * Failing accepts pause while descriptors are short and resume afterwards, and other local
 * addresses are refused.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/program_fixture.h"
#include "tests/server/accept_pauses.h"
#include "tests/server/raw_client.h"
#include "tests/server/ws_client.h"
#include "tests/support/param_name.h"
#include "tests/support/stderr_capture.h"

namespace {

using test_support::client_frame;
using test_support::http_exchange;
using test_support::ProgramProcess;
using test_support::ProgramTest;
using test_support::WsClient;

const test_support::ProgramProcess::Environment one_card_studio = {
    {"NDI_SIM_SOURCES", ""},
    {"DECKLINK_SIM_DEVICES", "Card A|PAL"},
};

TEST_F(ProgramTest, PlainHttpRequestGetsBadRequestWithTheServerFieldAndOneAcceptLine) {
  ASSERT_TRUE(start_ready(one_card_studio));
  // The console up to now, so each expectation below covers exactly what the connection added.
  const std::string console = program->err();

  const auto response = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(response.status, 400u);
  EXPECT_EQ(response.field("Server"), "Boost.Beast/322 websocket-server-async");
  ASSERT_FALSE(response.body.empty());
  ASSERT_TRUE(program->wait_for_err("accept: "));
  // The line holds exactly the body the client received, once, with nothing before or after it.
  EXPECT_EQ(program->err(), console + "accept: " + response.body + "\n");
}

TEST_F(ProgramTest, CleanCloseLeavesNoLine) {
  ASSERT_TRUE(start_ready(one_card_studio));
  const std::string console = program->err();

  WsClient closing;
  ASSERT_FALSE(closing.connect());
  ASSERT_FALSE(closing.send_text("getsinks"));
  ASSERT_FALSE(closing.read().error);
  ASSERT_FALSE(closing.close());

  // A later connection's refusal marks a point after the closed session has ended.
  const auto refused = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(program->wait_for_err("accept: "));
  // The command shows as its own line and the close adds none, because the refusal's line comes
  // straight after it.
  EXPECT_EQ(program->err(), console + "getsinks\naccept: " + refused.body + "\n");
}

TEST_F(ProgramTest, DroppedConnectionLeavesOneReadLineAndItsPartMessageReachesNothing) {
  ASSERT_TRUE(start_ready(one_card_studio));
  const std::string console = program->err();

  {
    WsClient dropping;
    ASSERT_FALSE(dropping.connect());
    // The header announces the whole message; 8 of its bytes follow.
    const std::string frame = client_frame(true, 0x1, "setsink\tPAL\tCard A").substr(0, 6 + 8);
    dropping.write_raw(frame);
  }
  ASSERT_TRUE(test_support::eventually(
      [&] { return program->err().size() > console.size() && program->err().ends_with("\n"); }));
  const std::string added = program->err().substr(console.size());
  EXPECT_TRUE(added.starts_with("read: ")) << added;
  // The only newline is the last character, so exactly one line was added.
  EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
}

// With 64 descriptors the program runs out after some 56 sessions; from then on every accept
// fails until a session ends. Accepting again at once would spin and fill the console.
TEST_F(ProgramTest, AcceptsOutOfDescriptorsPauseWhileSessionsGoOnAndResumeOnceTheyEnd) {
  if (test_support::program_needs_free_descriptors) {
    GTEST_SKIP() << "UBSan's vptr check fails in a program without free descriptors";
  }
  using namespace std::chrono_literals;
  // Caps the program at 64 open descriptors, so the 96 connections below cannot all be accepted.
  start(one_card_studio, ProgramProcess::Output::separate, {.descriptors = 64});
  ASSERT_TRUE(program->wait_for_out("Ready\n")) << program->err();
  WsClient existing;
  ASSERT_FALSE(existing.connect());

  const auto held_since = std::chrono::steady_clock::now();
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> held;
  for (int i = 0; i < 96; ++i) {
    held.emplace_back(ioc).connect({boost::asio::ip::make_address("127.0.0.1"), 9999});
  }
  // The first failed accept; the limit is now reached.
  ASSERT_TRUE(program->wait_for_err("accept: Too many open files\n")) << program->err();
  ASSERT_FALSE(existing.send_text("getsources"));
  // The session opened before the limit still gets its empty reply while accepts fail.
  EXPECT_EQ(existing.read().data, "");
  // Holds for 3 s from the first connection, so the line count covers a known span.
  std::this_thread::sleep_until(held_since + 3s);
  const int accept_lines = test_support::count_lines_beginning(program->err(), "accept: ");
  const auto held_for = std::chrono::steady_clock::now() - held_since;
  // Too many lines within the span would mean accepts were retried at once instead of pausing.
  EXPECT_LE(accept_lines, test_support::most_failed_accepts(held_for))
      << "held for " << std::chrono::duration<double>(held_for).count() << " s";
  EXPECT_GE(accept_lines, 1);

  // Closing the client sockets ends the program's sessions on them, so a new connection must be
  // served again.
  held.clear();
  WsClient next;
  ASSERT_FALSE(next.connect());
  ASSERT_FALSE(next.send_text("getsources"));
  EXPECT_EQ(next.read().data, "");
}

class OtherAddressTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(OtherAddressTest, IsRefused) {
  ASSERT_TRUE(start_ready(one_card_studio));
  WsClient client;
  EXPECT_EQ(client.connect(GetParam()), boost::asio::error::connection_refused);
}

INSTANTIATE_TEST_SUITE_P(Addresses, OtherAddressTest, testing::Values("::1", "127.0.0.2"),
                         [](const auto& info) { return test_support::param_name(info.param); });

}  // namespace
