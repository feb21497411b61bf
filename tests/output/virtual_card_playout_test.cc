// The output device playing out in real time on the virtual card, seen through the card's
// capture of the SDI signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output/deck_link_output_device.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/crc32.h"
#include "platform/decklink/sim_control.h"
#include "tests/output/device_fixture.h"
#include "tests/support/played_frames.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::PlayedFrame;
using test_support::StderrCapture;

enum CardIndex { playout_card, restart_card, faults_card };

CComPtr<IDeckLink> card(int index) {
  CComPtr<IDeckLinkIterator> iterator;
  EXPECT_EQ(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                             reinterpret_cast<void**>(&iterator)),
            S_OK);
  CComPtr<IDeckLink> deckLink;
  for (int i = 0; i <= index && iterator; ++i) {
    if (iterator->Next(&deckLink) != S_OK) return nullptr;
  }
  return deckLink;
}

// Two frames of 48 kHz audio at 25 frames per second: what the device keeps queued on the card.
constexpr uint32_t fill_target = 3840;

// Sample of channel c in the n-th sample frame that the source delivers; never silence.
int32_t source_sample(int64_t n, int c) { return int32_t((n + 1) * 16 + c); }

class VirtualCardPlayout : public testing::Test {
 public:
  void open(CardIndex index) {
    decklink_sim::configure({true,
                             {{u"Playout", {"1080p25"}},
                              {u"Restart", {"1080p25", "1080p50"}},
                              {u"Faults", {"1080p25"}}},
                             capture.path().string()});
    card_index = index;
    deckLink = card(index);
    ASSERT_TRUE(deckLink);
    output = deckLink.p;
    ASSERT_TRUE(output);
    device.Attach(new DeckLinkOutputDevice(deckLink));
    ASSERT_TRUE(device->init());
    // Made before playback starts: the timeline runs from the enable on. Small pictures keep
    // the test light under the sanitizers; the card plays any size.
    for (uint8_t seed = 0; seed < 4; ++seed) {
      pictures.push_back(fake_deck_link::make_frame(384, 216, seed));
      crcs.push_back(
          decklink_sim::crc32({pictures.back()->buffer, size_t(pictures.back()->buffer_size())}));
    }
  }

  void TearDown() override {
    if (device) device->stop_output();
    decklink_sim::clear_faults();
  }

  std::filesystem::path dir() const { return capture.path() / std::to_string(card_index); }

  // A source of audio that counts on from one sample frame to the next.
  void bind_counting_source() {
    device->set_pull_func([this](int32_t wanted, int32_t* delivered) {
      auto* block = new int32_t[size_t(wanted) * 16];
      for (int32_t f = 0; f < wanted; ++f) {
        for (int c = 0; c < 16; ++c) block[f * 16 + c] = source_sample(pulled + f, c);
      }
      pulled += wanted;
      *delivered = wanted;
      return block;
    });
  }

  // Runs the output thread's loop for `frames` frames, as the sink does; gives up (releasing
  // a stuck wait) after the deadline. Frame i shows picture i % 4.
  void play(int frames, const std::function<void(int)>& before_each = {}) {
    std::atomic<bool> done{false};
    std::thread loop([&] {
      for (int i = 0; i < frames && device->wait_for_free_slot(); ++i) {
        if (before_each) before_each(i);
        {
          std::lock_guard lock(vanc_data_mutex);
          if (i == 5) vanc_data.push_back("hi");
        }
        device->schedule_frame(*pictures[i % 4], tally_data, vanc_data, vanc_data_mutex);
        uint32_t count = 0;
        output->GetBufferedVideoFrameCount(&count);
        max_in_driver = std::max(max_in_driver, count);
        output->GetBufferedAudioSampleFrameCount(&count);
        max_audio = std::max(max_audio, count);
      }
      done = true;
    });
    const bool finished = eventually([&] { return done.load(); }, 30s);
    if (!finished) device->request_abort();
    loop.join();
    ASSERT_TRUE(finished) << "the output loop stopped waiting for a free slot";
  }

