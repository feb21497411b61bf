#include "platform/decklink/card_capture.h"

#include <bit>
#include <cinttypes>
#include <stdexcept>

#include "platform/decklink/crc32.h"

namespace decklink_sim {

namespace {

std::unique_ptr<std::FILE, int (*)(std::FILE*)> open_empty(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return file;
}

constexpr char hex_digits[] = "0123456789abcdef";

const char* result_name(BMDOutputFrameCompletionResult result) {
  switch (result) {
    case bmdOutputFrameCompleted:
      return "displayed";
    case bmdOutputFrameDisplayedLate:
      return "late";
    case bmdOutputFrameDropped:
      return "dropped";
    case bmdOutputFrameFlushed:
      return "flushed";
  }
  return "unknown";
}

}  // namespace

CardCapture::CardCapture(const std::filesystem::path& dir)
    : frames(nullptr, &std::fclose), audio(nullptr, &std::fclose) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
  frames = open_empty(dir / "frames.log");
  audio = open_empty(dir / "audio.raw");
}

void CardCapture::write_frame_line(const std::string& line) {
  std::fputs(line.c_str(), frames.get());
  std::fputc('\n', frames.get());
  std::fflush(frames.get());
}

void CardCapture::write_audio(std::span<const int32_t> samples) {
  static_assert(std::endian::native == std::endian::little);
  std::fwrite(samples.data(), sizeof(int32_t), samples.size(), audio.get());
  std::fflush(audio.get());
}

std::string frame_line(const CompletedFrame& frame) {
  char text[256];
  std::snprintf(text, sizeof text,
                "frame %" PRIu64 " time %" PRId64 " duration %" PRId64 " scale %" PRId64
                " %ldx%ld rowbytes %ld crc32 %08" PRIx32 " result %s",
                frame.sequence, frame.time, frame.duration, frame.scale, frame.width, frame.height,
                frame.row_bytes, crc32(frame.pixels), result_name(frame.result));
  std::string line = text;
  for (IDeckLinkAncillaryPacket* packet : frame.packets) {
    const void* data = nullptr;
    uint32_t size = 0;
    // A packet that cannot give its bytes is not transmitted.
    if (packet->GetBytes(bmdAncillaryPacketFormatUInt8, &data, &size) != S_OK) continue;
    std::snprintf(text, sizeof text, " vanc %" PRIu32 "/%02x/%02x/", packet->GetLineNumber(),
                  packet->GetDID(), packet->GetSDID());
    line += text;
    if (size == 0) line += '-';
    for (uint32_t i = 0; i < size; ++i) {
      const uint8_t byte = static_cast<const uint8_t*>(data)[i];
      line += hex_digits[byte >> 4];
      line += hex_digits[byte & 0xF];
    }
  }
  return line;
}

}  // namespace decklink_sim
