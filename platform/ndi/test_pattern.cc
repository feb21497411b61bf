/*
 * Precomputes, for each of eight bands, a luma row and an interleaved Cb/Cr row, each two periods
 * long, so a row of frame n is a slice starting at offset(n). render walks the rows and changes to
 * the next band's rows whenever the band changes. It copies the whole slice, or, when the buffer
 * holds an earlier frame, only the blocks that differ between the two slices. Those blocks are
 * found once per band and reused for every row of it.
 */
#include "platform/ndi/test_pattern.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ndi_sim {
namespace {

static_assert(std::endian::native == std::endian::little, "P216 samples are little-endian");

struct Code {
  uint16_t y;
  uint16_t cb;
  uint16_t cr;
};

// 10-bit BT.709 studio-range codes of an R'G'B' colour with components 0 to 1.
Code bt709(double r, double g, double b) {
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // Luma maps 0 to 1 onto 64 to 940, and each colour difference maps onto codes around 512; adding
  // 0.5 before truncation rounds. For example, black gives 64, 512, 512, and 75% grey gives 64 +
  // 657 + 0.5, truncated to 721.
  return {static_cast<uint16_t>(64 + 876 * luma + 0.5),
          static_cast<uint16_t>(512 + 896 * (b - luma) / 1.8556 + 0.5),
          static_cast<uint16_t>(512 + 896 * (r - luma) / 1.5748 + 0.5)};
}

Code bar_colour(int bar) {
  static const Code kBars[8] = {
      bt709(0.75, 0.75, 0.75), bt709(0.75, 0.75, 0), bt709(0, 0.75, 0.75), bt709(0, 0.75, 0),
      bt709(0.75, 0, 0.75),    bt709(0.75, 0, 0),    bt709(0, 0, 0.75),    bt709(0, 0, 0),
  };
  // The modulo wraps rotated indices: bar 7 in band 6 (rotation 3) is 10, which is bar 2.
  return kBars[bar % 8];
}

// A 10-bit code in the high bits of a 16-bit sample.
uint16_t sample(uint16_t code) { return static_cast<uint16_t>(code << 6); }

// Samples [begin, end) of a row.
struct Span {
  int begin;
  int end;
};

// Rows are compared in blocks of one cache line: writing part of a line costs the whole line.
constexpr int kBlockSamples = 32;

// The stretches of `samples` samples in which row `to` differs from row `from`, in whole blocks;
// the whole row when there is no `from`.
void changed_spans(const uint16_t* from, const uint16_t* to, int samples,
                   std::vector<Span>& spans) {
  spans.clear();
  if (from == nullptr) {
    // With nothing to compare against, the whole row is one span.
    spans.push_back({0, samples});
    return;
  }
  for (int begin = 0; begin < samples; begin += kBlockSamples) {
    const int end = std::min(begin + kBlockSamples, samples);
    if (std::memcmp(from + begin, to + begin, sizeof(uint16_t) * (end - begin)) == 0) continue;
    // A changed block adjacent to the previous one extends that span, so one memcpy covers the
    // run.
    if (!spans.empty() && spans.back().end == begin) {
      spans.back().end = end;
    } else {
      spans.push_back({begin, end});
    }
  }
}

}  // namespace

// chroma_samples is the width rounded up to even (1921 gives 1922). The period equals it, and each
// band row is two periods long.
TestPattern::TestPattern(int width, int height)
    : height(height),
      chroma_samples((width + 1) / 2 * 2),
      period(chroma_samples),
      band_length(period + chroma_samples),
      luma_bands(size_t(kBands) * band_length),
      chroma_bands(size_t(kBands) * band_length) {
  for (int band = 0; band < kBands; ++band) {
    uint16_t* luma = &luma_bands[size_t(band) * band_length];
    uint16_t* chroma = &chroma_bands[size_t(band) * band_length];
    for (int x = 0; x < band_length; ++x) {
      const int position = x % period;
      // Pixel pairs share chroma; taking the bar from the pair's even position keeps a pair's Cb
      // and Cr from the same bar.
      const int pair_start = position & ~1;
      Code code{};
      if (band % 2 == 0) {
        // With period 1920, position 240 lies in bar 1, and band 4 adds 2, which gives bar 3.
        code = bar_colour(int(int64_t{pair_start} * 8 / period) + band / 2);
        luma[x] = sample(code.y);
      } else {
        code = {0, 512, 512};
        // Ramp bands run luma from 64 at position 0 to just below 940 at the end of the period.
        luma[x] = sample(static_cast<uint16_t>(64 + int64_t{position} * 876 / period));
      }
      // Even positions hold Cb and odd ones hold Cr, as P216 interleaves them.
      chroma[x] = sample(x % 2 == 0 ? code.cb : code.cr);
    }
  }
}

// For example, with period 1920, frame 500 starts at 2000 % 1920 = 80.
int TestPattern::offset(int64_t index) const { return int(index * kPixelsPerFrame % period); }

void TestPattern::render(int64_t index, uint8_t* frame, std::optional<int64_t> held) const {
  const int to = offset(index);
  // An equal offset means the buffer already holds the identical picture, so nothing is copied.
  if (held && offset(*held) == to) return;
  const size_t row_bytes = size_t(line_stride());
  std::vector<Span> spans;
  for (const auto* bands : {&luma_bands, &chroma_bands}) {
    // The chroma plane starts after `height` luma rows.
    uint8_t* plane = frame + (bands == &luma_bands ? 0 : row_bytes * height);
    int band = -1;
    const uint16_t* source = nullptr;
    for (int row = 0; row < height; ++row) {
      // With height 1080, each band covers 135 rows.
      const int row_band = int(int64_t{row} * kBands / height);
      if (row_band != band) {
        band = row_band;
        const uint16_t* band_row = &(*bands)[size_t(band) * band_length];
        source = band_row + to;
        // Spans are computed once per band, because every row of a band is identical.
        changed_spans(held ? band_row + offset(*held) : nullptr, source, chroma_samples, spans);
      }
      uint8_t* target = plane + row_bytes * row;
      for (const Span& span : spans) {
        std::memcpy(target + sizeof(uint16_t) * span.begin, source + span.begin,
                    sizeof(uint16_t) * (span.end - span.begin));
      }
    }
  }
}

}  // namespace ndi_sim
