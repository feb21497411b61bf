#include "tests/support/played_frames.h"

#include <fstream>
#include <sstream>

namespace test_support {

namespace {

PlayedFrame parse_frame_line(const std::string& line) {
  std::istringstream in(line);
  PlayedFrame frame;
  frame.line = line;
  std::string word;
  while (in >> word) {
    if (word == "time") in >> frame.time;
    if (word == "duration") in >> frame.duration;
    // The picture's size follows the scale without a name of its own.
    if (word == "scale") in >> frame.scale >> frame.size;
    if (word == "rowbytes") in >> frame.row_bytes;
    if (word == "crc32") in >> std::hex >> frame.crc >> std::dec;
    if (word == "result") in >> frame.result;
    if (word == "vanc") in >> frame.vanc.emplace_back();
  }
  return frame;
}

}  // namespace

std::vector<PlayedFrame> read_played_frames(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  std::vector<PlayedFrame> frames;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    frames.push_back(parse_frame_line(text.substr(begin, end - begin)));
  }
  return frames;
}

}  // namespace test_support
