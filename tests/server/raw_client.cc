/*
 * Builds the low-level traffic that tests send to the control port. One part is an HTTP exchange,
 * driven step by step on an io_context of its own. The other is a WebSocket client frame, masked
 * and assembled by hand.
 */
#include "tests/server/raw_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>

namespace test_support {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

HttpResponse http_exchange(const std::string& request) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  // The deadline is set once, so connect, write and read share a single 10-second budget.
  stream.expires_after(std::chrono::seconds(10));
  boost::system::error_code ec;
  // step runs one asynchronous operation to completion before the next starts. restart is needed
  // because run leaves the context stopped once it runs out of work. After any error, the
  // remaining steps are skipped.
  const auto step = [&](auto start) {
    if (ec) return;
    start();
    ioc.restart();
    ioc.run();
  };
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  step([&] {
    stream.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9999),
                         [&](boost::system::error_code e) { ec = e; });
  });
  step([&] {
    boost::asio::async_write(stream, boost::asio::buffer(request),
                             [&](boost::system::error_code e, std::size_t) { ec = e; });
  });
  step([&] {
    http::async_read(stream, buffer, response,
                     [&](boost::system::error_code e, std::size_t) { ec = e; });
  });
  // On failure the test is marked failed, and a response built from whatever was parsed is still
  // returned.
  EXPECT_FALSE(ec) << ec.message();
  return HttpResponse::from(response);
}

std::string client_frame(bool fin, std::uint8_t opcode, const std::string& payload) {
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  // The high bit marks the frame as masked, and the low seven bits hold the length. A 13-byte
  // payload, for example, gives 0x8D.
  frame += static_cast<char>(0x80 | payload.size());
  frame.append(mask, 4);
  // Each payload byte is XORed with mask byte i mod 4, as RFC 6455 requires of every client frame.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += payload[i] ^ mask[i % 4];
  return frame;
}

}  // namespace test_support
