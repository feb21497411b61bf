#pragma once

// What a virtual card plays out, written so that a test can see the SDI signal: one line per
// completed frame in frames.log, and the played audio in audio.raw (README.md). The card's
// threads hand their work over and go on; a capture thread of its own takes the checksums and
// writes the files, so that what the capture costs never delays what the card does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/video_frame.h"

namespace decklink_sim {

class CardCapture {
 public:
  // A completed frame and how it completed.
  struct Frame {
    CComPtr<VideoFrame> frame;
    BMDTimeValue time = 0;
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 1;
    BMDOutputFrameCompletionResult result = bmdOutputFrameCompleted;
    // Whether the output played the frame's packets.
    bool vanc = false;
  };

  // Creates dir, empties both files in it and starts the capture thread; throws
  // std::runtime_error when it cannot. Lives as long as its card, until the process ends: the
  // thread never stops.
  explicit CardCapture(const std::filesystem::path& dir);

  // Queue a frame's line for frames.log, holding the frame until it is written, and played
  // samples or silence for audio.raw. The capture thread writes them in the order queued, each
  // write flushed, so that a test can read the files while the card plays. A write that fails,
  // or a capture that falls more than a second behind what is queued, stops the process.
  void capture_frame(Frame frame);
  // Gives back an empty buffer for the next samples, with the memory of samples already
  // written, so that steady playout allocates nothing.
  std::vector<int32_t> capture_audio(std::vector<int32_t> samples);
  // The capture thread writes the zeros, so that however long an underrun, the card's part
  // costs the same.
  void capture_silence(uint64_t sample_frames);

 private:
  using Clock = std::chrono::steady_clock;

  struct Silence {
    uint64_t sample_frames;
  };

  struct Work {
    // When the card handed it over, which the capture's lag counts from: a card that plays
    // late is not a capture behind.
    Clock::time_point queued;
    std::variant<Frame, std::vector<int32_t>, Silence> what;
  };

  void enqueue(Work work);
  void run();
  void write(std::FILE* file, const std::filesystem::path& path, const void* data, size_t size);

  const std::filesystem::path dir;
  const std::filesystem::path frames_path;
  const std::filesystem::path audio_path;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frames;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> audio;

  std::mutex mutex;
  std::condition_variable queued;
  // Guarded by mutex. The front stays queued while the capture thread writes it, so that its
  // age tells how far the capture is behind.
  std::deque<Work> queue;
  // Written sample buffers, emptied, for the card to fill again: a few, as the card may hand
  // over samples more than once before the capture thread gets to them.
  std::vector<std::vector<int32_t>> spare_samples;
  // Capture thread only.
  uint64_t frames_written = 0;
};

struct CompletedFrame {
  uint64_t sequence;
  BMDTimeValue time;
  BMDTimeValue duration;
  BMDTimeScale scale;
  long width;
  long height;
  long row_bytes;
  std::span<const uint8_t> pixels;
  BMDOutputFrameCompletionResult result;
  // Empty when the output plays no VANC.
  std::span<const CComPtr<IDeckLinkAncillaryPacket>> packets;
};

// The frames.log line of a frame, without its line end.
std::string frame_line(const CompletedFrame& frame);

}  // namespace decklink_sim
