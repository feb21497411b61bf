#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <string>

#include "tests/program/program_fixture.h"
#include "tests/server/raw_client.h"
#include "tests/server/ws_client.h"
#include "tests/support/stderr_capture.h"

namespace {

using test_support::client_frame;
using test_support::http_exchange;
using test_support::ProgramTest;
using test_support::WsClient;

const test_support::ProgramProcess::Environment quiet_studio = {
    {"NDI_SIM_SOURCES", ""},
    {"DECKLINK_SIM_DEVICES", "Card A|PAL"},
};

TEST_F(ProgramTest, PlainHttpRequestGetsBadRequestWithTheServerFieldAndOneAcceptLine) {
  ASSERT_TRUE(start_ready(quiet_studio));
  const std::string console = program->err();

  const auto response = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(response.status, 400u);
  EXPECT_EQ(response.field("Server"), "Boost.Beast/322 websocket-server-async");
  ASSERT_FALSE(response.body.empty());
  ASSERT_TRUE(program->wait_for_err("accept: "));
  EXPECT_EQ(program->err(), console + "accept: " + response.body + "\n");
}

TEST_F(ProgramTest, CleanCloseLeavesNoLine) {
  ASSERT_TRUE(start_ready(quiet_studio));
  const std::string console = program->err();

  WsClient closing;
  ASSERT_FALSE(closing.connect());
  ASSERT_FALSE(closing.send_text("getsinks"));
  ASSERT_FALSE(closing.read().error);
  ASSERT_FALSE(closing.close());

  // A later connection's refusal marks a point after the closed session has ended.
  const auto refused = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(program->wait_for_err("accept: "));
  EXPECT_EQ(program->err(), console + "getsinks\naccept: " + refused.body + "\n");
}

TEST_F(ProgramTest, DroppedConnectionLeavesOneReadLineAndItsPartMessageReachesNothing) {
  ASSERT_TRUE(start_ready(quiet_studio));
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
  EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
}

class OtherAddressTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(OtherAddressTest, IsRefused) {
  ASSERT_TRUE(start_ready(quiet_studio));
  WsClient client;
  EXPECT_EQ(client.connect(GetParam()), boost::asio::error::connection_refused);
}

INSTANTIATE_TEST_SUITE_P(Addresses, OtherAddressTest, testing::Values("::1", "127.0.0.2"));

}  // namespace
