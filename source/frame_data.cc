/*
 * Manages the one array-new pixel buffer a record owns: each method that installs a buffer frees
 * the old one, and take_from nulls the donor's pointer so only one record ever frees it, while
 * sizes are multiplied in 64 bits.
 */
#include "source/frame_data.h"

#include <cstring>

FrameData::~FrameData() {
  delete[] buffer;
  buffer = nullptr;
}

std::int64_t FrameData::buffer_size() const {
  return static_cast<std::int64_t>(row_bytes) * static_cast<std::int64_t>(height);
}

void FrameData::set_buffer(std::uint8_t* pixels, std::int32_t new_row_bytes) {
  delete[] buffer;
  buffer = pixels;
  row_bytes = new_row_bytes;
}

void FrameData::copy_to(std::uint8_t* destination) const {
  std::memcpy(destination, buffer, static_cast<std::size_t>(buffer_size()));
}

void FrameData::take_from(FrameData& other) {
  if (&other == this) return;  // freeing first would leave the record dangling
  width = other.width;
  height = other.height;
  row_bytes = other.row_bytes;
  delete[] buffer;
  buffer = other.buffer;
  other.buffer = nullptr;
}

// Uses the record's current height, so height must be set first; the copy is made before the old
// buffer is freed, so source may be this record's own buffer.
void FrameData::copy_from(const std::uint8_t* source, std::int32_t new_row_bytes) {
  const auto size = static_cast<std::int64_t>(new_row_bytes) * static_cast<std::int64_t>(height);
  auto* pixels = new std::uint8_t[static_cast<std::size_t>(size)];
  std::memcpy(pixels, source, static_cast<std::size_t>(size));
  delete[] buffer;
  buffer = pixels;
  row_bytes = new_row_bytes;
}