  std::vector<PlayedFrame> wait_for_frames(size_t count) {
    std::vector<PlayedFrame> frames;
    eventually(
        [&] {
          return (frames = test_support::read_played_frames(dir() / "frames.log")).size() >= count;
        },
        10s);
    return frames;
  }

  const test_support::TempDir capture{"output-device"};
  CardIndex card_index = playout_card;
  CComPtr<IDeckLink> deckLink;
  CComQIPtr<IDeckLinkOutput> output;
  CComPtr<DeckLinkOutputDevice> device;
  std::string tally_data = "tally\x01";
  std::list<std::string> vanc_data;
  std::mutex vanc_data_mutex;
  int64_t pulled = 0;
  std::vector<std::unique_ptr<FrameData>> pictures;
  std::vector<uint32_t> crcs;
  uint32_t max_in_driver = 0;
  uint32_t max_audio = 0;
};

TEST_F(VirtualCardPlayout, PlaysBackToBackWithThreeFramesPendingAndTwoFramesOfAudio) {
  open(playout_card);
  bind_counting_source();
  device->set_channel_map({1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  ASSERT_TRUE(device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV));

  constexpr int frames = 40;
  play(frames);

  EXPECT_LE(max_in_driver, 3u);
  // The buffer is topped up to the fill target every 10 ms and drains 480 in between.
  EXPECT_LE(max_audio, fill_target);

  const std::vector<PlayedFrame> played = wait_for_frames(frames);
  ASSERT_EQ(played.size(), size_t(frames));
  // Only a machine that kept up lets the loop get three frames ahead and the callback keep the
  // audio topped up; a late or dropped frame tells that it did not.
  if (std::ranges::all_of(played, [](const PlayedFrame& f) { return f.result == "displayed"; })) {
    EXPECT_EQ(max_in_driver, 3u);
    EXPECT_GE(max_audio, fill_target - 480u);
  }
  int with_payload = 0;
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(played[i].time, 1000 * (i + 1));
    EXPECT_EQ(played[i].duration, 1000);
    EXPECT_EQ(played[i].scale, 25000);
    EXPECT_EQ(played[i].size, "384x216");
    EXPECT_EQ(played[i].row_bytes, 1024);
    EXPECT_EQ(played[i].crc, crcs[i % 4]);
    ASSERT_FALSE(played[i].vanc.empty());
    EXPECT_EQ(played[i].vanc[0], "15/51/52/01");
    if (played[i].vanc.size() > 1) {
      ++with_payload;
      EXPECT_EQ(played[i].vanc, (std::vector<std::string>{"15/51/52/01", "16/51/53/6869"}));
    }
  }
  EXPECT_EQ(with_payload, 1);

  device->stop_output();
  // The stop ends the callbacks, so what was pulled is final. The card played all of it but
  // what it still held, at most one fill target, and the capture writes it whole and in order,
  // with channels 0 and 1 exchanged. Silence is what the card plays when it runs dry.
  const int64_t pulled_in_all = pulled;
  test_support::PlayedAudioReader played_audio(dir() / "audio.raw");
  int64_t n = 0;
  std::optional<size_t> out_of_order;
  size_t f = 0;
  eventually(
      [&] {
        const std::vector<int32_t>& audio = played_audio.read_more();
        for (; !out_of_order && (f + 1) * 16 <= audio.size(); ++f) {
          const int32_t* frame = &audio[f * 16];
          if (frame[0] == 0 && frame[1] == 0) continue;
          if (frame[0] != source_sample(n, 1) || frame[1] != source_sample(n, 0) ||
              frame[15] != source_sample(n, 15)) {
            out_of_order = f;
          } else {
            ++n;
          }
        }
        return out_of_order || n >= pulled_in_all - fill_target;
      },
      10s);
  EXPECT_FALSE(out_of_order) << "sample frame " << *out_of_order << " is not the source's " << n;
  EXPECT_GE(n, pulled_in_all - fill_target);
  EXPECT_LE(n, pulled_in_all);
}

