#pragma once

// The pixel memory of one output. Like a card's frame memory, buffers are reused: a frame's
// buffer comes back here when the frame's last reference goes, so that steady playout writes
// into pages that are already mapped (a fresh page costs a fault on first write).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace decklink_sim {

class FramePool {
 public:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  // A buffer of size bytes: a reused one with its old contents, or a new zeroed one; a null
  // buffer when memory runs out.
  Buffer take(size_t size);
  void give_back(Buffer buffer);

 private:
  // More than the frames a paced output keeps in flight.
  static constexpr size_t max_free_buffers = 8;

  std::mutex mutex;
  std::vector<Buffer> free_buffers;
};

}  // namespace decklink_sim
