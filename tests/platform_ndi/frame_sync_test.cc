/*
 * Checks the frame synchroniser of the simulated library through Connection. Video tests cover the
 * empty frame before a source sends, the P216 format, stride and pattern for each configured
 * format, buffer reuse while one frame is held, and a source leaving and rejoining. Audio tests
 * rely on the square wave each source channel carries. delivered finds where source samples end
 * and silence begins, and is_source_audio compares a block sample by sample with square_wave at
 * the block's position.
 */
#include "platform/ndi/frame_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "platform/ndi/test_pattern.h"
#include "tests/platform_ndi/ndi_fixture.h"
#include "tests/support/stderr_capture.h"

namespace ndi_test {
namespace {

using test_support::eventually;
using NdiFrameSync = EmptyNetwork;

// Waits for a frame, which stays held.
NDIlib_video_frame_v2_t first_frame(Connection& connection) {
  NDIlib_video_frame_v2_t frame;
  // Empty captures are freed and retried. The first non-empty one is returned unfreed, so the
  // caller must free it.
  EXPECT_TRUE(eventually([&] {
    frame = connection.capture_video();
    if (frame.xres != 0) return true;
    connection.free_video(frame);
    return false;
  }));
  return frame;
}

TEST_F(NdiFrameSync, HasNoVideoBeforeTheFirstFrameArrives) {
  // A rate of 1/1000 frames per second means one frame every 1000 s.
  ndi_sim::add_source("Slow", {1920, 1080, 1, 1000});  // its next frame is 1000 s away
  Connection slow("Slow");
  Connection absent("Not There");
  // A source that exists but has not sent and a source that is absent both give an empty frame.
  for (Connection* connection : {&slow, &absent}) {
    NDIlib_video_frame_v2_t frame = connection->capture_video();
    EXPECT_EQ(frame.xres, 0);
    EXPECT_EQ(frame.p_data, nullptr);
    connection->free_video(frame);
  }
}

TEST_F(NdiFrameSync, DeliversTheSourcesFormatAndPattern) {
  const ndi_sim::SourceFormat formats[] = {
      {1920, 1080, 25, 1}, {1280, 720, 50, 1}, {3840, 2160, 30000, 1001}, {5, 3, 60000, 1001}};
  for (const auto& format : formats) {
    SCOPED_TRACE(testing::Message() << format.width << "x" << format.height);
    ndi_sim::add_source("Camera", format);
    Connection connection("Camera");
    NDIlib_video_frame_v2_t frame = first_frame(connection);
    EXPECT_EQ(frame.xres, format.width);
    EXPECT_EQ(frame.yres, format.height);
    EXPECT_EQ(frame.FourCC, NDIlib_FourCC_video_type_P216);
    EXPECT_EQ(frame.frame_rate_N, format.rate_n);
    EXPECT_EQ(frame.frame_rate_D, format.rate_d);
    EXPECT_EQ(frame.frame_format_type, NDIlib_frame_format_type_progressive);
    // P216 lines round up to an even pixel count at 2 bytes each. Width 5 gives (5 + 1) / 2 × 4 =
    // 12 bytes, and width 1920 gives 3840.
    EXPECT_EQ(frame.line_stride_in_bytes, (format.width + 1) / 2 * 4);

    ndi_sim::TestPattern pattern(format.width, format.height);
    std::vector<uint8_t> expected(pattern.frame_bytes());
    pattern.render(frame_index(frame), expected.data());
    ASSERT_EQ(std::memcmp(frame.p_data, expected.data(), expected.size()), 0);
    if (&format == &formats[0]) {  // the codes in use do not depend on the size
      std::vector<uint16_t> samples(expected.size() / 2);
      std::memcpy(samples.data(), expected.data(), expected.size());
      EXPECT_TRUE(std::ranges::all_of(samples, [](uint16_t sample) {
        // Each 16-bit sample holds a 10-bit code in its top bits with the low 6 bits zero, and
        // every code lies in 64..960.
        return (sample & 0x3F) == 0 && sample >> 6 >= 64 && sample >> 6 <= 960;
      }));
    }
    connection.free_video(frame);
    // Removed so the next format is added as a fresh Camera.
    ndi_sim::remove_source("Camera");
  }
}

TEST_F(NdiFrameSync, AHeldFrameStaysIntactWhileNewerOnesArriveInRecycledBuffers) {
  ndi_sim::add_source("Camera", {320, 180, 50, 1});
  Connection connection("Camera");
  NDIlib_video_frame_v2_t held = first_frame(connection);
  // P216 has a luma plane and an interleaved chroma plane of equal size, hence × 2. Here that is
  // 640 × 180 × 2 = 230400 bytes.
  const size_t bytes = size_t(held.line_stride_in_bytes) * held.yres * 2;
  const std::vector<uint8_t> held_copy(held.p_data, held.p_data + bytes);

  const ndi_sim::TestPattern pattern(held.xres, held.yres);
  std::vector<uint8_t> expected(bytes);
  std::set<uint8_t*> buffers;
  int64_t newest = held.timecode;
  int frames_seen = 0;
  ASSERT_TRUE(eventually([&] {
    NDIlib_video_frame_v2_t frame = connection.capture_video();
    // A changed timecode marks a newer frame. Repeated captures of the same frame are only freed.
    if (frame.timecode != newest) {
      newest = frame.timecode;
      ++frames_seen;
      buffers.insert(frame.p_data);
      EXPECT_NE(std::memcmp(frame.p_data, held.p_data, bytes), 0) << "the pattern moves";
      pattern.render(frame_index(frame), expected.data());
      EXPECT_EQ(std::memcmp(frame.p_data, expected.data(), bytes), 0)
          << "a recycled buffer holds the whole of its new frame";
    }
    connection.free_video(frame);
    return frames_seen == 20;
  }));
  // The held frame is unchanged after 20 newer ones, and those newer frames used at most three
  // buffers.
  EXPECT_EQ(std::memcmp(held.p_data, held_copy.data(), bytes), 0);
  EXPECT_LE(buffers.size(), 3u);
  connection.free_video(held);
}

TEST_F(NdiFrameSync, ASourceThatLeavesStopsSendingAndOneThatRejoinsIsFollowed) {
  ndi_sim::add_source("Stays", {320, 180, 50, 1});
  ndi_sim::add_source("Leaves", {320, 180, 50, 1});
  Connection stays("Stays");
  Connection leaves("Leaves");
  ASSERT_TRUE(eventually([&] { return leaves.newest_timecode() >= 0; }));

  ndi_sim::remove_source("Leaves");
  const int64_t last = leaves.newest_timecode();
  const int64_t stays_at_removal = stays.newest_timecode();
  // At 50 fps a frame spans 200000 timecode units (20 ms in 100 ns units), so this waits for three
  // more frames from Stays.
  ASSERT_TRUE(
      eventually([&] { return stays.newest_timecode() >= stays_at_removal + 3 * 200'000; }));
  EXPECT_EQ(leaves.newest_timecode(), last) << "the last frame stays, no new one comes";

  // 48000 samples is one second, more than the queue's 200 ms, so anything queued before the
  // removal is used up here.
  leaves.capture_audio(48000);  // drains what was queued before it left
  const auto after = leaves.capture_audio(4800);
  EXPECT_TRUE(std::ranges::all_of(after.channels, [](const auto& channel) {
    return std::ranges::all_of(channel, [](float sample) { return sample == 0.0f; });
  }));

  // Re-adding the name is enough for the existing connection to follow it again.
  ndi_sim::add_source("Leaves", {320, 180, 50, 1});
  ASSERT_TRUE(eventually([&] { return leaves.newest_timecode() != last; }));
}

// Channel c carries a 1 kHz square wave of amplitude (c + 1) / 32, high for the first half
// period from the source's first sample.
float square_wave(int channel, int64_t position, int rate) {
  const float amplitude = float(channel + 1) / 32;
  // At 48000 Hz a period is 48 samples. Positions 0–23 give 0 and are high, 24–47 give 1 and are
  // low, and 48 starts again.
  return position * 2000 / rate % 2 == 0 ? amplitude : -amplitude;
}

// Samples of a block that came from the source; silence follows them.
size_t delivered(const Connection::AudioBlock& block) {
  // The wave's amplitude is at least 1/32, so it is never exactly 0. The first zero in channel 0
  // therefore marks where silence starts, and a block with no zero counts as whole.
  return std::ranges::find(block.channels[0], 0.0f) - block.channels[0].begin();
}

testing::AssertionResult is_source_audio(const Connection::AudioBlock& block, int rate) {
  const size_t from_source = delivered(block);
  for (size_t channel = 0; channel < block.channels.size(); ++channel) {
    const auto& samples = block.channels[channel];
    for (size_t k = 0; k < samples.size(); ++k) {
      // Channels 16 and up must be silent, as must every sample past the delivered count.
      const float expected =
          channel < 16 && k < from_source ? square_wave(int(channel), block.position + k, rate) : 0;
      if (samples[k] != expected) {
        return testing::AssertionFailure() << "channel " << channel << " sample " << k << " is "
                                           << samples[k] << ", not " << expected;
      }
    }
  }
  return testing::AssertionSuccess();
}

// A capture that empties the queue is followed, within the queue's 200 ms, by one that starts
// where it ended.
TEST_F(NdiFrameSync, AudioComesInExactCountsAsTheSignalOfEachChannelWithoutGaps) {
  ndi_sim::add_source("Camera");
  Connection connection("Camera");
  int64_t end = 0;
  std::optional<std::chrono::steady_clock::time_point> emptied;
  int followed = 0;
  int64_t from_source = 0;
  const auto capture = [&] {
    // The window below is measured from the start of the capture that emptied the queue. Its 150
    // ms leaves margin under the queue's 200 ms.
    const auto start = std::chrono::steady_clock::now();
    const auto block = connection.capture_audio(256);
    EXPECT_TRUE(is_source_audio(block, 48000));
    EXPECT_GE(block.position, end) << "no sample comes twice";
    if (emptied && std::chrono::steady_clock::now() - *emptied < std::chrono::milliseconds(150)) {
      // A block taken soon after the queue ran dry must start exactly where the delivered samples
      // ended.
      EXPECT_EQ(block.position, end);
      ++followed;
    }
    const size_t count = delivered(block);
    end = block.position + int64_t(count);
    from_source += int64_t(count);
    emptied.reset();
    // A short block means the queue ran dry during this capture.
    if (count < 256) emptied = start;
  };
  // Until the queue runs empty, however long a loaded machine kept the loop away: a queue's worth
  // of blocks at most.
  constexpr int most_blocks = 48000 * ndi_sim::FrameSync::kAudioQueueMs / 1000 / 256 + 2;
  ASSERT_TRUE(eventually([&] {
    int blocks = 0;
    // Captures until a block empties the queue or the cap is hit, then lets eventually check the
    // totals.
    do capture();
    while (!emptied && ++blocks < most_blocks);
    return followed >= 5 && from_source >= 2000;
  }));
}

TEST_F(NdiFrameSync, AudioFollowsTheRequestedRateAndChannelCount) {
  ndi_sim::add_source("Camera");
  Connection connection("Camera");
  int64_t from_source = 0;
  ASSERT_TRUE(eventually([&] {
    // At 96000 Hz and 20 channels, is_source_audio checks the wave at that rate and that channels
    // 16–19 are silent.
    const auto block = connection.capture_audio(4800, 20, 96000);
    EXPECT_TRUE(is_source_audio(block, 96000));
    from_source += int64_t(delivered(block));
    return from_source >= 500;
  }));
  // A smaller channel request gives exactly that many planes.
  EXPECT_EQ(connection.capture_audio(100, 2).channels.size(), 2u);
}

TEST_F(NdiFrameSync, AudioWithoutASourceIsSilenceOfTheRequestedLength) {
  Connection connection("Not There");
  // capture_audio itself checks that the frame has the requested 1920 samples and 16 channels.
  const auto block = connection.capture_audio(1920);
  EXPECT_TRUE(std::ranges::all_of(block.channels, [](const auto& channel) {
    return std::ranges::all_of(channel, [](float sample) { return sample == 0.0f; });
  }));
}

}  // namespace
}  // namespace ndi_test
