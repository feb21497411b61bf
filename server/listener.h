#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>

class ApiServer;

// Owns the listening socket of the control interface and turns every accepted connection into
// a session on a strand of its own. Owned only by the handler of its pending operation: the
// accept, or the pause before the next accept after a failed one.
class listener : public std::enable_shared_from_this<listener> {
 public:
  // Opens, configures, binds and listens; a failing step is reported on standard error and
  // ends the set-up.
  listener(boost::asio::io_context& ioc, ApiServer* server,
           boost::asio::ip::tcp::endpoint endpoint);

  // Starts accepting, unless the set-up failed: an accept on a socket that does not listen
  // fails at once, and accepting again after every failure would never end.
  void run();

 private:
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void on_accept_delay(boost::system::error_code ec);

  ApiServer* server;
  boost::asio::io_context& ioc;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer accept_timer;
  // The pause before the next accept; zero until an accept fails, and again once one succeeds.
  std::chrono::milliseconds accept_delay{0};
  bool listening = false;
};
