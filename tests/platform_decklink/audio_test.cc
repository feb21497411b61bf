/*
 * Tests the virtual card's audio output through its COM interface. Each test gets a fresh capture
 * directory and a single 1080p50 card writing into it, and enables 16-channel, 48 kHz continuous
 * audio. The tests check buffering, the rate and timing of playback and of RenderAudioSamples
 * calls, the bytes the card writes to audio.raw, and how clearing the audio callback deals with a
 * running call. Timing checks bound each count between clock readings taken on either side of the
 * event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/platform_decklink/card_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using decklink_test::Clock;
using decklink_test::Gate;
using decklink_test::Recorder;
using decklink_test::refs;
using test_support::eventually;

// Every buffer interleaves this many 32-bit samples per sample frame, and the card is enabled with
// the same count, so a frame count is a sample count divided by it.
constexpr uint32_t channels = 16;

// Sample frames a 48 kHz stream plays in d.
int64_t frames_in(Clock::duration d) {
  // Works in nanoseconds times 48 per million, which is 48 frames per millisecond: 1 s gives
  // 1,000,000,000 * 48 / 1,000,000 = 48000, and 10 ms gives 480.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() * 48 / 1'000'000;
}

// Numbers the samples 1, 2, 3 and so on across every channel, so no sample is zero: a played block
// stands apart from silence, and any shift shows in a comparison.
std::vector<int32_t> pattern(uint32_t frames) {
  std::vector<int32_t> samples(size_t{frames} * channels);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i + 1);
  return samples;
}

class AudioTest : public testing::Test {
 protected:
  // The recorder is only registered by enable(true), so tests that call enable() run without an
  // audio callback.
  AudioTest() { recorder.Attach(new Recorder); }

  void enable(bool with_recorder = false) {
    ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
    ASSERT_EQ(output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger,
                                        channels, bmdAudioOutputStreamContinuous),
              S_OK);
    if (with_recorder) output->SetAudioCallback(recorder);
  }
  uint32_t buffered() {
    uint32_t count = 0;
    EXPECT_EQ(output->GetBufferedAudioSampleFrameCount(&count), S_OK);
    return count;
  }
  // The frame count passed is the vector's sample count over the channel count. The call returns
  // how many frames the card took, which may be fewer than offered.
  uint32_t schedule(std::vector<int32_t>& samples) {
    uint32_t written = 0;
    EXPECT_EQ(output->ScheduleAudioSamples(
                  samples.data(), static_cast<uint32_t>(samples.size() / channels), 0, 0, &written),
              S_OK);
    return written;
  }

  // Members are built in declaration order: the temporary directory first, then its path, and only
  // then the card that captures into it.
  const test_support::TempDir capture{"decklink-audio"};
  const std::string capture_dir = capture.path().string();
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output({"1080p50"}, capture_dir);
  CComPtr<Recorder> recorder;
};

TEST_F(AudioTest, PlaysFortyEightThousandSampleFramesPerSecondOncePlaybackRuns) {
  enable(true);
  std::vector<int32_t> second = pattern(48000);
  // 48000 frames is one second at 48 kHz.
  ASSERT_EQ(schedule(second), 48000u);
  // Before playback, the card only asks for more (preroll) and plays nothing.
  ASSERT_TRUE(eventually([&] { return recorder->prerolls().size() >= 3; }));
  // Preroll plays nothing, so the whole second is still buffered.
  EXPECT_EQ(buffered(), 48000u);

  const Clock::time_point before_start = Clock::now();
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
  const Clock::time_point after_start = Clock::now();
  // Waiting until a tenth of a second (4800 frames) has played gives a count large enough to
  // compare with the clock.
  ASSERT_TRUE(eventually([&] { return buffered() < 48000 - 4800; }));
  const Clock::time_point before_count = Clock::now();
  const int64_t played = 48000 - int64_t{buffered()};
  const Clock::time_point after_count = Clock::now();
  // The played count must lie between the frames due in the shortest window the card could have
  // played (after the start returned, until before the read) and the longest one (before the
  // start, until after the read).
  EXPECT_GE(played, frames_in(before_count - after_start));
  EXPECT_LE(played, frames_in(after_count - before_start));
  // The latest call came after playback started, so it is not a preroll.
  EXPECT_FALSE(recorder->prerolls().back());
}

TEST_F(AudioTest, AsksForAudioEveryTenMilliseconds) {
  enable(true);
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
  const Clock::time_point start = Clock::now();
  // Calls made during preroll, before the start, are left out of the count.
  const size_t calls_before = recorder->prerolls().size();
  ASSERT_TRUE(eventually([&] { return recorder->prerolls().size() >= calls_before + 21; }));
  const auto elapsed = Clock::now() - start;
  // Twenty intervals lie between the first call after the start and the 21st; the first may
  // have been due up to one interval before the start.
  EXPECT_GE(elapsed, 19 * 10ms);
  // The upper bound allows 40 ms per interval, four times the expected spacing, for a loaded
  // machine.
  EXPECT_LT(elapsed, 20 * 40ms);
}

TEST_F(AudioTest, CapturesWhatIsPlayedAndSilenceOnUnderrun) {
  enable();
  std::vector<int32_t> samples = pattern(4800);
  const std::vector<int32_t> expected = samples;
  // 4800 frames is 100 ms of audio.
  ASSERT_EQ(schedule(samples), 4800u);
  // The card copied the samples in the call.
  std::fill(samples.begin(), samples.end(), -1);
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);

  const std::string raw = capture_dir + "/0/audio.raw";
  // Waits for 9600 frames (200 ms): 9600 * 16 channels * 4 bytes = 614,400 bytes. The first half
  // is the queued block and the rest is what the card played after running dry.
  const size_t bytes = size_t{9600} * channels * sizeof(int32_t);
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(raw) >= bytes; }));
  EXPECT_EQ(buffered(), 0u);
  const std::string played = decklink_test::read_file(raw);
  std::vector<int32_t> heard(9600 * channels);
  // Only the judged bytes are copied, since the file may have grown by now.
  std::memcpy(heard.data(), played.data(), bytes);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_TRUE(
      std::all_of(heard.begin() + expected.size(), heard.end(), [](int32_t s) { return s == 0; }));
}

// A card whose audio thread gets no time goes on with its video and, once the thread runs again,
// plays the whole time it missed at once: what was queued, and silence for the rest.
TEST_F(AudioTest, HeldAudioThreadCatchesUpWithSilenceAndCopiesNoMoreThanWasQueued) {
  // Frame completions show that video keeps running while audio is held.
  output->SetScheduledFrameCompletionCallback(recorder);
  enable();
  // 200 frames of 1000 units at scale 50000 are 20 ms each, four seconds of video, which outlasts
  // the three-second hold.
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(output->ScheduleVideoFrame(decklink_test::make_frame(output), k * 1000, 1000, 50000),
              S_OK);
  }
  // Half a second of audio, so all of it is due by the time 50 frames (one second) have completed.
  std::vector<int32_t> first = pattern(24000);
  ASSERT_EQ(schedule(first), 24000u);
  decklink_sim::hold_audio(true);
  const Clock::time_point before_start = Clock::now();
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
  const Clock::time_point after_start = Clock::now();

  // A second of frames completes and reaches the capture meanwhile.
  ASSERT_TRUE(eventually([&] { return recorder->completions().size() >= 50; }));
  ASSERT_TRUE(eventually([&] {
    return std::ranges::count(decklink_test::read_file(capture_dir + "/0/frames.log"), '\n') >= 50;
  }));
  // Queued from another thread once the first samples have all played: they follow silence.
  std::vector<int32_t> second = pattern(12000);
  // Negated, the second block differs both from silence and from the first block.
  for (int32_t& s : second) s = -s;
  const Clock::time_point before_second = Clock::now();
  ASSERT_EQ(schedule(second), 12000u);
  const Clock::time_point after_second = Clock::now();
  // The hold lasts until three seconds after the start, well past both blocks.
  std::this_thread::sleep_until(after_start + 3s);
  const Clock::time_point released = Clock::now();
  decklink_sim::hold_audio(false);

  const std::string raw = capture_dir + "/0/audio.raw";
  const size_t frame_bytes = channels * sizeof(int32_t);
  // Frames due while the thread was held, about 3 s * 48000 = 144000.
  const auto missed = static_cast<uintmax_t>(frames_in(released - after_start));
  // What was due by the release and the whole second block, however much more the card has
  // played since: the later a busy machine lets the test read, the more silence follows.
  const uintmax_t judged =
      std::max<uintmax_t>(missed, static_cast<uintmax_t>(frames_in(after_second - before_start)) +
                                      second.size() / channels);
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(raw) >= judged * frame_bytes; }));
  // The card never runs ahead of real time: it has written no more frames than were due since
  // before the start.
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(raw) / frame_bytes),
            frames_in(Clock::now() - before_start));
  std::vector<int32_t> heard(judged * channels);
  std::ifstream(raw, std::ios::binary)
      .read(reinterpret_cast<char*>(heard.data()),
            static_cast<std::streamsize>(judged * frame_bytes));

  // The second block begins at the first nonzero sample past the first block, because neither
  // pattern nor its negation holds a zero.
  const auto second_at = static_cast<size_t>(
      std::find_if(heard.begin() + first.size(), heard.end(), [](int32_t s) { return s != 0; }) -
      heard.begin());
  // Its place must match when it was queued: no earlier than the frames due just before the call,
  // and no later than those due just after it.
  EXPECT_GE(static_cast<int64_t>(second_at / channels), frames_in(before_second - after_start));
  EXPECT_LE(static_cast<int64_t>(second_at / channels), frames_in(after_second - before_start));
  ASSERT_GE(heard.size(), second_at + second.size());
  // Expected stream: the first block at 0, the second at second_at, and zeros everywhere else.
  std::vector<int32_t> expected(heard.size(), 0);
  std::ranges::copy(first, expected.begin());
  std::ranges::copy(second, expected.begin() + static_cast<ptrdiff_t>(second_at));
  EXPECT_TRUE(heard == expected) << "first difference at sample "
                                 << std::ranges::mismatch(heard, expected).in1 - heard.begin();

  // Catching up with three seconds took no copy of the silence under the card's lock.
  EXPECT_LE(decklink_sim::largest_audio_copy(0), first.size() / channels);
}

TEST_F(AudioTest, HoldsOneSecondAndFlushesOnDisable) {
  enable();
  std::vector<int32_t> samples = pattern(60000);
  // The card holds one second: of 60000 frames offered, it takes 48000.
  EXPECT_EQ(schedule(samples), 48000u);
  // With the buffer full, it takes none.
  EXPECT_EQ(schedule(samples), 0u);
  EXPECT_EQ(buffered(), 48000u);
  ASSERT_EQ(output->DisableAudioOutput(), S_OK);
  // Starts nonzero so the test can see the call write 0.
  uint32_t written = 7;
  EXPECT_EQ(output->ScheduleAudioSamples(samples.data(), 10, 0, 0, &written), E_FAIL);
  EXPECT_EQ(written, 0u);
  // With audio disabled, asking for two channels is refused with E_INVALIDARG.
  EXPECT_EQ(output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger, 2,
                                      bmdAudioOutputStreamContinuous),
            E_INVALIDARG);
  ASSERT_EQ(output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger,
                                      channels, bmdAudioOutputStreamContinuous),
            S_OK);
  // Enabling output that is already enabled fails.
  EXPECT_EQ(output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger,
                                      channels, bmdAudioOutputStreamContinuous),
            E_FAIL);
  // Disabling flushed the second that was buffered.
  EXPECT_EQ(buffered(), 0u);
}

TEST_F(AudioTest, ClearedCallbackIsNotCalledAgainAfterTheRunningCallReturns) {
  Gate release;
  std::atomic<bool> entered{false};
  std::atomic<bool> in_callback{false};
  // Only the first call blocks; later calls find entered set and return at once, so the card keeps
  // running.
  recorder->on_render = [&] {
    if (entered.exchange(true)) return;
    in_callback = true;
    release.wait();
    in_callback = false;
  };
  enable(true);
  // Waits until the card is inside its first call.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));

  decklink_test::expect_clear_waits_for_running_call([&] { output->SetAudioCallback(nullptr); },
                                                     release, in_callback);

  // The card goes on asking, but only the callback registered now.
  CComPtr<Recorder> next;
  next.Attach(new Recorder);
  output->SetAudioCallback(next);
  ASSERT_TRUE(eventually([&] { return next->prerolls().size() >= 3; }));
  // A call records its preroll only after its hook returns, so this single entry is the blocked
  // call, and no call reached the old recorder after the clear.
  EXPECT_EQ(recorder->prerolls().size(), 1u);
  // The cast picks one IUnknown among Recorder's several bases. A count of 1 means the card holds
  // no reference, only the test's CComPtr.
  EXPECT_EQ(refs(static_cast<IDeckLinkAudioOutputCallback*>(recorder)), 1u);
}

TEST_F(AudioTest, CallbackMayClearItselfFromInside) {
  // The hook clears the callback from inside the call the card is making.
  recorder->on_render = [&] { output->SetAudioCallback(nullptr); };
  enable(true);
  // Clearing from inside must not wait on itself: the call returns and the card goes on asking.
  ASSERT_TRUE(eventually([&] { return recorder->prerolls().size() == 1; }));
  CComPtr<Recorder> next;
  next.Attach(new Recorder);
  output->SetAudioCallback(next);
  ASSERT_TRUE(eventually([&] { return next->prerolls().size() >= 3; }));
  EXPECT_EQ(recorder->prerolls().size(), 1u);
}

}  // namespace
