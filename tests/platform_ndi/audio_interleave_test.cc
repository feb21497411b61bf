/*
 * Checks NDIlib_util_audio_to_interleaved_32s_v2, which turns planar float audio into interleaved
 * 32-bit integers. A table drives single samples through interleave_one to pin the scale, the
 * reference-level gain, rounding and clipping. A second test feeds padded planes to check the
 * stride, the sample order and the frame fields written back. A third gives a frame with counts
 * but no data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/ndi/ndi_lib.h"

namespace {

// Clip bounds for samples at or beyond full scale.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Converts one sample of one channel. out starts at 12345, so a call that writes nothing shows up
// as that value rather than as a plausible result.
int32_t interleave_one(float sample, int reference_level) {
  NDIlib_audio_frame_v2_t source;
  source.no_channels = 1;
  source.no_samples = 1;
  source.p_data = &sample;
  source.channel_stride_in_bytes = sizeof(float);
  int32_t out = 12345;
  NDIlib_audio_frame_interleaved_32s_t interleaved;
  interleaved.reference_level = reference_level;
  interleaved.p_data = &out;
  NDIlib_util_audio_to_interleaved_32s_v2(&source, &interleaved);
  return out;
}

// Full scale, 2^31, is float 1.0 at reference level 0 and lies reference_level dB above it.
TEST(NdiAudioInterleave, ScalesToTheReferenceLevelAndClips) {
  const float inf = std::numeric_limits<float>::infinity();
  // Worked values: 0.5 × 2^31 = 2^30, and 1e-9 × 2^31 ≈ 2.1 gives 2. At level 20, full scale is
  // ten times float 1.0, so 1.0 gives 2^31 / 10 = 214748364.8, rounded to 214748365. At −6, full
  // scale is about float 0.5, so 0.75 clips. Infinities clip to kMax or kMin, and NaN gives 0.
  const struct {
    float sample;
    int reference_level;
    int32_t expected;
  } cases[] = {
      {0.0f, 0, 0},           {0.5f, 0, 1 << 30},
      {-0.5f, 0, -(1 << 30)}, {1.0f / 32, 0, 1 << 26},
      {1e-9f, 0, 2},          {-1.0f, 0, kMin},
      {1.0f, 0, kMax},        {4.0f, 0, kMax},
      {-4.0f, 0, kMin},       {inf, 0, kMax},
      {-inf, 0, kMin},        {std::nanf(""), 0, 0},
      {1.0f, 20, 214748365},  {-1.0f, 20, -214748365},
      {10.0f, 20, kMax},      {-10.0f, 20, kMin},
      {0.75f, -6, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interleave_one(c.sample, c.reference_level), c.expected)
        << c.sample << " at reference level " << c.reference_level;
  }
}

TEST(NdiAudioInterleave, InterleavesPlanesByStrideAndWritesTheFrameFields) {
  // Three channels of four samples, each plane padded to six floats.
  std::vector<float> planes(3 * 6, 99.0f);
  for (int channel = 0; channel < 3; ++channel) {
    // Sample k of channel c is (10c + k) / 64, so it converts to (10c + k) × 2^31 / 64 = (10c + k)
    // << 25. The two padding floats per plane keep 99.0 and must not reach the output.
    for (int k = 0; k < 4; ++k) planes[channel * 6 + k] = float(channel * 10 + k) / 64;
  }
  NDIlib_audio_frame_v2_t source;
  source.sample_rate = 48000;
  source.no_channels = 3;
  source.no_samples = 4;
  source.p_data = planes.data();
  source.channel_stride_in_bytes = 6 * sizeof(float);
  // One slot past the 12 interleaved samples keeps −7, so a write beyond the frame is caught at
  // the end.
  std::vector<int32_t> out(12 + 1, -7);
  NDIlib_audio_frame_interleaved_32s_t interleaved;
  // Zeroed so the checks below show the call copies the rate and channel count from the source.
  interleaved.sample_rate = 0;
  interleaved.no_channels = 0;
  interleaved.p_data = out.data();
  NDIlib_util_audio_to_interleaved_32s_v2(&source, &interleaved);

  EXPECT_EQ(interleaved.no_samples, 4);
  EXPECT_EQ(interleaved.no_channels, 3);
  EXPECT_EQ(interleaved.sample_rate, 48000);
  for (int k = 0; k < 4; ++k) {
    for (int channel = 0; channel < 3; ++channel) {
      // Interleaved order puts sample k of channel c at k × 3 + c; for example, sample 2 of
      // channel 1 sits at index 7.
      EXPECT_EQ(out[k * 3 + channel], (channel * 10 + k) << 25) << k << ", " << channel;
    }
  }
  EXPECT_EQ(out[12], -7);
}

TEST(NdiAudioInterleave, NothingToInterleaveWritesNoSamples) {
  NDIlib_audio_frame_v2_t empty;
  // Counts are set but no data pointer is assigned, so the call must report zero samples and leave
  // out untouched.
  empty.no_channels = 16;
  empty.no_samples = 1920;
  int32_t out = -7;
  NDIlib_audio_frame_interleaved_32s_t interleaved;
  interleaved.p_data = &out;
  NDIlib_util_audio_to_interleaved_32s_v2(&empty, &interleaved);
  EXPECT_EQ(interleaved.no_samples, 0);
  EXPECT_EQ(out, -7);
}

}  // namespace
