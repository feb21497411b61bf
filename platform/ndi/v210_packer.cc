#include "platform/ndi/v210_packer.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ndi_sim {
namespace {

// Six pixels (12 samples) fill four 32-bit words of three 10-bit samples each, in the order
// Cb0 Y0 Cr0 | Y1 Cb2 Y2 | Cr2 Y3 Cb4 | Y4 Cr4 Y5: the chroma and luma streams interleaved.
constexpr int kBlockPixels = 6;
constexpr int kBlockBytes = 16;

// Little-endian samples and words, whatever the processor's byte order.
uint32_t load_sample(const uint8_t* plane, int index) {
  uint16_t sample;
  std::memcpy(&sample, plane + 2 * index, sizeof sample);
  if constexpr (std::endian::native == std::endian::big) sample = __builtin_bswap16(sample);
  return sample;
}

// The top ten bits, kept out of the codes that SDI reserves for timing references.
uint32_t to_code(uint32_t sample) { return std::clamp(sample >> 6, 4u, 1019u); }

void store_word(uint8_t* out, uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(out, &word, sizeof word);
}

// Pixels at or beyond width are not samples: their places hold zero bits.
void pack_block(const uint8_t* luma, const uint8_t* chroma, int width, int x, uint8_t* out) {
  const int pixels = std::min(kBlockPixels, width - x);
  const int chroma_samples = (pixels + 1) / 2 * 2;
  uint32_t samples[2 * kBlockPixels] = {};
  for (int k = 0; k < kBlockPixels; ++k) {
    if (k < chroma_samples) samples[2 * k] = to_code(load_sample(chroma, x + k));
    if (k < pixels) samples[2 * k + 1] = to_code(load_sample(luma, x + k));
  }
  uint8_t* block = out + x / kBlockPixels * kBlockBytes;
  for (int w = 0; w < 4; ++w) {
    store_word(block + 4 * w, samples[3 * w] | samples[3 * w + 1] << 10 | samples[3 * w + 2] << 20);
  }
}

// Packs the blocks from pixel x (a multiple of 6) to the end of the row, then zeroes the rest of
// the last 128-byte group.
void finish_row(const uint8_t* luma, const uint8_t* chroma, int width, int x, uint8_t* out) {
  for (; x < width; x += kBlockPixels) pack_block(luma, chroma, width, x, out);
  uint8_t* padding = out + x / kBlockPixels * kBlockBytes;
  std::memset(padding, 0, out + v210_row_bytes(width) - padding);
}

void pack_row_portable(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* out) {
  int x = 0;
  for (uint8_t* block = out; x + kBlockPixels <= width; x += kBlockPixels, block += kBlockBytes) {
    const auto y = [&](int k) { return to_code(load_sample(luma, x + k)); };
    const auto c = [&](int k) { return to_code(load_sample(chroma, x + k)); };
    store_word(block, c(0) | y(0) << 10 | c(1) << 20);
    store_word(block + 4, y(1) | c(2) << 10 | y(2) << 20);
    store_word(block + 8, c(3) | y(3) << 10 | c(4) << 20);
    store_word(block + 12, y(4) | c(5) << 10 | y(5) << 20);
  }
  finish_row(luma, chroma, width, x, out);
}

#if defined(__x86_64__)

// Each block becomes two vectors of 16-bit lanes that meet in every 32-bit word: one with the
// first sample low and the third, multiplied by 16, high (so at bit 20), and one with the middle
// sample, shifted up by 10. These byte shuffles gather them from the luma and chroma codes.
struct ShuffleMasks {
  int8_t outer_from_chroma[16];
  int8_t outer_from_luma[16];
  int8_t middle_from_luma[16];
  int8_t middle_from_chroma[16];
};
constexpr ShuffleMasks kMasks = {
    {0, 1, 2, 3, -1, -1, -1, -1, 6, 7, 8, 9, -1, -1, -1, -1},
    {-1, -1, -1, -1, 2, 3, 4, 5, -1, -1, -1, -1, 8, 9, 10, 11},
    {0, 1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1},
};

__attribute__((target("ssse3"))) __m128i load_mask(const int8_t (&mask)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
}

__attribute__((target("ssse3"))) __m128i codes_ssse3(const uint8_t* samples) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
  return _mm_min_epi16(_mm_max_epi16(_mm_srli_epi16(raw, 6), _mm_set1_epi16(4)),
                       _mm_set1_epi16(1019));
}

