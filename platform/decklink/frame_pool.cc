/*
 * Reuses pixel buffers whose size matches exactly, and keeps at most max_free_buffers of them free
 * under the mutex. When none fits, take makes a fresh zeroed buffer.
 */
#include "platform/decklink/frame_pool.h"

#include <algorithm>
#include <new>

namespace decklink_sim {

FramePool::Buffer FramePool::take(size_t size) {
  {
    std::lock_guard lock(mutex);
    auto it = std::ranges::find(free_buffers, size, &Buffer::size);
    if (it != free_buffers.end()) {
      Buffer buffer = std::move(*it);
      free_buffers.erase(it);
      return buffer;
    }
  }
  // The allocation is made outside the lock. With nothrow, running out of memory gives null bytes
  // instead of an exception.
  return {std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]()), size};
}

void FramePool::give_back(Buffer buffer) {
  // dropped is declared before the lock, so the evicted buffer is freed only after the lock has
  // been released.
  Buffer dropped;
  std::lock_guard lock(mutex);
  // When the pool is full, the oldest free buffer is evicted to make room.
  if (free_buffers.size() == max_free_buffers) {
    dropped = std::move(free_buffers.front());
    free_buffers.erase(free_buffers.begin());
  }
  free_buffers.push_back(std::move(buffer));
}

}  // namespace decklink_sim
