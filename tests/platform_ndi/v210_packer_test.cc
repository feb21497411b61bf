#include "platform/ndi/v210_packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/ndi/ndi_lib.h"

namespace ndi_sim {
namespace {

// A P216 frame with given 16-bit samples; the chroma rows hold 2 * ceil(width / 2) samples.
struct P216Frame {
  P216Frame(int width, int height, int stride_samples)
      : width(width),
        height(height),
        stride(stride_samples),
        samples(size_t(stride) * height * 2) {}
  uint16_t& luma(int x, int row) { return samples[size_t(row) * stride + x]; }
  uint16_t& chroma(int k, int row) { return samples[size_t(height + row) * stride + k]; }
  NDIlib_video_frame_v2_t frame() {
    NDIlib_video_frame_v2_t frame;
    frame.xres = width;
    frame.yres = height;
    frame.p_data = reinterpret_cast<uint8_t*>(samples.data());
    frame.line_stride_in_bytes = stride * 2;
    return frame;
  }
  int width;
  int height;
  int stride;
  std::vector<uint16_t> samples;
};

int tight_stride(int width) { return (width + 1) / 2 * 2; }

// Converts into a buffer of `stride` bytes per row, first filled with `fill`.
std::vector<uint8_t> convert(P216Frame& p216, int stride, uint8_t fill = 0xAB,
                             const V210Packer* packer = nullptr) {
  std::vector<uint8_t> out(size_t(stride) * p216.height, fill);
  NDIlib_video_frame_v2_t source = p216.frame();
  NDIlib_video_frame_v2_t v210;
  v210.p_data = out.data();
  v210.line_stride_in_bytes = stride;
  if (packer != nullptr) {
    convert_p216_to_v210(*packer, source, v210);
  } else {
    NDIlib_util_P216_to_V210(&source, &v210);
  }
  return out;
}

uint32_t word(const std::vector<uint8_t>& out, size_t index) {
  return out[4 * index] | out[4 * index + 1] << 8 | out[4 * index + 2] << 16 |
         uint32_t{out[4 * index + 3]} << 24;
}

// One group of 48 pixels, so that the vector packers take every block themselves.
TEST(NdiV210Conversion, PacksEachSixPixelsIntoFourWords) {
  P216Frame p216(48, 1, 48);
  const uint16_t luma[6] = {100, 200, 300, 400, 500, 600};
  const uint16_t chroma[6] = {512, 513, 514, 515, 516, 517};  // Cb0 Cr0 Cb2 Cr2 Cb4 Cr4
  for (int x = 0; x < 48; ++x) {
    p216.luma(x, 0) = uint16_t(luma[x % 6] << 6);
    p216.chroma(x, 0) = uint16_t(chroma[x % 6] << 6);
  }
  for (const V210Packer& packer : v210_packers()) {
    SCOPED_TRACE(packer.name);
    const auto out = convert(p216, 128, 0xAB, &packer);
    for (size_t block = 0; block < 8; ++block) {
      EXPECT_EQ(word(out, 4 * block), 0x20119200u);      // Cb0 512 | Y0 100 | Cr0 513
      EXPECT_EQ(word(out, 4 * block + 1), 0x12C808C8u);  // Y1 200 | Cb2 514 | Y2 300
      EXPECT_EQ(word(out, 4 * block + 2), 0x20464203u);  // Cr2 515 | Y3 400 | Cb4 516
      EXPECT_EQ(word(out, 4 * block + 3), 0x258815F4u);  // Y4 500 | Cr4 517 | Y5 600
    }
  }
}

// 10-bit codes are the top bits, truncated, and kept within 4..1019.
TEST(NdiV210Conversion, TruncatesAndKeepsOutOfTimingReferenceCodes) {
  const struct {
    uint16_t sample;
    uint32_t code;
  } cases[] = {
      {0x0000, 4},    {0x00FF, 4},   {0x0100, 4},    {0x013F, 4},    {0x0140, 5},
      {0x8000, 512},  {0x803F, 512}, {0xFEC0, 1019}, {0xFEFF, 1019}, {0xFF00, 1019},
      {0xFFFF, 1019}, {0x1000, 64},  {0xEB3F, 940},
  };
  for (const V210Packer& packer : v210_packers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << packer.name << " " << std::hex << c.sample);
      P216Frame p216(48, 1, 48);
      std::fill(p216.samples.begin(), p216.samples.end(), c.sample);
      const auto out = convert(p216, 128, 0xAB, &packer);
      for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(word(out, i), c.code | c.code << 10 | c.code << 20) << i;
      }
    }
  }
}

