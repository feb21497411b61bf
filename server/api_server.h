#pragma once

#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

class VideoSource;
class VideoSink;

// The control server: listens on 127.0.0.1:9999 and serves every client connection on an
// event loop that two threads run, the worker started here and the caller of run(). The one
// object is never destroyed.
class ApiServer {
 public:
  // Returns once the listener is set up and the worker thread runs the event loop. A listener
  // that cannot be set up is reported on standard error and leaves the loop without work.
  // Throws boost::system::system_error when the event loop cannot get its descriptors; no
  // thread has been started then. Throws std::system_error when the worker thread cannot be
  // started.
  ApiServer(VideoSource* video_source, VideoSink* video_sink);

  // Runs the event loop on the calling thread until the loop has no work left.
  void run();

  VideoSource* get_video_source() const;
  VideoSink* get_video_sink() const;

 private:
  VideoSource* video_source;
  VideoSink* video_sink;
};

// The event loop, created by the ApiServer constructor and never destroyed.
extern boost::asio::io_context* server_io_context;
// The worker threads of the event loop, started by the ApiServer constructor.
extern std::vector<std::thread> server_threads;

// The worker threads' procedure: runs the event loop on the calling thread.
void run_io_context();
