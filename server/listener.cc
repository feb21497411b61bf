#include "server/listener.h"

#include <algorithm>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <utility>

#include "server/fail.h"
#include "server/session.h"

namespace {

// A failed accept usually fails again at once (out of descriptors, say, while the pending
// connection stays queued): accepting again without a pause would spin and flood the console.
constexpr std::chrono::milliseconds first_accept_delay{5};
constexpr std::chrono::milliseconds max_accept_delay{1000};

}  // namespace

listener::listener(boost::asio::io_context& ioc, ApiServer* server,
                   boost::asio::ip::tcp::endpoint endpoint)
    : server(server), ioc(ioc), acceptor(ioc), accept_timer(ioc) {
  boost::system::error_code ec;

  acceptor.open(endpoint.protocol(), ec);
  if (ec) {
    fail(ec, "open");
    return;
  }

  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) {
    fail(ec, "set_option");
    return;
  }

  acceptor.bind(endpoint, ec);
  if (ec) {
    fail(ec, "bind");
    return;
  }

  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    fail(ec, "listen");
    return;
  }

  listening = true;
}

void listener::run() {
  if (listening) do_accept();
}

void listener::do_accept() {
  acceptor.async_accept(boost::asio::make_strand(ioc),
                        boost::beast::bind_front_handler(&listener::on_accept, shared_from_this()));
}

void listener::on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
  if (ec) {
    fail(ec, "accept");
    accept_delay = accept_delay == std::chrono::milliseconds::zero()
                       ? first_accept_delay
                       : std::min(accept_delay * 2, max_accept_delay);
    accept_timer.expires_after(accept_delay);
    accept_timer.async_wait(
        boost::beast::bind_front_handler(&listener::on_accept_delay, shared_from_this()));
    return;
  }
  accept_delay = std::chrono::milliseconds::zero();
  std::make_shared<session>(server, std::move(socket))->run();
  do_accept();
}

// Nothing cancels the timer, so the wait always ends by expiring.
void listener::on_accept_delay(boost::system::error_code) { do_accept(); }
