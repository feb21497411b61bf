#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "platform/ndi/sim_network.h"
#include "source/frame_data.h"
#include "source/video_source.h"
#include "tests/source/allocation.h"
#include "tests/source/source_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using source_test::allocated_size;
using source_test::kDeadline;
using source_test::SourceTest;
using test_support::eventually;

constexpr int kChannels = 16;

TEST_F(SourceTest, CapturesNothingButSilenceBeforeASourceIsConnected) {
  VideoSource& source = build_source();
  FrameData frame;
  EXPECT_FALSE(source.capture_video(frame));
  EXPECT_EQ(frame.width, 0);
  EXPECT_EQ(frame.height, 0);
  EXPECT_EQ(frame.row_bytes, 0);
  EXPECT_EQ(frame.buffer, nullptr);

  std::int32_t delivered = -1;
  std::int32_t* block = source.capture_audio(1920, &delivered);
  EXPECT_EQ(delivered, 1920);
  if (const auto size = allocated_size(block)) {
    EXPECT_EQ(*size, 1920u * kChannels * 4u);
  }
  EXPECT_EQ(std::count(block, block + 1920 * kChannels, 0), 1920 * kChannels);
  delete[] block;
}

struct SizeCase {
  int width;
  int height;
  std::int32_t row_bytes;
  std::int64_t bytes;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class CaptureSize : public SourceTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(CaptureSize, ReplacesTheRecordWithTheCurrentFrameInV210) {
  const SizeCase& expected = GetParam();
  ndi_sim::add_source("A", {expected.width, expected.height});
  VideoSource& source = build_source();
  source.set_source("A");

  // An earlier frame in the record: replaced, and its buffer freed (the leak check at exit
  // would report it otherwise).
  FrameData frame;
  frame.width = 4;
  frame.height = 2;
  auto* earlier = new std::uint8_t[256];
  frame.set_buffer(earlier, 128);
  ASSERT_TRUE(captures(source, frame));

  EXPECT_EQ(frame.width, expected.width);
  EXPECT_EQ(frame.height, expected.height);
  EXPECT_EQ(frame.row_bytes, expected.row_bytes);
  EXPECT_EQ(frame.buffer_size(), expected.bytes);
  EXPECT_NE(frame.buffer, earlier);
  if (const auto size = allocated_size(frame.buffer)) {
    EXPECT_EQ(*size, static_cast<std::size_t>(expected.bytes));
  }

  // Every whole group of six pixels in every row holds converted samples: v210 from the
  // conversion never carries the codes 0-3 and 1020-1023 that an unwritten buffer would.
  const int group_bytes = expected.width / 6 * 16;
  int bad_words = 0;
  for (int row = 0; row < frame.height; ++row) {
    const auto* words =
        reinterpret_cast<const std::uint32_t*>(frame.buffer + row * frame.row_bytes);
    for (int w = 0; w < group_bytes / 4; ++w) {
      for (int shift : {0, 10, 20}) {
        const std::uint32_t code = words[w] >> shift & 0x3FF;
        bad_words += code < 4 || code > 1019 ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(bad_words, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureSize,
                         testing::Values(SizeCase{1920, 1080, 5120, 5'529'600},
                                         SizeCase{1280, 720, 3456, 2'488'320}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// The source's channel c is a 1 kHz square wave of amplitude (c + 1) / 32, which the
// interleaving at reference level 0 scales to (c + 1) << 26.
std::int32_t level(int channel) { return (channel + 1) << 26; }

// Sample frames whose 16 values are not either all silent or all one phase of the source's
// channels in channel order.
int misplaced_sample_frames(const std::int32_t* block, int sample_frames) {
  int misplaced = 0;
  for (int f = 0; f < sample_frames; ++f) {
    const std::int32_t* values = block + f * kChannels;
    const int phase = values[0] > 0 ? 1 : values[0] < 0 ? -1 : 0;
    for (int c = 0; c < kChannels; ++c) {
      if (values[c] != phase * level(c)) {
        ++misplaced;
        break;
      }
    }
  }
  return misplaced;
}

TEST_F(SourceTest, DeliversTheSourcesAudioInterleavedBySampleFrame) {
  ndi_sim::add_source("A", {320, 180});
  VideoSource& source = build_source();
  source.set_source("A");
  ASSERT_TRUE(err.wait_for("Receiver created\n", kDeadline));

  // The first request may come before the source has sent anything since the connection.
  std::int32_t delivered = -1;
  std::int32_t* block = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        delete[] block;
        block = source.capture_audio(1920, &delivered);
        return block[0] != 0;
      },
      kDeadline));
  EXPECT_EQ(delivered, 1920);
  if (const auto size = allocated_size(block)) {
    EXPECT_EQ(*size, 1920u * kChannels * 4u);
  }
  EXPECT_EQ(std::abs(block[2 * kChannels + 15]), level(15));
  EXPECT_EQ(std::abs(block[47]), 1 << 30);
  EXPECT_EQ(misplaced_sample_frames(block, delivered), 0);
  delete[] block;
}

TEST_F(SourceTest, LeavesTheRecordUntouchedWhileTheSourceHasSentNoVideo) {
  // One frame every 10 s: the first after the connection comes long after this test.
  ndi_sim::add_source("Slow", {1280, 720, 1, 10});
  VideoSource& source = build_source();
  source.set_source("Slow");

  FrameData frame;
  frame.width = 48;
  frame.height = 1;
  auto* earlier = new std::uint8_t[128];
  frame.set_buffer(earlier, 128);
  // The source's audio shows that the connection stands.
  ASSERT_TRUE(eventually(
      [&] {
        std::int32_t delivered = 0;
        std::int32_t* block = source.capture_audio(48, &delivered);
        const bool sounding = block[0] != 0;
        delete[] block;
        return sounding;
      },
      kDeadline));

  EXPECT_FALSE(source.capture_video(frame));
  EXPECT_EQ(frame.width, 48);
  EXPECT_EQ(frame.height, 1);
  EXPECT_EQ(frame.row_bytes, 128);
  EXPECT_EQ(frame.buffer, earlier);
}

// Captures from the output thread, the audio callback and the control server's threads run
// alongside the connection thread's teardowns and reconnections.
TEST_F(SourceTest, CapturesRunAlongsideReconnections) {
  ndi_sim::add_source("A", {320, 180});
  ndi_sim::add_source("B", {640, 360});
  VideoSource& source = build_source();
  std::atomic<bool> stop = false;
  std::thread video([&] {
    FrameData frame;
    while (!stop) source.capture_video(frame);
  });
  std::thread audio([&] {
    while (!stop) {
      std::int32_t delivered = 0;
      delete[] source.capture_audio(480, &delivered);
    }
  });
  std::thread control([&] {
    while (!stop) source.get_sources();
  });

  for (int i = 1; i <= 4; ++i) {
    source.set_source(i % 2 ? "A" : "B");
    if (!wait_for_count("Receiver created", i)) break;
  }
  stop = true;
  video.join();
  audio.join();
  control.join();
  EXPECT_EQ(count("Receiver created"), 4);
}

}  // namespace
