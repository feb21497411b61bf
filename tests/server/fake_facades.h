#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

// One call that reached the video source or the sink, with its arguments as text
// (set_channels: the 16 channel numbers separated by blanks).
struct FacadeCall {
  std::string operation;
  std::vector<std::string> arguments;

  bool operator==(const FacadeCall&) const = default;
};

void PrintTo(const FacadeCall& call, std::ostream* os);

// What the fake VideoSink lists and answers.
inline constexpr const char* fake_sinks_listing = "Card 1\t1080p25\t1080i50\nCard 2\t720p50\n";
// Not "ok", so that a test sees the reply passed on unchanged.
inline constexpr const char* fake_set_sink_reply = "Mode is not supported";

// Stands behind the fake VideoSource and VideoSink that the server tests link in place of the
// real ones: records every call they receive and answers as the test has set it up. Safe to
// use from the server's threads and the test's at once.
class FacadeRecorder {
 public:
  std::vector<FacadeCall> calls() const;
  void record(FacadeCall call);

  std::vector<std::string> sources() const;
  void set_sources(std::vector<std::string> names);

  // Runs inside set_source, on the server's thread, without the recorder's lock.
  std::function<void(const std::string&)> set_source_hook() const;
  void set_set_source_hook(std::function<void(const std::string&)> hook);

 private:
  mutable std::mutex mutex;
  std::vector<FacadeCall> recorded;
  std::vector<std::string> source_names{"CAM (Studio 1)", "CAM (Studio 2)"};
  std::function<void(const std::string&)> hook;
};

// The process's one recorder, never destroyed.
FacadeRecorder& facade_recorder();

}  // namespace test_support
