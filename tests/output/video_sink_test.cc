#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <random>
#include <ranges>
#include <thread>

#include "output/channel_map.h"
#include "tests/output/sink_fixture.h"

namespace sink_test {
namespace {

using decklink_sim::Call;

constexpr ChannelMap kIdentity{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr ChannelMap kSwap01{1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr ChannelMap kAllFive{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out.empty() ? "-" : out;
}

std::string tally_packet(const std::string& data) { return "15/51/52/" + hex(data); }
std::string other_packet(const std::string& payload) { return "16/51/53/" + hex(payload); }

// The source's channel c carries a square wave of amplitude (c + 1) * 2^26, so every audible
// sample frame tells which source channel each output channel carries. Silent sample frames
// (before the source's audio arrives, or an underrun) tell nothing and are skipped. Appends
// what the sample frames from `next` on tell, and moves `next` past them.
void add_heard_maps(const std::vector<int32_t>& samples, std::size_t& next,
                    std::vector<ChannelMap>& maps) {
  for (; next < samples.size() / 16; ++next) {
    const int32_t* frame = &samples[next * 16];
    if (std::any_of(frame, frame + 16, [](int32_t s) { return s == 0; })) continue;
    ChannelMap map{};
    for (int ch = 0; ch < 16; ++ch) {
      map[ch] = static_cast<uint8_t>((std::abs(int64_t{frame[ch]}) >> 26) - 1);
    }
    maps.push_back(map);
  }
}

TEST_F(SinkTest, PlaysAtTheModesRateWithAtMostThreeFramesAheadOfThePrimingOne) {
  configure({{u"Card A", {"1080p25", "1080p50"}}});
  VideoSink& sink = build();
  connect_source();
  CComPtr<IDeckLinkOutput> card = card_output(0);

  ASSERT_EQ(sink.set_sink("1080p50", "Card A"), "ok");
  uint32_t most_pending = 0;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        uint32_t pending = 0;
        EXPECT_EQ(card->GetBufferedVideoFrameCount(&pending), S_OK);
        most_pending = std::max(most_pending, pending);
        return frames(0).size() >= 50;
      },
      kDeadline));

  const std::vector<PlayedFrame> run = last_run(frames(0));
  ASSERT_GE(run.size(), 50u);
  EXPECT_TRUE(plays_back_to_back(run, 1000, 50000));
  EXPECT_LE(most_pending, 4u);
  // Only a machine that kept up lets the thread get three frames ahead; a late or dropped frame
  // tells that it did not.
  if (std::ranges::all_of(run, [](const PlayedFrame& f) { return f.result == "displayed"; })) {
    EXPECT_GE(most_pending, 3u) << "the output thread keeps the card fed ahead";
  }
  EXPECT_EQ(err.text().find("video frame schedule fail:"), std::string::npos);
}

struct Reselection {
  const char* label;
  const char* first_mode;
  const char* second_mode;
  int64_t second_scale;

  friend void PrintTo(const Reselection& r, std::ostream* os) { *os << r.label; }
};

class SinkReselectionTest : public SinkTest, public testing::WithParamInterface<Reselection> {};

TEST_P(SinkReselectionTest, NamingTheActiveOutputAgainRestartsItAtTimeZero) {
  configure({{u"Card A", {"1080p25", "1080p50"}}});
  VideoSink& sink = build();
  connect_source();
  ASSERT_EQ(sink.set_sink(GetParam().first_mode, "Card A"), "ok");
  wait_for_run(0, 5);

  const std::size_t before = frames(0).size();
  ASSERT_EQ(sink.set_sink(GetParam().second_mode, "Card A"), "ok");

  // More frames than the priming one and the three the thread had in flight: the abort that
  // stopped the earlier run did not outlive the new enable. A frame that the thread was handing
  // over across the re-selection went to the earlier run, so the new one is whole and alone.
  const std::vector<PlayedFrame> run = wait_for_run(0, 12, before);
  EXPECT_TRUE(plays_back_to_back(run, 1000, GetParam().second_scale));
}

INSTANTIATE_TEST_SUITE_P(SameAndOtherMode, SinkReselectionTest,
                         testing::Values(Reselection{"SameMode", "1080p25", "1080p25", 25000},
                                         Reselection{"OtherMode", "1080p25", "1080p50", 50000}),
                         [](const auto& info) { return std::string(info.param.label); });

struct Selection {
  const char* label;
  const char* mode;
  const char* name;
  const char* reply;
  bool plays_card_b;

