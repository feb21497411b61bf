#pragma once

// The audio a card holds for play-out: interleaved sample frames, oldest first, up to a fixed
// capacity.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace decklink_sim {

class AudioRing {
 public:
  AudioRing(size_t capacity_frames, size_t channels);

  size_t size() const { return frames; }
  // Appends as many of count sample frames as fit; returns how many it took.
  size_t push(const int32_t* samples, size_t count);
  // Removes count (at most size()) sample frames from the front and appends them to out.
  void pop(size_t count, std::vector<int32_t>& out);
  // Removes count (at most size()) sample frames from the front.
  void drop(size_t count);
  void clear() { drop(frames); }

 private:
  const size_t channels;
  std::vector<int32_t> samples;
  const size_t capacity;
  size_t head = 0;
  size_t frames = 0;
};

}  // namespace decklink_sim