__attribute__((target("ssse3"))) void pack_row_ssse3(const uint8_t* luma, const uint8_t* chroma,
                                                     int width, uint8_t* out) {
  const __m128i outer_from_chroma = load_mask(kMasks.outer_from_chroma);
  const __m128i outer_from_luma = load_mask(kMasks.outer_from_luma);
  const __m128i middle_from_luma = load_mask(kMasks.middle_from_luma);
  const __m128i middle_from_chroma = load_mask(kMasks.middle_from_chroma);
  const __m128i times_16 = _mm_setr_epi16(1, 16, 1, 16, 1, 16, 1, 16);
  int x = 0;
  uint8_t* block = out;
  // Each step reads eight samples of both planes and uses six.
  for (; x + 8 <= width; x += kBlockPixels, block += kBlockBytes) {
    const __m128i y = codes_ssse3(luma + 2 * x);
    const __m128i c = codes_ssse3(chroma + 2 * x);
    const __m128i outer = _mm_mullo_epi16(
        _mm_or_si128(_mm_shuffle_epi8(c, outer_from_chroma), _mm_shuffle_epi8(y, outer_from_luma)),
        times_16);
    const __m128i middle = _mm_slli_epi32(_mm_or_si128(_mm_shuffle_epi8(y, middle_from_luma),
                                                       _mm_shuffle_epi8(c, middle_from_chroma)),
                                          10);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_or_si128(outer, middle));
  }
  finish_row(luma, chroma, width, x, out);
}

// Two blocks per step, one in each 128-bit lane.
__attribute__((target("avx2"))) __m256i codes_avx2(const uint8_t* samples) {
  const __m256i raw = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * kBlockPixels)), 1);
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_srli_epi16(raw, 6), _mm256_set1_epi16(4)),
                          _mm256_set1_epi16(1019));
}

__attribute__((target("avx2"))) void pack_row_avx2(const uint8_t* luma, const uint8_t* chroma,
                                                   int width, uint8_t* out) {
  const __m256i outer_from_chroma =
      _mm256_broadcastsi128_si256(load_mask(kMasks.outer_from_chroma));
  const __m256i outer_from_luma = _mm256_broadcastsi128_si256(load_mask(kMasks.outer_from_luma));
  const __m256i middle_from_luma = _mm256_broadcastsi128_si256(load_mask(kMasks.middle_from_luma));
  const __m256i middle_from_chroma =
      _mm256_broadcastsi128_si256(load_mask(kMasks.middle_from_chroma));
  const __m256i times_16 =
      _mm256_setr_epi16(1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16);
  int x = 0;
  uint8_t* block = out;
  for (; x + 14 <= width; x += 2 * kBlockPixels, block += 2 * kBlockBytes) {
    const __m256i y = codes_avx2(luma + 2 * x);
    const __m256i c = codes_avx2(chroma + 2 * x);
    const __m256i outer =
        _mm256_mullo_epi16(_mm256_or_si256(_mm256_shuffle_epi8(c, outer_from_chroma),
                                           _mm256_shuffle_epi8(y, outer_from_luma)),
                           times_16);
    const __m256i middle =
        _mm256_slli_epi32(_mm256_or_si256(_mm256_shuffle_epi8(y, middle_from_luma),
                                          _mm256_shuffle_epi8(c, middle_from_chroma)),
                          10);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block), _mm256_or_si256(outer, middle));
  }
  finish_row(luma, chroma, width, x, out);
}

#endif

std::vector<V210Packer> supported_packers() {
  std::vector<V210Packer> packers{{"portable", pack_row_portable}};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) packers.push_back({"ssse3", pack_row_ssse3});
  if (__builtin_cpu_supports("avx2")) packers.push_back({"avx2", pack_row_avx2});
#endif
  return packers;
}

}  // namespace

std::span<const V210Packer> v210_packers() {
  static const std::vector<V210Packer>& packers = *new std::vector<V210Packer>(supported_packers());
  return packers;
}

int64_t v210_row_bytes(int width) { return (int64_t{width} + 47) / 48 * 128; }

void convert_p216_to_v210(const V210Packer& packer, const NDIlib_video_frame_v2_t& source,
                          NDIlib_video_frame_v2_t& destination) {
  const int width = source.xres;
  const int height = source.yres;
  if (source.p_data == nullptr || destination.p_data == nullptr || width <= 0 || height <= 0) {
    return;
  }
  const int64_t source_stride = source.line_stride_in_bytes;
  const int64_t row_bytes = v210_row_bytes(width);
  if (source_stride < (int64_t{width} + 1) / 2 * 4 || row_bytes > INT_MAX ||
      destination.line_stride_in_bytes < row_bytes) {
    return;
  }
  const uint8_t* chroma_plane = source.p_data + source_stride * height;
  for (int row = 0; row < height; ++row) {
    packer.pack_row(source.p_data + source_stride * row, chroma_plane + source_stride * row, width,
                    destination.p_data + int64_t{destination.line_stride_in_bytes} * row);
  }
  destination.xres = width;
  destination.yres = height;
  destination.FourCC = NDIlib_FourCC_video_type_V210;
  destination.frame_rate_N = source.frame_rate_N;
  destination.frame_rate_D = source.frame_rate_D;
  destination.picture_aspect_ratio = source.picture_aspect_ratio;
  destination.frame_format_type = source.frame_format_type;
  destination.timecode = source.timecode;
  destination.timestamp = source.timestamp;
}

}  // namespace ndi_sim
