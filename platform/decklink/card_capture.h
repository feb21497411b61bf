#pragma once

// What a virtual card plays out, written so that a test can see the SDI signal: one line per
// completed frame in frames.log, and the played audio in audio.raw (README.md).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"

namespace decklink_sim {

class CardCapture {
 public:
  // Creates dir and empties both files in it; throws std::runtime_error when it cannot.
  explicit CardCapture(const std::filesystem::path& dir);

  // Each write reaches the file before it returns, so that a test can read it while playing.
  void write_frame_line(const std::string& line);
  void write_audio(std::span<const int32_t> samples);

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frames;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> audio;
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