// After a stretch without frames the next one goes three slots ahead of where the card's clock
// stands, however far the clock ran on; the card's own clock, read after the hand-over, tells
// whether the frame came in time to be shown.
TEST_F(VirtualCardPlayout, AfterAStretchWithoutFramesTheNextGoesThreeSlotsAheadOfTheCard) {
  open(playout_card);
  ASSERT_TRUE(device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV));
  BMDTimeValue before = 0;
  BMDTimeValue after = 0;
  double speed = 0;
  ASSERT_TRUE(eventually([&] {
    return output->GetScheduledStreamTime(25000, &before, &speed) == S_OK && before >= 10'000;
  }));

  device->note_no_frame();
  ASSERT_EQ(output->GetScheduledStreamTime(25000, &before, &speed), S_OK);
  std::list<std::string> vanc{"hi"};
  device->schedule_frame(*pictures[0], "", vanc, vanc_data_mutex);
  ASSERT_EQ(output->GetScheduledStreamTime(25000, &after, &speed), S_OK);

  const std::vector<PlayedFrame> played = wait_for_frames(1);
  ASSERT_EQ(played.size(), 1u);
  const auto three_slots_ahead = [](BMDTimeValue t) { return ((t + 999) / 1000 + 3) * 1000; };
  EXPECT_GE(played[0].time, three_slots_ahead(before)) << played[0].line;
  EXPECT_LE(played[0].time, three_slots_ahead(after)) << played[0].line;
  EXPECT_EQ(played[0].vanc, std::vector<std::string>{"16/51/53/6869"});
  if (after < played[0].time) {
    EXPECT_EQ(played[0].result, "displayed") << played[0].line;
  }
}

TEST_F(VirtualCardPlayout, ReEnabledOutputRestartsAtTimeZeroAndIsServedAtOnce) {
  open(restart_card);
  ASSERT_TRUE(device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV));
  play(5);
  // Stopped with frames still pending: their completions never reach the device.
  device->stop_output();
  device->request_abort();
  ASSERT_TRUE(device->enable_output(bmdModeHD1080p50, bmdFormat10BitYUV));
  play(4);
  const std::vector<PlayedFrame> played = wait_for_frames(9);
  ASSERT_EQ(played.size(), 9u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(played[5 + i].time, 1000 * (i + 1));
    EXPECT_EQ(played[5 + i].scale, 50000);
  }
}

TEST_F(VirtualCardPlayout, RefusedCallsShowInTheSignal) {
  open(faults_card);
  ASSERT_TRUE(device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV));
  StderrCapture capture;
  play(8, [](int i) {
    using decklink_sim::Call;
    if (i == 2) decklink_sim::inject_fault(Call::ScheduleVideoFrame, E_FAIL, 1, 0, faults_card);
    // Frame 5 carries the tally and "hi"; the card refuses the tally packet.
    if (i == 5) decklink_sim::inject_fault(Call::AttachPacket, E_FAIL, 1, 0, faults_card);
    if (i == 6) {
      decklink_sim::inject_fault(Call::QueryAncillaryPackets, E_NOINTERFACE, 1, 0, faults_card);
    }
  });
  const std::vector<PlayedFrame> played = wait_for_frames(7);
  ASSERT_EQ(played.size(), 7u);
  std::vector<int64_t> times;
  for (const PlayedFrame& f : played) times.push_back(f.time);
  // The refused frame leaves a gap in the timeline.
  EXPECT_EQ(times, (std::vector<int64_t>{1000, 2000, 4000, 5000, 6000, 7000, 8000}));
  EXPECT_EQ(played[4].vanc, std::vector<std::string>{"16/51/53/6869"});
  EXPECT_TRUE(played[5].vanc.empty());
  EXPECT_EQ(played[6].vanc, std::vector<std::string>{"15/51/52/01"});
  EXPECT_EQ(capture.text(),
            "video frame schedule fail:-2147467259setting ancillary failed\n"
            "Frame packet interface query failed\n");
}

}  // namespace