TEST(NdiV210Conversion, PixelsPastTheWidthAreZeroBits) {
  // Width 5: the sixth luma place is padding; the third chroma pair still exists.
  P216Frame p216(5, 1, tight_stride(5));
  std::fill(p216.samples.begin(), p216.samples.end(), uint16_t(600 << 6));
  auto out = convert(p216, 128);
  EXPECT_EQ(word(out, 3), 600u | 600u << 10);
  for (size_t i = 4; i < 32; ++i) EXPECT_EQ(word(out, i), 0u) << i;

  // Width 49: the ninth block holds one pixel and one chroma pair; the second group ends in zeros.
  P216Frame wide(49, 1, tight_stride(49));
  std::fill(wide.samples.begin(), wide.samples.end(), uint16_t(600 << 6));
  out = convert(wide, 256);
  EXPECT_EQ(word(out, 32), 600u | 600u << 10 | 600u << 20);
  EXPECT_EQ(word(out, 33), 0u);
  for (size_t i = 34; i < 64; ++i) EXPECT_EQ(word(out, i), 0u) << i;
}

// The v210 layout written out sample by sample: a 10-bit code for each of the width luma and
// 2 * ceil(width / 2) chroma samples, zero bits elsewhere.
std::vector<uint32_t> expected_words(P216Frame& p216, int row) {
  const auto code = [](uint16_t sample) { return std::clamp<uint32_t>(sample >> 6, 4, 1019); };
  const int width = p216.width;
  std::vector<uint32_t> words(size_t(v210_row_bytes(width)) / 4, 0);
  for (int x = 0; x < width; x += 6) {
    uint32_t samples[12] = {};
    for (int k = 0; k < 6; ++k) {
      if (x + k < tight_stride(width)) samples[2 * k] = code(p216.chroma(x + k, row));
      if (x + k < width) samples[2 * k + 1] = code(p216.luma(x + k, row));
    }
    for (int w = 0; w < 4; ++w) {
      words[size_t(x) / 6 * 4 + w] =
          samples[3 * w] | samples[3 * w + 1] << 10 | samples[3 * w + 2] << 20;
    }
  }
  return words;
}

// The last group of six pixels, partly filled, holds each pixel's own luma and its pair's own
// Cb and Cr in their places: no two samples of a group share a code.
TEST(NdiV210Conversion, PartialLastGroupKeepsEverySampleInItsPlace) {
  std::mt19937 random(11);
  std::vector<uint16_t> codes(1016);
  std::iota(codes.begin(), codes.end(), uint16_t{4});
  const auto sample = [&](uint16_t code) { return uint16_t(code << 6 | random() % 64); };
  for (const int width : {1, 2, 3, 4, 5, 7, 10, 50, 51, 53, 99, 1283}) {
    P216Frame p216(width, 2, tight_stride(width));
    for (int row = 0; row < 2; ++row) {
      for (int x = 0; x < width; x += 6) {
        std::shuffle(codes.begin(), codes.end(), random);
        for (int k = 0; k < 6; ++k) {
          if (x + k < width) p216.luma(x + k, row) = sample(codes[k]);
          if (x + k < tight_stride(width)) p216.chroma(x + k, row) = sample(codes[6 + k]);
        }
      }
    }
    const int stride = int(v210_row_bytes(width));
    for (const V210Packer& packer : v210_packers()) {
      SCOPED_TRACE(testing::Message() << packer.name << " width " << width);
      const auto out = convert(p216, stride, 0xAB, &packer);
      for (int row = 0; row < 2; ++row) {
        const std::vector<uint32_t> expected = expected_words(p216, row);
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(word(out, size_t(row) * expected.size() + i), expected[i])
              << "row " << row << " word " << i;
        }
      }
    }
  }
}

