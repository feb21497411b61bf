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
  ApiServer api_server(&*video_source, &video_sink);

  std::cout << "Ready\n" << std::flush;
  api_server.run();

  // The loop only runs out of work when the listener could not be set up; let the worker
  // finish before main returns.
  for (std::thread& thread : server_threads) thread.join();
  return 0;
}
