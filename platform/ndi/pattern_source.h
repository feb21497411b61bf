#pragma once

// One source on the simulated network. It produces, on a real-time clock that starts when it
// joins, frame n at joined + n frame periods and audio sample k at joined + k / rate; it stops
// when it leaves. Frames are rendered only when a receiver asks, each at most once.
//
// Audio: 16 channels; channel c (0 to 15) carries a 1 kHz square wave of amplitude (c + 1) / 32,
// high for the first half of each period, starting at the source's first sample.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ndi/frame_pool.h"
#include "platform/ndi/sim_network.h"
#include "platform/ndi/test_pattern.h"

namespace ndi_sim {

using Clock = std::chrono::steady_clock;

class PatternSource {
 public:
  static constexpr int kChannels = 16;

  PatternSource(std::string name, std::string url, SourceFormat format, Clock::time_point joined);

  const std::string& name() const { return source_name; }
  const std::string& url() const { return source_url; }

  bool online() const;
  void leave(Clock::time_point now);

  // The newest frame produced so far (and before leaving), provided it was produced at or after
  // `since`; null when there is none.
  std::shared_ptr<const VideoFrame> newest_frame_since(Clock::time_point since);

  // How many samples at `rate` the source has produced by `time` (and before leaving).
  int64_t samples_by(Clock::time_point time, int rate) const;

  // Sample `index` at `rate` of one of the kChannels channels.
  static float audio_sample(int channel, int64_t index, int rate);

 private:
  // Whole periods of rate_d / rate_n seconds from `joined` to `time`, rounded down or up.
  int64_t periods_until(Clock::time_point time, int64_t rate_n, int64_t rate_d,
                        bool round_up) const;

  const std::string source_name;
  const std::string source_url;
  const SourceFormat format;
  const Clock::time_point joined;

  mutable std::mutex mutex;
  std::optional<Clock::time_point> left;
  std::optional<TestPattern> pattern;
  std::shared_ptr<FramePool> pool;
  std::shared_ptr<const VideoFrame> newest;
};

}  // namespace ndi_sim
