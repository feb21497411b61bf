#pragma once

// The moving picture that every simulated source sends, in P216: eight horizontal bands, which
// alternate between 75% colour bars (rotated by one bar from band to band) and a luma ramp on
// neutral chroma, all scrolling left by 4 pixels per frame and repeating every `width` pixels.
// Rows are precomputed twice as long as the frame, so a frame is one copy per row.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ndi_sim {

class TestPattern {
 public:
  TestPattern(int width, int height);

  // Bytes from one row to the next: room for the chroma of a rounded-up even width.
  int line_stride() const { return chroma_samples * 2; }
  // A luma plane of `height` rows followed by a chroma plane of as many rows.
  size_t frame_bytes() const { return size_t(line_stride()) * height * 2; }

  // Writes frame `index` into a buffer of frame_bytes().
  void render(int64_t index, uint8_t* frame) const;

 private:
  static constexpr int kBands = 8;
  static constexpr int kPixelsPerFrame = 4;

  int height;
  int chroma_samples;
  int period;
  int band_length;
  std::vector<uint16_t> luma_bands;
  std::vector<uint16_t> chroma_bands;
};

}  // namespace ndi_sim
