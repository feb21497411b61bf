#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <string>
#include <string_view>

namespace test_support {

// One message read by WsClient, or the error that ended the read.
struct WsMessage {
  boost::system::error_code error;
  bool text = false;
  std::string data;
};

// A synchronous WebSocket client for talking to the control server in tests. Every call waits
// at most its deadline; an operation that misses it fails with boost::beast::error::timeout
// and closes the connection.
class WsClient {
 public:
  static constexpr std::chrono::milliseconds default_deadline{10000};

  WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // TCP connection and WebSocket handshake; with_deflate offers per-message compression.
  boost::system::error_code connect(const std::string& address = "127.0.0.1",
                                    unsigned short port = 9999, bool with_deflate = false,
                                    std::chrono::milliseconds deadline = default_deadline);
  // The server's handshake response, once connect has succeeded.
  const boost::beast::websocket::response_type& handshake_response() const;

  boost::system::error_code send_text(std::string_view text,
                                      std::chrono::milliseconds deadline = default_deadline);
  boost::system::error_code send_binary(std::string_view bytes,
                                        std::chrono::milliseconds deadline = default_deadline);
  WsMessage read(std::chrono::milliseconds deadline = default_deadline);
  // Sends a close frame and waits for the server's, then for the end of the connection.
  boost::system::error_code close(std::chrono::milliseconds deadline = default_deadline);

  // The TCP connection under the WebSocket stream, for tests that write raw bytes or drop it.
  boost::asio::ip::tcp::socket& socket();

 private:
  boost::system::error_code send(std::string_view bytes, bool text,
                                 std::chrono::milliseconds deadline);
  // Runs the client's own event loop until done is set by the started operation's handler.
  // At the deadline it closes the connection, which aborts the operation, and returns false.
  bool complete(const bool& done, std::chrono::milliseconds deadline);

  boost::asio::io_context ioc;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  boost::beast::websocket::response_type response;
};

}  // namespace test_support
