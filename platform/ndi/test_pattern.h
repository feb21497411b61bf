#pragma once

// The moving picture that every simulated source sends, in P216: eight horizontal bands, which
// alternate between 75% colour bars (rotated by one bar from band to band) and a luma ramp on
// neutral chroma, all scrolling left by 4 pixels per frame and repeating every `width` pixels.
// Rows are precomputed twice as long as the frame, so a frame is one copy per row; into a buffer
// that still holds an earlier frame, only the stretches of each band's row that differ are
// copied, which for the bars is a few pixels at each edge.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ndi_sim {

class TestPattern {
 public:
  TestPattern(int width, int height);

  // Bytes from one row to the next: room for the chroma of a rounded-up even width.
  int line_stride() const { return chroma_samples * 2; }
  // A luma plane of `height` rows followed by a chroma plane of as many rows.
  size_t frame_bytes() const { return size_t(line_stride()) * height * 2; }

  // Writes frame `index` into a buffer of frame_bytes() that holds frame `held`, or anything
  // when `held` is empty.
  void render(int64_t index, uint8_t* frame, std::optional<int64_t> held = std::nullopt) const;

 private:
  static constexpr int kBands = 8;
  static constexpr int kPixelsPerFrame = 4;

  // Where the pattern starts in the precomputed rows for frame `index`.
  int offset(int64_t index) const;

  int height;
  int chroma_samples;
  int period;
  int band_length;
  std::vector<uint16_t> luma_bands;
  std::vector<uint16_t> chroma_bands;
};

}  // namespace ndi_sim
