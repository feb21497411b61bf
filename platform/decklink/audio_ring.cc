/*
 * Stores interleaved sample frames in a fixed vector used circularly. head is the oldest frame,
 * and frames is the count held. Both push and pop split a copy that crosses the end of the vector.
 */
#include "platform/decklink/audio_ring.h"

#include <algorithm>

namespace decklink_sim {

AudioRing::AudioRing(size_t capacity_frames, size_t channels)
    : channels(channels), samples(capacity_frames * channels), capacity(capacity_frames) {}

size_t AudioRing::push(const int32_t* in, size_t count) {
  const size_t taken = std::min(count, capacity - frames);
  for (size_t done = 0; done < taken;) {
    // Example: with capacity 8, head 6 and frames 1, the tail is 7 and run is 1. The next pass
    // wraps the tail to 0.
    const size_t tail = (head + frames) % capacity;
    const size_t run = std::min(taken - done, capacity - tail);
    std::copy_n(in + done * channels, run * channels, samples.begin() + tail * channels);
    frames += run;
    done += run;
  }
  return taken;
}

void AudioRing::pop(size_t count, std::vector<int32_t>& out) {
  for (size_t done = 0; done < count;) {
    // Each run stops at the end of the vector. drop then advances head, wrapping it to 0.
    const size_t run = std::min(count - done, capacity - head);
    out.insert(out.end(), samples.begin() + head * channels,
               samples.begin() + (head + run) * channels);
    drop(run);
    done += run;
  }
}

void AudioRing::drop(size_t count) {
  head = (head + count) % capacity;
  frames -= count;
}

}  // namespace decklink_sim
