#pragma once

// Recycles the frame buffers of one source, so that steady playout allocates no big buffer: a
// frame's buffer comes back here when the last reference to the frame goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

  // A frame with a buffer of frame_bytes, its pixels still to be written.
  std::shared_ptr<VideoFrame> take(int64_t index, const SourceFormat& format, int line_stride);

 private:
  // Besides the newest frame, one still being read and one to render into.
  static constexpr size_t kMaxSpare = 2;

  void give_back(uint8_t* data);

  const size_t frame_bytes;
  std::mutex mutex;
  std::vector<std::unique_ptr<uint8_t[]>> spare;
};

}  // namespace ndi_sim
