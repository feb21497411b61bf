#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "output/video_sink.h"
#include "platform/com/com.h"
#include "server/api_server.h"
#include "source/video_source.h"

namespace {

// A thread or the event loop's descriptors could not be had. The threads started so far run on
// objects that the clean-up of a normal exit would destroy under them, so it is skipped; they
// may write too, so the line goes out in one write.
[[noreturn]] void end_start_up(const std::exception& ex) {
  std::cerr << std::string(ex.what()) + '\n';
  std::quick_exit(1);
}

}  // namespace

// Builds the system in order, announces it, and gives the main thread to the control server.
// Nothing is torn down. Once ready, the process runs until it is terminated, unless the listener
// could not be set up: the event loop then has no work, and main returns 0.
int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  std::optional<VideoSource> video_source;
  try {
    video_source.emplace();
  } catch (const std::system_error& ex) {
    end_start_up(ex);
  } catch (const std::runtime_error& ex) {
    std::cerr << ex.what() << '\n';
    return 1;
  }
  std::optional<VideoSink> video_sink;
  std::optional<ApiServer> api_server;
  try {
    video_sink.emplace(*video_source);
    // Boost's system_error, from the event loop, does not derive from std::system_error; both
    // derive from std::runtime_error.
    api_server.emplace(&*video_source, &*video_sink);
  } catch (const std::runtime_error& ex) {
    end_start_up(ex);
  }

  std::cout << "Ready\n" << std::flush;
  api_server->run();

  // The loop only runs out of work when the listener could not be set up; let the worker
  // finish before main returns.
  for (std::thread& thread : server_threads) thread.join();
  return 0;
}
