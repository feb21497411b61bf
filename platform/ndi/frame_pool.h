#pragma once

// Recycles the frame buffers of one source, so that steady playout allocates no big buffer: a
// frame's buffer comes back here when the last reference to the frame goes, still holding that
// frame's pixels, so that the next frame need only be drawn where it differs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ndi/sim_network.h"

namespace ndi_sim {

struct VideoFrame {
  int64_t index;
  SourceFormat format;
  int line_stride;
  uint8_t* data;
};

class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  explicit FramePool(size_t frame_bytes);

  struct Taken {
    // Its buffer of frame_bytes holds the pixels of frame `held`, or anything without one.
    std::shared_ptr<VideoFrame> frame;
    std::optional<int64_t> held;
  };
  // A frame whose pixels are still to be written.
  Taken take(int64_t index, const SourceFormat& format, int line_stride);

 private:
  // Besides the newest frame, one still being read and one to render into.
  static constexpr size_t kMaxSpare = 2;

  struct Spare {
    std::unique_ptr<uint8_t[]> data;
    int64_t held;
  };

  void give_back(const VideoFrame& frame);

  const size_t frame_bytes;
  std::mutex mutex;
  std::vector<Spare> spare;
};

}  // namespace ndi_sim
