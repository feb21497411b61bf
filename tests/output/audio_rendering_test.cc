/*
 * Exercises the audio half of DeckLinkOutputDevice against the fake output. RenderAudioSamples
 * reads the buffered sample frame count, pulls enough 16-channel frames to reach the fill target,
 * and schedules what it got. The Audio fixture enables output at 1000/25000, serves the buffered
 * count from its `buffered` field, and bind_pull numbers every sample by frame and channel, so the
 * scheduled blocks show exactly which frames and channels arrived. The tests also check
 * remap_channels on its own, channel maps surviving a stop, write_audio_samples, and the console
 * message of get_buffered_audio_sample_count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output/deck_link_output_device.h"
#include "tests/output/device_fixture.h"
#include "tests/support/stderr_capture.h"

namespace fake_deck_link {
namespace {

using test_support::StderrCapture;
using testing::_;
using testing::Return;

// Output channel i takes input channel i.
constexpr ChannelMap identity{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Sample of channel c in sample frame f of the pulled audio.
int32_t sample(int64_t f, int c) { return int32_t(f * 100 + c); }

// Sets up a device that has been initialised and enabled, with the buffered count under the test's
// control.
class Audio : public DeviceTest {
 public:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(device->init());
    // The figure is two frames of 48 kHz audio: 48000 × 2 × 1000 / 25000 = 3840.
    ASSERT_TRUE(enable(1000, 25000));  // fill target 3840
    // The count is read from `buffered` at call time, so a test sets the field before rendering.
    ON_CALL(output, GetBufferedAudioSampleFrameCount).WillByDefault([this](uint32_t* count) {
      *count = buffered;
      return S_OK;
    });
  }

  // Binds a pull function that delivers up to `limit` sample frames, counting on from the last
  // sample frame it delivered.
  void bind_pull(int32_t limit = INT32_MAX) {
    // Records every request size and delivers min(wanted, limit) frames. For example, with limit
    // 100 a request for 2840 delivers frames next_frame to next_frame+99.
    device->set_pull_func([this, limit](int32_t wanted, int32_t* delivered) {
      pulls.push_back(wanted);
      *delivered = std::min(wanted, limit);
      // The cast to size_t comes before the multiply by 16 channels.
      auto* block = new int32_t[size_t(*delivered) * 16];
      for (int32_t f = 0; f < *delivered; ++f) {
        for (int c = 0; c < 16; ++c) block[f * 16 + c] = sample(next_frame + f, c);
      }
      // Advancing next_frame lets a later pull carry on the numbering: after a delivery of 840
      // frames, the next block starts at sample(840, c).
      next_frame += *delivered;
      return block;
    });
  }

  // Buffered sample frame count reported by the fake output.
  uint32_t buffered = 0;
  // The `wanted` argument of each pull, in call order.
  std::vector<int32_t> pulls;
  // Number of the first frame the next pull will deliver.
  int64_t next_frame = 0;
};

// `pulled` is the one pull request expected, if any; `scheduled` is the frame count expected at
// ScheduleAudioSamples, if any.
struct RenderCase {
  const char* name;
  HRESULT count_result;
  uint32_t buffered;
  bool pull_bound;
  int32_t delivery_limit;
  HRESULT schedule_result;
  HRESULT expected;
  std::optional<int32_t> pulled;
  std::optional<uint32_t> scheduled;

  friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

class Render : public Audio, public testing::WithParamInterface<RenderCase> {};

TEST_P(Render, TopsTheBufferUpToTheFillTarget) {
  const RenderCase& c = GetParam();
  buffered = c.buffered;
  // Only a failing count needs a one-shot expectation; otherwise the ON_CALL from SetUp answers
  // S_OK with `buffered`.
  if (c.count_result != S_OK) {
    EXPECT_CALL(output, GetBufferedAudioSampleFrameCount).WillOnce(Return(c.count_result));
  }
  if (c.pull_bound) bind_pull(c.delivery_limit);
  if (c.schedule_result != S_OK) {
    ON_CALL(output, ScheduleAudioSamples).WillByDefault(Return(c.schedule_result));
  }
  // value_or(0) only fills in the matcher; without a scheduled count the expectation is Times(0).
  EXPECT_CALL(output, ScheduleAudioSamples(_, c.scheduled.value_or(0), 0, 0, testing::NotNull()))
      .Times(c.scheduled ? 1 : 0);
  StderrCapture capture;
  EXPECT_EQ(device->RenderAudioSamples(false), c.expected);
  EXPECT_EQ(pulls, c.pulled ? std::vector<int32_t>{*c.pulled} : std::vector<int32_t>{});
  // No path prints anything, the failing ones included.
  EXPECT_EQ(capture.text(), "");
}

// Requests are target minus buffered: 3840 − 0 = 3840, 3840 − 1000 = 2840, 3840 − 3839 = 1. At or
// above the target there is no pull. A short or empty delivery is still scheduled at its delivered
// size, even 0. S_FALSE from the count or from scheduling is turned into E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Render,
    testing::Values(
        RenderCase{"CountFails", E_FAIL, 0, true, INT32_MAX, S_OK, E_FAIL, {}, {}},
        RenderCase{"CountGivesSFalse", S_FALSE, 0, true, INT32_MAX, S_OK, E_FAIL, {}, {}},
        RenderCase{"AtTheTarget", S_OK, 3840, true, INT32_MAX, S_OK, S_OK, {}, {}},
        RenderCase{"AboveTheTarget", S_OK, 9000, true, INT32_MAX, S_OK, S_OK, {}, {}},
        RenderCase{"NoPullFunction", S_OK, 0, false, INT32_MAX, S_OK, S_OK, {}, {}},
        RenderCase{"Empty", S_OK, 0, true, INT32_MAX, S_OK, S_OK, 3840, 3840u},
        RenderCase{"PartlyFilled", S_OK, 1000, true, INT32_MAX, S_OK, S_OK, 2840, 2840u},
        RenderCase{"OneShortOfTheTarget", S_OK, 3839, true, INT32_MAX, S_OK, S_OK, 1, 1u},
        RenderCase{"ShortDelivery", S_OK, 1000, true, 100, S_OK, S_OK, 2840, 100u},
        RenderCase{"NothingDelivered", S_OK, 1000, true, 0, S_OK, S_OK, 2840, 0u},
        RenderCase{"ScheduleFails", S_OK, 1000, true, INT32_MAX, E_FAIL, E_FAIL, 2840, 2840u},
        RenderCase{"ScheduleGivesSFalse", S_OK, 1000, true, INT32_MAX, S_FALSE, E_FAIL, 2840,
                   2840u}),
    [](const auto& info) { return info.param.name; });

// The first scheduling takes only 40 of 840 frames. The second render still asks for 840, and
// those frames start at 840, not at 40, so the other 800 are never scheduled again.
TEST_F(Audio, SamplesTheDriverDoesNotTakeAreDroppedNotOfferedAgain) {
  bind_pull();
  buffered = 3000;
  EXPECT_CALL(output, ScheduleAudioSamples(_, 840, 0, 0, _))
      .WillOnce([](void*, uint32_t, BMDTimeValue, BMDTimeScale, uint32_t* written) {
        *written = 40;
        return S_OK;
      })
      .WillOnce(testing::DoDefault());
  EXPECT_EQ(device->RenderAudioSamples(false), S_OK);
  EXPECT_EQ(device->RenderAudioSamples(false), S_OK);
  EXPECT_EQ(pulls, (std::vector<int32_t>{840, 840}));
  // The second callback scheduled fresh samples, starting where the first pull ended.
  const auto taken = output.audio_samples();
  ASSERT_EQ(taken.size(), 840u * 16);
  EXPECT_EQ(taken[0], sample(840, 0));
}

struct MapCase {
  const char* name;
  ChannelMap map;

  friend void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }
};

class Remap : public testing::TestWithParam<MapCase> {};

// Output channel ch of frame f must equal input channel map[ch] of that same frame.
TEST_P(Remap, OutputChannelCarriesTheMappedInputChannelInEveryFrame) {
  const ChannelMap& map = GetParam().map;
  constexpr int32_t frames = 5;
  std::vector<int32_t> input(frames * 16);
  for (int32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 16; ++c) input[f * 16 + c] = sample(f, c);
  }
  // The block comes back allocated with new[], and the test frees it with delete[].
  int32_t* output = DeckLinkOutputDevice::remap_channels(input.data(), frames, map);
  for (int32_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 16; ++ch) {
      EXPECT_EQ(output[f * 16 + ch], sample(f, map[ch])) << "frame " << f << " channel " << ch;
    }
  }
  delete[] output;
}

// `{}` value-initialises all sixteen entries to 0. In ThreeAndFourFromSix, indices 2 and 3 both
// read input index 5.
INSTANTIATE_TEST_SUITE_P(
    Maps, Remap,
    testing::Values(
        MapCase{"Identity", identity},
        MapCase{"FirstPairSwapped", {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        MapCase{"AllFromChannelZero", {}},
        MapCase{"ThreeAndFourFromSix", {0, 1, 5, 5, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        MapCase{"Reversed", {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        MapCase{"RotatedByOne", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}}),
    [](const auto& info) { return info.param.name; });

// With zero frames the input pointer is null and must not be read, yet a non-null block still
// comes back to be deleted.
TEST(RemapChannels, NoSampleFramesGiveAnEmptyBlockAndReadNothing) {
  int32_t* output = DeckLinkOutputDevice::remap_channels(nullptr, 0, identity);
  EXPECT_NE(output, nullptr);
  delete[] output;
}

// The first render plays frames 0–3839 through the identity map. The map set before stop_output is
// still in force after re-enabling: the second render's frames 3840 onward have channels 0 and 1
// swapped and channel 15 unchanged.
TEST_F(Audio, CallbackPlaysThroughTheOutputsMapWhichOutlivesAStop) {
  bind_pull();
  device->RenderAudioSamples(false);
  device->set_channel_map({1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  device->stop_output();
  ASSERT_TRUE(enable(1000, 25000));
  device->RenderAudioSamples(false);
  const auto taken = output.audio_samples();
  // `buffered` stays 0, so both renders pull a full 3840 frames.
  ASSERT_EQ(taken.size(), 2u * 3840 * 16);
  const int32_t* first = taken.data();
  const int32_t* second = first + 3840 * 16;
  // Steps of 1279 check frames 0, 1279, 2558 and 3837.
  for (int f = 0; f < 3840; f += 1279) {
    EXPECT_EQ(first[f * 16 + 0], sample(f, 0));
    EXPECT_EQ(first[f * 16 + 1], sample(f, 1));
    EXPECT_EQ(second[f * 16 + 0], sample(3840 + f, 1));
    EXPECT_EQ(second[f * 16 + 1], sample(3840 + f, 0));
    EXPECT_EQ(second[f * 16 + 15], sample(3840 + f, 15));
  }
}

// The caller's block and count go straight to ScheduleAudioSamples at time 0 and scale 0. A
// failure there prints nothing.
TEST_F(Audio, WriteAudioSamplesHandsTheBlockOverAndKeepsNoLock) {
  int32_t block[2 * 16] = {};
  EXPECT_CALL(output, ScheduleAudioSamples(block, 2, 0, 0, testing::NotNull()))
      .WillOnce(Return(E_FAIL));
  StderrCapture capture;
  device->write_audio_samples(block, 2);
  EXPECT_EQ(capture.text(), "");
}

// S_FALSE counts as a failure just like E_FAIL: the result is 0, even though the fake wrote 1234,
// and the message is printed.
TEST_F(Audio, BufferedSampleCountReportsAFailedQuery) {
  struct {
    HRESULT result;
    uint32_t expected;
    const char* console;
  } cases[] = {{S_OK, 1234, ""},
               {E_FAIL, 0, "getting sample frame count failed\n"},
               {S_FALSE, 0, "getting sample frame count failed\n"}};
  for (const auto& c : cases) {
    EXPECT_CALL(output, GetBufferedAudioSampleFrameCount).WillOnce([&](uint32_t* count) {
      *count = 1234;
      return c.result;
    });
    StderrCapture capture;
    EXPECT_EQ(device->get_buffered_audio_sample_count(), c.expected) << c.result;
    EXPECT_EQ(capture.text(), c.console);
  }
}

}  // namespace
}  // namespace fake_deck_link
