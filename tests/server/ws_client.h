#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "tests/server/http_response.h"

namespace test_support {

// One message read by WsClient, or the error that ended the read.
struct WsMessage {
  boost::system::error_code error;
  bool text = false;
  std::string data;
};

// A synchronous WebSocket client for talking to the control server in tests. Every call waits
// at most its deadline; an operation that misses it fails with boost::beast::error::timeout
// and closes the connection. The WebSocket library stays in the source file, so that the tests
// that use the client do not compile it.
class WsClient {
 public:
  static constexpr std::chrono::milliseconds default_deadline{10000};

  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // TCP connection and WebSocket handshake; with_deflate offers per-message compression.
  boost::system::error_code connect(const std::string& address = "127.0.0.1",
                                    unsigned short port = 9999, bool with_deflate = false,
                                    std::chrono::milliseconds deadline = default_deadline);
  // The server's handshake response, once connect has succeeded.
  HttpResponse handshake_response() const;

  boost::system::error_code send_text(std::string_view text,
                                      std::chrono::milliseconds deadline = default_deadline);
  boost::system::error_code send_binary(std::string_view bytes,
                                        std::chrono::milliseconds deadline = default_deadline);
  WsMessage read(std::chrono::milliseconds deadline = default_deadline);
  // Sends a close frame and waits for the server's, then for the end of the connection.
  boost::system::error_code close(std::chrono::milliseconds deadline = default_deadline);

  // Writes bytes as they are onto the TCP connection under the WebSocket stream, for tests that
  // send what a WebSocket client would not; throws boost::system::system_error on failure.
  void write_raw(std::string_view bytes);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection;
};

}  // namespace test_support
