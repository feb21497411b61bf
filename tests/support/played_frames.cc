#include "tests/support/played_frames.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace test_support {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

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
  const std::string text = read_file(log);
  std::vector<PlayedFrame> frames;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    frames.push_back(parse_frame_line(text.substr(begin, end - begin)));
  }
  return frames;
}

std::vector<int32_t> read_played_audio(const std::filesystem::path& raw) {
  const std::string bytes = read_file(raw);
  constexpr std::size_t sample_frame_bytes = 16 * sizeof(int32_t);
  std::vector<int32_t> samples(bytes.size() / sample_frame_bytes * 16);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int32_t));
  return samples;
}

}  // namespace test_support
