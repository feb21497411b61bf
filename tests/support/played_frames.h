#pragma once

// What a virtual card played out, read back from the frames.log of its capture directory.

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

}  // namespace test_support
