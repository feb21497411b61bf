/*
 * Lends out frame buffers that a custom deleter returns to the spare list, tagged with the index
 * of the frame they hold.
 */
#include "platform/ndi/frame_pool.h"

namespace ndi_sim {

FramePool::FramePool(size_t frame_bytes) : frame_bytes(frame_bytes) {}

FramePool::Taken FramePool::take(int64_t index, const SourceFormat& format, int line_stride) {
  Spare buffer{};
  {
    std::lock_guard lock(mutex);
    if (!spare.empty()) {
      buffer = std::move(spare.back());
      spare.pop_back();
    }
  }
  std::optional<int64_t> held;
  if (buffer.data) {
    held = buffer.held;
  } else {
    // A fresh buffer's bytes are unset, so held stays empty and the whole frame must be drawn.
    buffer.data = std::make_unique_for_overwrite<uint8_t[]>(frame_bytes);
  }
  // The frame owns its buffer only through this deleter.
  return {
      std::shared_ptr<VideoFrame>(new VideoFrame{index, format, line_stride, buffer.data.release()},
                                  [pool = shared_from_this()](VideoFrame* frame) {
                                    // The captured pointer keeps the pool alive until its last
                                    // frame goes; shared_from_this needs the pool to be owned by a
                                    // shared_ptr.
                                    pool->give_back(*frame);
                                    delete frame;
                                  }),
      held};
}

void FramePool::give_back(const VideoFrame& frame) {
  Spare buffer{std::unique_ptr<uint8_t[]>(frame.data), frame.index};
  std::lock_guard lock(mutex);
  // Past kMaxSpare buffers, the unique_ptr frees the buffer when this returns.
  if (spare.size() < kMaxSpare) spare.push_back(std::move(buffer));
}

}  // namespace ndi_sim