TEST(NdiV210Conversion, WritesRowsAtTheStridesGivenAndTheFrameFields) {
  P216Frame p216(12, 2, 16);  // source rows padded by 4 samples
  for (int x = 0; x < 12; ++x) {
    p216.luma(x, 0) = uint16_t(100 << 6);
    p216.luma(x, 1) = uint16_t(200 << 6);
    p216.chroma(x, 0) = uint16_t(300 << 6);
    p216.chroma(x, 1) = uint16_t(400 << 6);
  }
  NDIlib_video_frame_v2_t source = p216.frame();
  source.frame_rate_N = 50;
  source.frame_rate_D = 1;
  source.timecode = 1234;
  std::vector<uint8_t> out(2 * 160, 0xAB);
  NDIlib_video_frame_v2_t v210;
  v210.p_data = out.data();
  v210.line_stride_in_bytes = 160;
  NDIlib_util_P216_to_V210(&source, &v210);

  EXPECT_EQ(word(out, 0), 300u | 100u << 10 | 300u << 20);
  EXPECT_EQ(word(out, 40), 400u | 200u << 10 | 400u << 20);  // second row at byte 160
  for (size_t byte = 128; byte < 160; ++byte) EXPECT_EQ(out[byte], 0xAB) << byte;
  EXPECT_EQ(v210.xres, 12);
  EXPECT_EQ(v210.yres, 2);
  EXPECT_EQ(v210.FourCC, NDIlib_FourCC_video_type_V210);
  EXPECT_EQ(v210.frame_rate_N, 50);
  EXPECT_EQ(v210.frame_rate_D, 1);
  EXPECT_EQ(v210.timecode, 1234);
  EXPECT_EQ(v210.line_stride_in_bytes, 160);
}

TEST(NdiV210Conversion, RefusesFramesThatDoNotFitAndWritesNothing) {
  const struct {
    const char* what;
    int width;
    int source_stride_samples;
    int destination_stride;
  } cases[] = {
      {"destination rows too short", 49, 50, 255},
      {"source rows without the last chroma pair", 5, 5, 128},
      {"no width", 0, 6, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    P216Frame p216(c.width, 1, c.source_stride_samples);
    const auto out = convert(p216, c.destination_stride);
    EXPECT_EQ(out, std::vector<uint8_t>(c.destination_stride, 0xAB));
  }
}

TEST(NdiV210Conversion, EveryPackerAgreesWithThePortableOneBitForBit) {
  const auto packers = v210_packers();
  ASSERT_STREQ(packers[0].name, "portable");
  const auto offers = [&](const std::string& name) {
    return std::ranges::any_of(packers, [&](const V210Packer& p) { return p.name == name; });
  };
  EXPECT_EQ(offers("ssse3"), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(offers("avx2"), __builtin_cpu_supports("avx2") != 0);

  std::mt19937 random(7);
  for (const int width :
       {1, 2, 3, 5, 6, 7, 8, 11, 12, 13, 14, 15, 47, 48, 49, 95, 97, 1281, 1920}) {
    // Exactly sized buffers, so that a packer reading past a row end trips the address sanitizer.
    P216Frame p216(width, 3, tight_stride(width));
    for (auto& sample : p216.samples) sample = uint16_t(random());
    const int stride = int(v210_row_bytes(width));
    const auto expected = convert(p216, stride, 0xAB, &packers[0]);
    for (const V210Packer& packer : packers.subspan(1)) {
      SCOPED_TRACE(testing::Message() << packer.name << " width " << width);
      EXPECT_EQ(convert(p216, stride, 0x5C, &packer), expected);
    }
  }
}

}  // namespace
}  // namespace ndi_sim
