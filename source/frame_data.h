#pragma once

#include <cstdint>

// One video frame in v210, carried from the video source to the playout. Owns its
// pixel buffer (allocated with array new by whoever fills the record).
class FrameData {
 public:
  FrameData() = default;
  ~FrameData();

  // A copy would share the buffer; only take_from moves it between records.
  FrameData(const FrameData&) = delete;
  FrameData& operator=(const FrameData&) = delete;

  // Adopts a buffer of row_bytes x height bytes; width and height are set by the caller first.
  void set_buffer(std::uint8_t* pixels, std::int32_t new_row_bytes);
  void copy_to(std::uint8_t* destination) const;
  void take_from(FrameData& other);
  void copy_from(const std::uint8_t* source, std::int32_t new_row_bytes);

  // row_bytes x height, taken in 64 bits from the sign-extended 32-bit values.
  std::int64_t buffer_size() const;

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t row_bytes = 0;
  std::uint8_t* buffer = nullptr;
};

// v210 packs 48 pixels into 128 bytes; every row is padded to whole groups.
constexpr std::int32_t v210_row_bytes(std::int32_t width) { return (width + 47) / 48 * 128; }
