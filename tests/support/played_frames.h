#pragma once

// What a virtual card played out, read back from its capture directory: the video frames from
// frames.log, the sample frames from audio.raw.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// One line of a card's frames.log.
struct PlayedFrame {
  // The line as logged, for failure messages.
  std::string line;
  int64_t time = 0;
  int64_t duration = 0;
  int64_t scale = 0;
  // "WIDTHxHEIGHT".
  std::string size;
  int64_t row_bytes = 0;
  uint32_t crc = 0;
  std::string result;
  // "line/did/sdid/data", data in hex, "-" when empty; in the order the frame carried them.
  std::vector<std::string> vanc;
};

// The frames of a card's log. A last line without its line end is still being written and is
// left out.
std::vector<PlayedFrame> read_played_frames(const std::filesystem::path& log);

// The card's audio: 16 interleaved channels per sample frame. A sample frame still being
// written is left out.
std::vector<int32_t> read_played_audio(const std::filesystem::path& raw);

// A card's audio.raw as it grows, read on from where the last read stopped, so that polling it
// costs what was added rather than the whole file.
class PlayedAudioReader {
 public:
  explicit PlayedAudioReader(std::filesystem::path raw);

  // Every whole sample frame played so far, 16 interleaved channels each.
  const std::vector<int32_t>& read_more();

 private:
  std::filesystem::path raw;
  std::vector<int32_t> samples;
};

}  // namespace test_support
