/*
 * Links fake VideoSource and VideoSink members that record each call into the one process-wide
 * FacadeRecorder and answer from it or with fixed text. Every recorder method takes the same
 * mutex, so the server's threads and the test can use it at once.
 */
#include "tests/server/fake_facades.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "output/video_sink.h"
#include "source/video_source.h"

namespace test_support {

// Lets gtest print a FacadeCall as its operation followed by its argument list.
void PrintTo(const FacadeCall& call, std::ostream* os) {
  *os << call.operation << testing::PrintToString(call.arguments);
}

// Returns a copy taken under the lock, so the caller can inspect it while other threads keep
// recording.
std::vector<FacadeCall> FacadeRecorder::calls() const {
  const std::lock_guard lock(mutex);
  return recorded;
}

void FacadeRecorder::record(FacadeCall call) {
  const std::lock_guard lock(mutex);
  recorded.push_back(std::move(call));
}

std::vector<std::string> FacadeRecorder::sources() const {
  const std::lock_guard lock(mutex);
  return source_names;
}

void FacadeRecorder::set_sources(std::vector<std::string> names) {
  const std::lock_guard lock(mutex);
  source_names = std::move(names);
}

// Hands back a copy of the hook, so set_source calls it after the lock is released. The hook may
// then use the recorder itself without deadlocking on the non-recursive mutex.
std::function<void(const std::string&)> FacadeRecorder::set_source_hook() const {
  const std::lock_guard lock(mutex);
  return hook;
}

void FacadeRecorder::set_set_source_hook(std::function<void(const std::string&)> new_hook) {
  const std::lock_guard lock(mutex);
  hook = std::move(new_hook);
}

FacadeRecorder& facade_recorder() {
  // Allocated and never deleted, so the reference stays valid even during static destruction.
  static FacadeRecorder& recorder = *new FacadeRecorder;
  return recorder;
}

}  // namespace test_support

using test_support::facade_recorder;

VideoSource::VideoSource() : impl(nullptr) {}

std::vector<std::string> VideoSource::get_sources() {
  facade_recorder().record({"get_sources", {}});
  return facade_recorder().sources();
}

void VideoSource::set_source(const std::string& name) {
  facade_recorder().record({"set_source", {name}});
  if (const auto hook = facade_recorder().set_source_hook()) hook(name);
}

// The fake source delivers no frames: video capture always fails, and audio capture reports zero
// samples.
bool VideoSource::capture_video(FrameData&) { return false; }

std::int32_t* VideoSource::capture_audio(std::int32_t, std::int32_t* delivered) {
  *delivered = 0;
  return nullptr;
}

VideoSink::VideoSink(VideoSource&) : impl(nullptr) {}

void VideoSink::print_sinks(std::ostream& os) {
  facade_recorder().record({"print_sinks", {}});
  os << test_support::fake_sinks_listing;
}

std::string VideoSink::set_sink(const std::string& mode, const std::string& name) {
  facade_recorder().record({"set_sink", {mode, name}});
  return test_support::fake_set_sink_reply;
}

// A map of channels 0 to 15 is recorded as the single argument "0 1 2 ... 15".
void VideoSink::set_channels(const ChannelMap& map) {
  std::string numbers;
  for (const std::uint8_t channel : map) {
    if (!numbers.empty()) numbers += ' ';
    numbers += std::to_string(channel);
  }
  facade_recorder().record({"set_channels", {numbers}});
}

void VideoSink::set_vanc(const std::string& payload) {
  facade_recorder().record({"set_vanc", {payload}});
}
