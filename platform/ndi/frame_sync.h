#pragma once

// A receiver's frame synchroniser: it follows the source of the receiver's name (preferring the
// receiver's URL) from its creation on, and hands out, whenever asked, the newest video frame
// and audio queued since the last request. When the source leaves, the last frame stays and the
// audio runs dry; a source of the same name that joins later is followed in its place.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndi/ndi_lib.h"
#include "platform/ndi/network.h"
#include "platform/ndi/pattern_source.h"

namespace ndi_sim {

class FrameSync {
 public:
  FrameSync(Network& network, std::string name, std::string url);

  // The newest frame, readable until free_video; xres 0 until the first frame arrives.
  void capture_video(NDIlib_video_frame_v2_t& frame);
  void free_video(const NDIlib_video_frame_v2_t& frame);

  // Exactly no_samples sample frames of no_channels planar channels at sample_rate: the audio
  // queued since the last call (at most the newest kAudioQueueMs of it), then silence. Channels
  // beyond the source's are silent. Requests of no samples or absurd sizes deliver nothing.
  void capture_audio(NDIlib_audio_frame_v2_t& frame, int sample_rate, int no_channels,
                     int no_samples);
  static void free_audio(NDIlib_audio_frame_v2_t& frame);

  static constexpr int kAudioQueueMs = 200;

 private:
  static constexpr int64_t kMaxAudioValues = int64_t{1} << 26;

  // With `mutex` held: follows a source of the receiver's name that joined after the current one
  // left.
  void follow_source();

  Network& network;
  const std::string name;
  const std::string url;

  std::mutex mutex;
  std::shared_ptr<PatternSource> source;
  Clock::time_point connected;
  std::shared_ptr<const VideoFrame> newest;
  std::vector<std::shared_ptr<const VideoFrame>> handed_out;
  // The next audio sample to deliver, counted at audio_rate (0: from the connection on).
  int audio_rate = 0;
  int64_t audio_position = 0;
};

}  // namespace ndi_sim
