#include "server/session.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/compare.hpp>
#include <boost/algorithm/string/find_iterator.hpp>
#include <boost/algorithm/string/finder.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "output/channel_map.h"
#include "output/video_sink.h"
#include "server/api_server.h"
#include "server/fail.h"
#include "server/print_buffer.h"
#include "source/video_source.h"

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

// The Server field of every handshake response, the HTTP 400 answer included. A fixed text,
// whatever version of the WebSocket library the program is built with.
void server_header_decorator(websocket::response_type& res) {
  res.set(beast::http::field::server, "Boost.Beast/322 websocket-server-async");
}

// Reads a channel field by std::stoi's rule (base 10, 32-bit range). The failure texts are
// part of the protocol's replies, so they must not depend on the standard library's wording.
int read_channel_number(const std::string& field) {
  try {
    return std::stoi(field);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
}

}  // namespace

session::session(ApiServer* server, boost::asio::ip::tcp::socket&& socket)
    : ws(std::move(socket)), server(server) {}

void session::run() {
  boost::asio::dispatch(ws.get_executor(),
                        beast::bind_front_handler(&session::on_run, shared_from_this()));
}

void session::on_run() {
  // Replies are small, and pipelined messages get theirs back to back: with Nagle's algorithm,
  // each one after the first would wait for the client's delayed acknowledgement. Without the
  // option the connection still works, only slower, so a failure is ignored.
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws).socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(websocket::stream_base::decorator(server_header_decorator));
  ws.async_accept(beast::bind_front_handler(&session::on_accept, shared_from_this()));
}

void session::on_accept(boost::system::error_code ec) {
  if (ec) return fail(ec, "accept");
  do_read();
}

void session::do_read() {
  ws.async_read(buffer, beast::bind_front_handler(&session::on_read, shared_from_this()));
}

void session::on_read(boost::system::error_code ec, std::size_t) {
  // The client closed the connection, and the closing handshake is done.
  if (ec == websocket::error::closed) return;
  if (ec) return fail(ec, "read");

  reply.consume(reply.size());
  std::ostream os(&reply);
  ws.text(true);

  if (!ws.got_text()) {
    handle_binary(os);
  } else {
    print_buffer(buffer);
    const std::string command = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    const std::string arg_error = "argument error";

    if (boost::algorithm::starts_with(command, "setsource")) {
      std::cerr << "Got setsource\n";
      const auto tab = command.find('\t');
      if (tab == std::string::npos || tab + 1 == command.size()) {
        os << arg_error;
      } else {
        const std::string source_name = command.substr(tab + 1);
        server->get_video_source()->set_source(source_name);
        os << ok_reply;
      }
    } else if (boost::algorithm::starts_with(command, "setsink")) {
      std::cerr << "Got setsink\n";
      // Command word, mode name, and the device name: everything after the second TAB.
      std::vector<std::string> tokens;
      auto start_third = command.end();
      using split_iterator = boost::algorithm::split_iterator<std::string::const_iterator>;
      for (split_iterator it(command,
                             boost::algorithm::first_finder("\t", boost::algorithm::is_iequal()));
           it != split_iterator(); ++it) {
        if (tokens.size() == 2) {
          start_third = it->begin();
          const std::string sink_name(start_third, command.end());
          tokens.push_back(sink_name);
          break;
        }
        tokens.emplace_back(it->begin(), it->end());
      }
      if (start_third == command.end()) {
        os << arg_error;
      } else {
        os << server->get_video_sink()->set_sink(tokens[1], tokens[2]);
      }
    } else if (boost::algorithm::starts_with(command, "getsources")) {
      const std::vector<std::string> sources = server->get_video_source()->get_sources();
      for (const std::string& source : sources) os << source << '\n';
    } else if (boost::algorithm::starts_with(command, "getsinks")) {
      server->get_video_sink()->print_sinks(os);
    } else if (boost::algorithm::starts_with(command, "setchannels")) {
      std::cerr << "Got setchannels\n";
      ChannelMap mappings{};
      const auto is_separator = boost::algorithm::is_any_of("\t ");
      // Counted before the split: a message of millions of separators would otherwise become
      // millions of fields, far more memory than the message itself.
      const auto separators = std::ranges::count_if(command, is_separator);
      if (static_cast<std::size_t>(separators) != mappings.size()) {
        os << "error: Incorrect number of channels\n";
      } else {
        std::vector<std::string> tokens;
        boost::algorithm::split(tokens, command, is_separator,
                                boost::algorithm::token_compress_off);
        try {
          for (std::size_t i = 0; i < mappings.size(); ++i) {
            const int channel = read_channel_number(tokens[i + 1]);
            if (channel < 0 || channel > 15) {
              throw std::out_of_range("Invalid audio channel(expected 0 - 15)");
            }
            mappings[i] = static_cast<std::uint8_t>(channel);
          }
          server->get_video_sink()->set_channels(mappings);
          os << "ok\n";
        } catch (const std::invalid_argument& ex) {
          os << "error: Invalid channel number" << ex.what() << '\n';
        } catch (const std::out_of_range& ex) {
          os << "error: Input out of range: " << ex.what() << '\n';
        }
      }
    } else {
      os << "unrecognized command";
    }
  }

  ws.async_write(reply.data(), beast::bind_front_handler(&session::on_write, shared_from_this()));
}

void session::handle_binary(std::ostream& os) {
  const std::string packed_data = beast::buffers_to_string(buffer.data());
  buffer.consume(buffer.size());
  server->get_video_sink()->set_vanc(packed_data);
  os << "ok";
}

void session::on_write(boost::system::error_code ec, std::size_t) {
  if (ec) return fail(ec, "write");
  do_read();
}
