#include "platform/ndi/frame_pool.h"

namespace ndi_sim {

FramePool::FramePool(size_t frame_bytes) : frame_bytes(frame_bytes) {}

std::shared_ptr<VideoFrame> FramePool::take(int64_t index, const SourceFormat& format,
                                            int line_stride) {
  std::unique_ptr<uint8_t[]> buffer;
  {
    std::lock_guard lock(mutex);
    if (!spare.empty()) {
      buffer = std::move(spare.back());
      spare.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(frame_bytes);
  // The frame owns its buffer only through this deleter.
  return std::shared_ptr<VideoFrame>(new VideoFrame{index, format, line_stride, buffer.release()},
                                     [pool = shared_from_this()](VideoFrame* frame) {
                                       pool->give_back(frame->data);
                                       delete frame;
                                     });
}

void FramePool::give_back(uint8_t* data) {
  std::unique_ptr<uint8_t[]> buffer(data);
  std::lock_guard lock(mutex);
  if (spare.size() < kMaxSpare) spare.push_back(std::move(buffer));
}

}  // namespace ndi_sim
