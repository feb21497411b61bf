#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

class ApiServer;

// One client connection of the control interface: the WebSocket handshake, then read one
// message, answer it with one text message, and only then read the next. Owned only by the
// handler of its one pending operation; every handler runs on the connection's strand.
class session : public std::enable_shared_from_this<session> {
 public:
  // The socket's executor must be the connection's own strand.
  session(ApiServer* server, boost::asio::ip::tcp::socket&& socket);

  // Hands the start of the session to its strand.
  void run();

 private:
  void on_run();
  void on_accept(boost::system::error_code ec);
  void do_read();
  void on_read(boost::system::error_code ec, std::size_t bytes_transferred);
  void handle_binary(std::ostream& os);
  void on_write(boost::system::error_code ec, std::size_t bytes_transferred);

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  boost::beast::flat_buffer buffer;
  boost::asio::streambuf reply;
  ApiServer* server;
  std::string ok_reply = "ok";

  // Lets tests read the stream's settings back on the session's strand.
  friend class SessionInspector;
};
