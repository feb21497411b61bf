#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <string>

#include "tests/program/program_fixture.h"
#include "tests/server/ws_client.h"
#include "tests/support/stderr_capture.h"

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using test_support::ProgramTest;
using test_support::WsClient;

const test_support::ProgramProcess::Environment quiet_studio = {
    {"NDI_SIM_SOURCES", ""},
    {"DECKLINK_SIM_DEVICES", "Card A|PAL"},
};

const tcp::endpoint control_endpoint(boost::asio::ip::make_address("127.0.0.1"), 9999);

// Sends a plain HTTP request and reads the response, within a deadline.
http::response<http::string_body> http_exchange(const std::string& request) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(10));
  boost::system::error_code ec;
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  stream.async_connect(control_endpoint, [&](boost::system::error_code connected) {
    ec = connected;
    if (ec) return;
    boost::asio::async_write(
        stream, boost::asio::buffer(request), [&](boost::system::error_code written, std::size_t) {
          ec = written;
          if (ec) return;
          http::async_read(stream, buffer, response,
                           [&](boost::system::error_code read, std::size_t) { ec = read; });
        });
  });
  ioc.run();
  EXPECT_FALSE(ec) << ec.message();
  return response;
}

// The first bytes of a masked text frame that announces `payload` whole.
std::string partial_text_frame(const std::string& payload, std::size_t sent) {
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | payload.size())};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += payload[i] ^ mask[i % 4];
  return frame.substr(0, 6 + sent);
}

TEST_F(ProgramTest, PlainHttpRequestGetsBadRequestWithTheServerFieldAndOneAcceptLine) {
  ASSERT_TRUE(start_ready(quiet_studio));
  const std::string console = program->err();

  const auto response = http_exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(response.result(), http::status::bad_request);
  EXPECT_EQ(response[http::field::server], "Boost.Beast/322 websocket-server-async");
  ASSERT_FALSE(response.body().empty());
  ASSERT_TRUE(program->wait_for_err("accept: "));
  EXPECT_EQ(program->err(), console + "accept: " + response.body() + "\n");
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
  EXPECT_EQ(program->err(), console + "getsinks\naccept: " + refused.body() + "\n");
}

TEST_F(ProgramTest, DroppedConnectionLeavesOneReadLineAndItsPartMessageReachesNothing) {
  ASSERT_TRUE(start_ready(quiet_studio));
  const std::string console = program->err();

  {
    WsClient dropping;
    ASSERT_FALSE(dropping.connect());
    boost::asio::write(dropping.socket(),
                       boost::asio::buffer(partial_text_frame("setsink\tPAL\tCard A", 8)));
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