  friend void PrintTo(const Selection& s, std::ostream* os) { *os << s.label; }
};

class SinkSelectionTest : public SinkTest, public testing::WithParamInterface<Selection> {};

TEST_P(SinkSelectionTest, AnySelectionStopsWhatPlayed) {
  configure({{u"Card A", {"1080p25", "1080p50"}}, {u"Card B", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  wait_for_run(0, 5);

  EXPECT_EQ(sink.set_sink(GetParam().mode, GetParam().name), GetParam().reply);
  EXPECT_FALSE(video_output_enabled(0, bmdModeHD1080p25)) << "card A still plays";

  // Card B plays either way, at once or once named: the output thread went back to waiting
  // for an output and took up the new one.
  if (!GetParam().plays_card_b) {
    EXPECT_TRUE(frames(1).empty());
    ASSERT_EQ(sink.set_sink("1080p25", "Card B"), "ok");
  }
  EXPECT_TRUE(plays_back_to_back(wait_for_run(1, 10), 1000, 25000));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SinkSelectionTest,
    testing::Values(
        Selection{"OtherOutput", "1080p25", "Card B", "ok", true},
        Selection{"UnknownName", "1080p25", "Nobody", "ok", false},
        Selection{"NameInOtherCase", "1080p25", "card a", "ok", false},
        Selection{"NameWithTrailingBlank", "1080p25", "Card A ", "ok", false},
        Selection{"UnlistedMode", "1080p24", "Card A", "Mode is not supported", false},
        Selection{"ModeInOtherCase", "1080P25", "Card A", "Mode is not supported", false},
        Selection{"ModeWithLeadingBlank", " 1080p25", "Card A", "Mode is not supported", false},
        Selection{"ModeOfAnotherOutput", "1080p50", "Card B", "Mode is not supported", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SinkTest, OfTwoOutputsOfOneNameOnlyTheFirstCanBeSelected) {
  configure({{u"Twin", {"1080p25"}}, {u"Twin", {"1080p50"}}});
  VideoSink& sink = build();
  connect_source();

  EXPECT_EQ(sink.set_sink("1080p50", "Twin"), "Mode is not supported");
  ASSERT_EQ(sink.set_sink("1080p25", "Twin"), "ok");
  EXPECT_TRUE(plays_back_to_back(wait_for_run(0, 10), 1000, 25000));
  EXPECT_FALSE(video_output_enabled(1, bmdModeHD1080p50));
}

TEST_F(SinkTest, AfterAFailedEnableTheOutputStaysActive) {
  configure({{u"Card A", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();
  CComPtr<IDeckLinkOutput> card = card_output(0);
  decklink_sim::inject_fault(Call::StartScheduledPlayback, E_FAIL, 1, 0, 0);

  EXPECT_EQ(sink.set_sink("1080p25", "Card A"), "Failed to enable decklink output");
  EXPECT_TRUE(err.wait_for("start scheduled playback failed\n"));
  // The output thread hands the output frames, which wait on the card that does not play.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        uint32_t pending = 0;
        return card->GetBufferedVideoFrameCount(&pending) == S_OK && pending == 3;
      },
      kDeadline));

  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  std::vector<PlayedFrame> run;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        // The re-selection flushed the frames that waited on the card.
        run = frames(0);
        const auto flushed =
            std::ranges::find(run | std::views::reverse, "flushed", &PlayedFrame::result);
        run.erase(run.begin(), flushed.base());
        return run.size() >= 10;
      },
      kDeadline))
      << run.size() << " frames played after the re-selection";
  // Whether the output thread or the priming frame takes the first slot, each frame reaches the
  // card in the order of its slot, so the card completes the run in display order.
  EXPECT_TRUE(plays_back_to_back(run, 1000, 25000));
}

struct FailingStep {
  const char* label;
  Call call;

  friend void PrintTo(const FailingStep& step, std::ostream* os) { *os << step.label; }
};

class SinkFailedReEnableTest : public SinkTest, public testing::WithParamInterface<FailingStep> {};

// An output that played is named again and its enable fails before playback is set up. It
// stays active, and the output thread serves it as any active output: it hands it frames and
// does not cycle without pause.
TEST_P(SinkFailedReEnableTest, TheOutputThreadHandsTheOutputFramesWithoutSpinning) {
  configure({{u"Card A", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  wait_for_run(0, 5);

  CComPtr<IDeckLinkOutput> card = card_output(0);
  // The source has a frame for every cycle, so each cycle that gets a slot hands one over.
  const auto handed = [] { return decklink_sim::call_count(Call::ScheduleVideoFrame, 0); };
  decklink_sim::inject_fault(GetParam().call, E_FAIL, 1, 0, 0);
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "Failed to enable decklink output");
  // One frame may have been in flight across the selection; the others come from cycles after.
  // An output that refuses frames is handed one at every cycle. One whose video output was
  // enabled takes three, which can all be handed before the reply: they fill the card that the
  // selection emptied.
  const uint64_t after_reply = handed();
  uint32_t buffered = 0;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        return handed() >= after_reply + 2 ||
               (card->GetBufferedVideoFrameCount(&buffered) == S_OK && buffered == 3);
      },
      kDeadline))
      << handed() - after_reply << " frames handed to the output after the failed enable, "
      << buffered << " waiting on the card";

  const auto start = std::chrono::steady_clock::now();
  const uint64_t before = handed();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t cycles = handed() - before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // The output refuses frames, or takes three and completes none; a refusal costs the thread
  // a pause of a millisecond, so twice that pace is a generous bound.
  EXPECT_LE(cycles, static_cast<uint64_t>(2 * elapsed.count() + 10))
      << "in " << elapsed.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Steps, SinkFailedReEnableTest,
                         testing::Values(FailingStep{"SupportQuery", Call::DoesSupportVideoMode},
                                         FailingStep{"VideoOutput", Call::EnableVideoOutput},
                                         FailingStep{"DisplayMode", Call::GetDisplayMode},
                                         FailingStep{"FrameRate", Call::GetFrameRate}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SinkTest, PayloadsQueuedWhileNothingPlaysGoWithTheThreadsFirstFrameNotThePrimingOne) {
  configure({{u"Card A", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();
  sink.set_vanc(std::string("tally\x01\x02", 7));
  sink.set_vanc("first");
  sink.set_vanc("second");

  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  const std::vector<PlayedFrame> run = wait_for_run(0, 5);
  ASSERT_GE(run.size(), 5u);
  EXPECT_TRUE(run[0].vanc.empty()) << "the priming frame carries no payload";
  const std::string tally = tally_packet("\x01\x02");
  EXPECT_EQ(run[1].vanc,
            (std::vector<std::string>{tally, other_packet("first"), other_packet("second")}));
  for (std::size_t k = 2; k < run.size(); ++k) {
    EXPECT_EQ(run[k].vanc, std::vector<std::string>{tally}) << "frame " << k;
  }
}

TEST_F(SinkTest, TheTallyGoesFirstOnEveryFrameAndOtherPayloadsOnceInOrderOfArrival) {
  configure({{u"Card A", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  wait_for_run(0, 3);

  // Only the exact lower-case prefix makes a tally payload; "tally" alone is one, with no data.
  const std::vector<std::string> others = {"Tally!", " tally", "", "tall", "one", "two"};
  sink.set_vanc("tally");
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const std::vector<PlayedFrame> run = last_run(frames(0));
        return !run.empty() && run.back().vanc == std::vector<std::string>{tally_packet("")};
      },
      kDeadline));
  for (const std::string& payload : others) sink.set_vanc(payload);
  sink.set_vanc("tallyB");
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const std::vector<PlayedFrame> run = last_run(frames(0));
        return !run.empty() && run.back().vanc == std::vector<std::string>{tally_packet("B")};
      },
      kDeadline));

  std::vector<std::string> tallies;
  std::vector<std::string> sent;
  for (const PlayedFrame& frame : last_run(frames(0))) {
    for (std::size_t i = 0; i < frame.vanc.size(); ++i) {
      const bool is_tally = frame.vanc[i].starts_with("15/51/52/");
      EXPECT_EQ(is_tally, i == 0) << "frame " << frame.time << " packet " << i;
      if (is_tally && (tallies.empty() || tallies.back() != frame.vanc[i])) {
        tallies.push_back(frame.vanc[i]);
      }
      if (!is_tally) sent.push_back(frame.vanc[i]);
    }
  }
  std::vector<std::string> expected;
  for (const std::string& payload : others) expected.push_back(other_packet(payload));
  EXPECT_EQ(sent, expected);
  // Replaced once, never removed.
  EXPECT_EQ(tallies, (std::vector<std::string>{tally_packet(""), tally_packet("B")}));
}

TEST_F(SinkTest, PayloadsQueuedWhileTheSourceHasNoFrameGoWithItsFirstFrame) {
  configure({{u"Card A", {"1080p25"}}});
  VideoSink& sink = build();
  // No source yet: nothing to prime the output with, nothing for the output thread to send.
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  sink.set_vanc("waiting");

  connect_source();
  const std::vector<PlayedFrame> played = wait_for_frames(0, 3);
  EXPECT_EQ(played[0].vanc, std::vector<std::string>{other_packet("waiting")});
  EXPECT_EQ(played[1].time, played[0].time + 1000) << played[1].line;
  EXPECT_TRUE(played[1].vanc.empty());
}

TEST_F(SinkTest, EachOutputKeepsItsChannelMapAcrossSelections) {
  configure({{u"Card A", {"1080p25"}}, {u"Card B", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();

  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  sink.set_channels(kSwap01);
  ASSERT_EQ(sink.set_sink("1080p25", "Nobody"), "ok");
  sink.set_channels(kAllFive);

  // The newest audio of each output, once it plays a good stretch of the source.
  auto heard_tail = [&](int card, std::size_t from) {
    std::vector<ChannelMap> maps;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          add_heard_maps(audio(card), from, maps);
          return maps.size() >= 9600;
        },
        kDeadline));
    return std::vector<ChannelMap>(maps.end() - std::min<std::size_t>(maps.size(), 2400),
                                   maps.end());
  };
  auto all_equal = [](const std::vector<ChannelMap>& maps, const ChannelMap& expected) {
    return !maps.empty() &&
           std::ranges::all_of(maps, [&](const ChannelMap& m) { return m == expected; });
  };

  const std::size_t b_from = audio(1).size() / 16;
  ASSERT_EQ(sink.set_sink("1080p25", "Card B"), "ok");
  EXPECT_TRUE(all_equal(heard_tail(1, b_from), kIdentity))
      << "a map sent while no output was active reached an output";

  const std::size_t a_from = audio(0).size() / 16;
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  EXPECT_TRUE(all_equal(heard_tail(0, a_from), kSwap01));
}

// Stops the process when the test it guards does not finish in time, so that a deadlock fails
// the test instead of hanging the run.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread([this, limit] {
          std::unique_lock lock(mutex);
          if (!finished_cv.wait_for(lock, limit, [this] { return finished; })) {
            ADD_FAILURE() << "no progress within " << limit.count() << " s: deadlock";
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    finished_cv.notify_one();
    thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::thread thread;
};

TEST_F(SinkTest, ControlCallsFromManyThreadsWhilePlayingNeitherRaceNorDeadlock) {
  configure({{u"Card A", {"1080p25", "1080p50"}}, {u"Card B", {"1080p25"}}});
  VideoSink& sink = build();
  connect_source();

  struct Request {
    const char* mode;
    const char* name;
    const char* reply;
  };
  static constexpr Request calls[] = {
      {"1080p25", "Card A", "ok"}, {"1080p50", "Card A", "ok"},
      {"1080p25", "Card B", "ok"}, {"1080p50", "Card B", "Mode is not supported"},
      {"1080p25", "Nobody", "ok"},
  };
  {
    Watchdog watchdog(std::chrono::seconds(120));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> clients;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      clients.emplace_back([&, seed] {
        std::mt19937 random(seed);
        for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
          switch (random() % 3) {
            case 0: {
              const Request& call = calls[random() % std::size(calls)];
              EXPECT_EQ(sink.set_sink(call.mode, call.name), call.reply);
              break;
            }
            case 1: {
              ChannelMap map;
              for (uint8_t& channel : map) channel = static_cast<uint8_t>(random() % 16);
              sink.set_channels(map);
              break;
            }
            default:
              sink.set_vanc((random() % 4 == 0 ? "tally" : "payload") + std::to_string(n));
          }
        }
      });
    }
    for (std::thread& client : clients) client.join();
  }

  const std::size_t before = frames(0).size();
  ASSERT_EQ(sink.set_sink("1080p25", "Card A"), "ok");
  // Whatever the storm left behind, the new run plays whole from its first slot.
  EXPECT_TRUE(plays_back_to_back(wait_for_run(0, 14, before), 1000, 25000));
}

}  // namespace
}  // namespace sink_test
