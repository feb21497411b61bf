/*
 * Runs each WsClient call synchronously: it starts one Beast asynchronous operation on a private
 * io_context, then pumps that context until the operation's handler sets a local done flag or the
 * deadline passes. Connection holds the io_context, the WebSocket stream over a tcp_stream, and
 * the handshake response that connect fills and handshake_response reads. Handlers capture the
 * caller's locals by reference, so complete always waits for the handler before returning, even
 * after a timeout. connect must succeed before sends, reads or close, while write_raw bypasses
 * both the framing and the deadline.
 */
#include "tests/server/ws_client.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/option.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace test_support {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

struct WsClient::Connection {
  // ws is built from ioc, which works only because ioc is declared before ws and members are
  // constructed in declaration order.
  Connection() : ws(ioc) {}

  // Runs the client's own event loop until done is set by the started operation's handler.
  // At the deadline it closes the connection, which aborts the operation, and returns false.
  bool complete(const bool& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // An earlier run that ran out of work leaves the context stopped, and without restart every
    // run call would return at once.
    ioc.restart();
    // run_one_until returns 0 once the deadline passes or no work remains, and either ends the
    // loop.
    while (!done && ioc.run_one_until(until) != 0) {
    }
    if (done) return true;
    // Closing the socket makes the pending operation complete with an error.
    beast::get_lowest_layer(ws).close();
    ioc.restart();
    // This loop drains that completion, so the handler writes the caller's stack locals before
    // they go out of scope.
    while (!done && ioc.run_one() != 0) {
    }
    return false;
  }

  boost::system::error_code send(std::string_view bytes, bool text,
                                 std::chrono::milliseconds deadline) {
    // Sets the opcode of the next message only, so text and binary sends can alternate on one
    // stream.
    ws.text(text);
    boost::system::error_code result;
    bool done = false;
    // The buffer refers to the caller's bytes without copying them, which holds because complete
    // waits for the write to finish.
    ws.async_write(boost::asio::buffer(bytes.data(), bytes.size()),
                   [&](boost::system::error_code ec, std::size_t) {
                     result = ec;
                     done = true;
                   });
    if (!complete(done, deadline)) return beast::error::timeout;
    return result;
  }

  boost::asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws;
  websocket::response_type response;
};

WsClient::WsClient() : connection(std::make_unique<Connection>()) {}

WsClient::~WsClient() = default;

boost::system::error_code WsClient::connect(const std::string& address, unsigned short port,
                                            bool with_deflate, std::chrono::milliseconds deadline) {
  auto& ws = connection->ws;
  // The deflate offer must be set before the handshake that negotiates it.
  if (with_deflate) {
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    ws.set_option(deflate);
  }
  // make_address throws on a string it cannot parse, rather than returning an error code.
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  boost::system::error_code result;
  bool done = false;
  // The handshake is chained inside the connect handler, so one done flag and one deadline cover
  // both steps, and a connect error skips the handshake.
  beast::get_lowest_layer(ws).async_connect(endpoint, [&](boost::system::error_code ec) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    ws.async_handshake(connection->response, address + ":" + std::to_string(port), "/",
                       [&](boost::system::error_code handshake_ec) {
                         result = handshake_ec;
                         done = true;
                       });
  });
  if (!connection->complete(done, deadline)) return beast::error::timeout;
  return result;
}

HttpResponse WsClient::handshake_response() const {
  return HttpResponse::from(connection->response);
}

boost::system::error_code WsClient::send_text(std::string_view text,
                                              std::chrono::milliseconds deadline) {
  return connection->send(text, true, deadline);
}

boost::system::error_code WsClient::send_binary(std::string_view bytes,
                                                std::chrono::milliseconds deadline) {
  return connection->send(bytes, false, deadline);
}

WsMessage WsClient::read(std::chrono::milliseconds deadline) {
  auto& ws = connection->ws;
  WsMessage message;
  // The buffer is local, so its bytes are copied into message.data before it goes away.
  beast::flat_buffer buffer;
  bool done = false;
  ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
    message.error = ec;
    done = true;
  });
  // A timeout replaces whatever error the aborted read reported.
  if (!connection->complete(done, deadline)) message.error = beast::error::timeout;
  if (!message.error) {
    message.text = ws.got_text();
    message.data = beast::buffers_to_string(buffer.data());
  }
  return message;
}

boost::system::error_code WsClient::close(std::chrono::milliseconds deadline) {
  boost::system::error_code result;
  bool done = false;
  connection->ws.async_close(websocket::close_code::normal, [&](boost::system::error_code ec) {
    result = ec;
    done = true;
  });
  if (!connection->complete(done, deadline)) return beast::error::timeout;
  return result;
}

void WsClient::write_raw(std::string_view bytes) {
  // Writes synchronously outside the io_context loop, so no deadline applies and a failure throws.
  boost::asio::write(beast::get_lowest_layer(connection->ws).socket(),
                     boost::asio::buffer(bytes.data(), bytes.size()));
}

}  // namespace test_support
