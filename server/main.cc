#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "output/video_sink.h"
#include "platform/com/com.h"
#include "server/api_server.h"
#include "source/video_source.h"

// Builds the system in order, announces it, and gives the main thread to the control server.
// Nothing is torn down: the process runs until it is terminated.
int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  std::optional<VideoSource> video_source;
  try {
    video_source.emplace();
  } catch (const std::runtime_error& ex) {
    std::cerr << ex.what() << '\n';
    return 1;
  }
  VideoSink video_sink(*video_source);
  std::optional<ApiServer> api_server;
  try {
    api_server.emplace(&*video_source, &video_sink);
  } catch (const std::runtime_error& ex) {
    // The event loop could not get its descriptors (boost::system::system_error), or its worker
    // thread could not start (std::system_error); neither derives from the other, both from
    // std::runtime_error. The media threads already run on objects that the clean-up of a
    // normal exit would destroy under them, so it is skipped.
    std::cerr << ex.what() << '\n';
    std::quick_exit(1);
  }

  std::cout << "Ready\n" << std::flush;
  api_server->run();

  // The loop only runs out of work when the listener could not be set up; let the worker
  // finish before main returns.
  for (std::thread& thread : server_threads) thread.join();
  return 0;
}
