#include "server/api_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "server/listener.h"

boost::asio::io_context* server_io_context = nullptr;
std::vector<std::thread> server_threads;

namespace {

// The threads that run the event loop: the main thread and threads - 1 workers.
constexpr int threads = 2;
constexpr unsigned short port = 9999;

}  // namespace

ApiServer::ApiServer(VideoSource* video_source, VideoSink* video_sink)
    : video_source(video_source), video_sink(video_sink) {
  const auto address = boost::asio::ip::make_address("127.0.0.1");
  server_io_context = new boost::asio::io_context(threads);
  // The pending accept owns the listener from here on.
  std::make_shared<listener>(*server_io_context, this,
                             boost::asio::ip::tcp::endpoint(address, port))
      ->run();
  server_threads.reserve(threads - 1);
  for (int i = 0; i < threads - 1; ++i) server_threads.emplace_back(run_io_context);
}

void ApiServer::run() { server_io_context->run(); }

VideoSource* ApiServer::get_video_source() const { return video_source; }

VideoSink* ApiServer::get_video_sink() const { return video_sink; }

void run_io_context() { server_io_context->run(); }
