/*
 * Reads back what a card played. read_played_frames splits frames.log at line ends and hands each
 * whole line to parse_frame_line, which scans its words and reads the value that follows each
 * known keyword. PlayedAudioReader keeps every sample read so far and reopens audio.raw on each
 * call, seeking past the bytes it already holds.
 */
#include "tests/support/played_frames.h"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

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
  // Unknown words are skipped; a value that fails to parse puts the stream in its fail state,
  // which ends the loop and leaves the later fields at their defaults.
  while (in >> word) {
    if (word == "time") in >> frame.time;
    if (word == "duration") in >> frame.duration;
    // The picture's size follows the scale without a name of its own.
    if (word == "scale") in >> frame.scale >> frame.size;
    if (word == "rowbytes") in >> frame.row_bytes;
    if (word == "crc32") in >> std::hex >> frame.crc >> std::dec;
    if (word == "result") in >> frame.result;
    // Each "vanc" word appends one entry, so repeated entries keep their logged order.
    if (word == "vanc") in >> frame.vanc.emplace_back();
  }
  return frame;
}

}  // namespace

std::vector<PlayedFrame> read_played_frames(const std::filesystem::path& log) {
  const std::string text = read_file(log);
  std::vector<PlayedFrame> frames;
  std::size_t begin = 0;
  // A last line without '\n' is never found: "a\nb" yields one frame, "a".
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    frames.push_back(parse_frame_line(text.substr(begin, end - begin)));
  }
  return frames;
}

std::vector<int32_t> read_played_audio(const std::filesystem::path& raw) {
  return PlayedAudioReader(raw).read_more();
}

PlayedAudioReader::PlayedAudioReader(std::filesystem::path raw) : raw(std::move(raw)) {}

const std::vector<int32_t>& PlayedAudioReader::read_more() {
  constexpr std::size_t sample_frame_bytes = 16 * sizeof(int32_t);
  std::ifstream in(raw, std::ios::binary);
  // The offset comes from the samples held: 32 samples means 128 bytes, two whole sample frames,
  // are skipped.
  const std::size_t offset = samples.size() * sizeof(int32_t);
  in.seekg(static_cast<std::streamoff>(offset));
  std::array<int32_t, 16> frame;
  // A partly written last frame fails the read and is not appended, so the next call starts again
  // at that frame's beginning.
  while (in.read(reinterpret_cast<char*>(frame.data()), sample_frame_bytes)) {
    samples.insert(samples.end(), frame.begin(), frame.end());
  }
  return samples;
}

}  // namespace test_support
