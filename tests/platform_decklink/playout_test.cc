/*
 * Checks scheduled playout on one simulated card run at 1080p50. It covers completion at display
 * time, late and dropped frames, stream time, flushing on disable, release of frames and packets,
 * callback holds, status notifications, deadlock freedom under an application lock, and argument
 * checks. PlayoutTest gives each test a fresh output from single_card_output and a Recorder that
 * logs completions, stops and notifications with their times. Completions arrive on a driver
 * thread, so the tests wait with eventually and check time windows rather than exact instants.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/platform_decklink/card_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace std::chrono_literals;
using decklink_test::Clock;
using decklink_test::Gate;
using decklink_test::make_frame;
using decklink_test::Recorder;
using decklink_test::refs;
using test_support::eventually;

// 1080p50: one frame is 1000 units of 1/50000 s, 20 ms.
constexpr BMDTimeValue frame_duration = 1000;
constexpr BMDTimeScale time_scale = 50000;
constexpr auto frame_period = 20ms;

class PlayoutTest : public testing::Test {
 protected:
  // Attach takes over the reference from new without adding one, so the recorder starts at the
  // single reference the refs checks return to.
  PlayoutTest() { recorder.Attach(new Recorder); }

  uint32_t buffered_frames() {
    // count starts at 99, so a call that wrote nothing would show.
    uint32_t count = 99;
    EXPECT_EQ(output->GetBufferedVideoFrameCount(&count), S_OK);
    return count;
  }
  HRESULT schedule(IDeckLinkVideoFrame* frame, BMDTimeValue time,
                   BMDTimeValue duration = frame_duration) {
    return output->ScheduleVideoFrame(frame, time, duration, time_scale);
  }
  // Schedules `count` new frames into `scheduled`, back to back from one frame into the
  // timeline.
  void schedule_frames(int count) {
    for (int k = 1; k <= count; ++k) {
      scheduled.push_back(make_frame(output));
      ASSERT_EQ(schedule(scheduled.back(), k * frame_duration), S_OK);
    }
  }

  // Member initialisers run before the constructor body, so each test gets its own output before
  // any test code runs.
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output();
  CComPtr<Recorder> recorder;
  std::vector<CComPtr<IDeckLinkMutableVideoFrame>> scheduled;
};

// Five frames sit at 1 to 5 frame durations after a start at 0. Frame k must complete no earlier
// than k × 20 ms after the start and within 200 ms after that.
TEST_F(PlayoutTest, CompletesEveryFrameAtItsDisplayTime) {
  std::vector<uint32_t> counts;
  recorder->on_completed = [&](IDeckLinkVideoFrame*) { counts.push_back(buffered_frames()); };
  output->SetScheduledFrameCompletionCallback(recorder);
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  ASSERT_NO_FATAL_FAILURE(schedule_frames(5));
  EXPECT_EQ(buffered_frames(), 5u);
  const Clock::time_point before_start = Clock::now();
  // The exact start instant is unknown, so the early bound uses the clock read before the call and
  // the late bound the clock read after it.
  ASSERT_EQ(output->StartScheduledPlayback(0, time_scale, 1.0), S_OK);
  const Clock::time_point after_start = Clock::now();

  ASSERT_TRUE(eventually([&] { return recorder->completions().size() == 5; }));
  const auto completions = recorder->completions();
  for (int k = 1; k <= 5; ++k) {
    const auto& c = completions[k - 1];
    EXPECT_EQ(c.frame, scheduled[k - 1].p);
    EXPECT_EQ(c.result, bmdOutputFrameCompleted);
    EXPECT_GE(c.at, before_start + k * frame_period) << "frame " << k << " came early";
    EXPECT_LT(c.at, after_start + k * frame_period + 200ms) << "frame " << k << " came late";
  }
  // The count is read inside each callback, so 4 after the first of five means a frame leaves the
  // queue before its completion is reported.
  EXPECT_EQ(counts, (std::vector<uint32_t>{4, 3, 2, 1, 0}));
}

// Playback starts at frame 10. A frame whose slot has wholly passed is dropped, one whose slot is
// still running is shown late, and one still ahead completes normally.
TEST_F(PlayoutTest, FramesScheduledAfterTheirTimeAreLateOrDropped) {
  output->SetScheduledFrameCompletionCallback(recorder);
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  // Playback starts at 0.2 s of the timeline.
  ASSERT_EQ(output->StartScheduledPlayback(10 * frame_duration, time_scale, 1.0), S_OK);
  auto dropped = make_frame(output);
  auto late = make_frame(output);
  auto on_time = make_frame(output);
  // Frame 8 lasts one frame and ends at 9, before the start at 10, so it is dropped.
  ASSERT_EQ(schedule(dropped, 8 * frame_duration), S_OK);
  // Its slot lasts a second, so it is still showing when it arrives.
  ASSERT_EQ(schedule(late, 9 * frame_duration, 50 * frame_duration), S_OK);
  // Frame 15 lies after the start at 10, so it completes normally.
  ASSERT_EQ(schedule(on_time, 15 * frame_duration), S_OK);

  ASSERT_TRUE(eventually([&] { return recorder->completions().size() == 3; }));
  const auto completions = recorder->completions();
  EXPECT_EQ(completions[0].frame, dropped.p);
  EXPECT_EQ(completions[0].result, bmdOutputFrameDropped);
  EXPECT_EQ(completions[1].frame, late.p);
  EXPECT_EQ(completions[1].result, bmdOutputFrameDisplayedLate);
  EXPECT_EQ(completions[2].frame, on_time.p);
  EXPECT_EQ(completions[2].result, bmdOutputFrameCompleted);
}

// The position is the clock since the start, from the start time on, in any scale asked for.
TEST_F(PlayoutTest, ScheduledStreamTimeFollowsTheClockOnlyWhilePlaybackRuns) {
  BMDTimeValue position = -1;
  double speed = -1;
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  // Output is enabled but playback has not started, so there is no stream time yet.
  EXPECT_EQ(output->GetScheduledStreamTime(time_scale, &position, &speed), E_FAIL);

  const Clock::time_point before_start = Clock::now();
  // Playback starts at 0.2 s of the timeline.
  ASSERT_EQ(output->StartScheduledPlayback(10 * frame_duration, time_scale, 1.0), S_OK);
  const Clock::time_point after_start = Clock::now();
  // Microseconds: a scale other than the one playback started in.
  constexpr BMDTimeScale micro = 1'000'000;
  const auto elapsed_micros = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  // The position is checked three times, 20 ms apart, in microseconds: 200000 for the start at 0.2
  // s plus the time since the start. It is bounded by the clocks read around the start and around
  // the query, with 1 µs slack for rounding to whole microseconds.
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(output->GetScheduledStreamTime(micro, &position, &speed), S_OK);
    const Clock::time_point after = Clock::now();
    EXPECT_EQ(speed, 1.0);
    EXPECT_GE(position, 200'000 + elapsed_micros(before - after_start) - 1);
    EXPECT_LE(position, 200'000 + elapsed_micros(after - before_start) + 1);
    std::this_thread::sleep_for(frame_period);
  }

  ASSERT_EQ(output->DisableVideoOutput(), S_OK);
  // After disabling, stream time is unavailable again. A scale of 0 still gives E_INVALIDARG
  // rather than E_FAIL, so the argument is checked before the playback state.
  EXPECT_EQ(output->GetScheduledStreamTime(time_scale, &position, &speed), E_FAIL);
  EXPECT_EQ(output->GetScheduledStreamTime(0, &position, &speed), E_INVALIDARG);
}

// Frames scheduled far ahead, in reverse order, are flushed in display order when output is
// disabled, each as bmdOutputFrameFlushed, with one stop reported.
TEST_F(PlayoutTest, DisablingFlushesQueuedFramesInDisplayOrder) {
  output->SetScheduledFrameCompletionCallback(recorder);
  decklink_test::start_playout(output);
  std::vector<CComPtr<IDeckLinkMutableVideoFrame>> frames;
  // k from 3 down to 1 schedules at 3000, 2000 and 1000 frame durations, 60, 40 and 20 s ahead, so
  // nothing plays before the disable; frames[2] is the earliest.
  for (int k = 3; k >= 1; --k) {
    frames.push_back(make_frame(output));
    ASSERT_EQ(schedule(frames.back(), k * 1000 * frame_duration), S_OK);
  }
  // Two references: the test's own and the card's hold on the queued frame.
  EXPECT_EQ(refs(frames[0]), 2u);
  ASSERT_EQ(output->DisableVideoOutput(), S_OK);
  // The queue is empty as soon as DisableVideoOutput returns, though the completions may come
  // later.
  EXPECT_EQ(buffered_frames(), 0u);

  ASSERT_TRUE(eventually([&] { return recorder->stops() == 1; }));
  const auto completions = recorder->completions();
  ASSERT_EQ(completions.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(completions[i].frame, frames[2 - i].p);
    EXPECT_EQ(completions[i].result, bmdOutputFrameFlushed);
  }
  // The card drops its reference after the flush, and a frame cannot be scheduled on a disabled
  // output.
  EXPECT_TRUE(eventually([&] { return refs(frames[0]) == 1; }));
  EXPECT_EQ(schedule(frames[0], 1000), E_FAIL);
}

// The flushed frame goes to the callback registered at flush time. Clearing it before disabling
// means the flush reports to no one, and the next recorder sees only its own frame.
TEST_F(PlayoutTest, FlushReportsOnlyToTheCallbackRegisteredAtTheTime) {
  output->SetScheduledFrameCompletionCallback(recorder);
  decklink_test::start_playout(output);
  auto flushed = make_frame(output);
  ASSERT_EQ(schedule(flushed, 1000 * frame_duration), S_OK);
  output->SetScheduledFrameCompletionCallback(nullptr);
  ASSERT_EQ(output->DisableVideoOutput(), S_OK);

  CComPtr<Recorder> next;
  next.Attach(new Recorder);
  output->SetScheduledFrameCompletionCallback(next);
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  ASSERT_EQ(output->StartScheduledPlayback(0, time_scale, 1.0), S_OK);
  auto played = make_frame(output);
  ASSERT_EQ(schedule(played, frame_duration), S_OK);
  ASSERT_TRUE(eventually([&] { return next->completions().size() == 1; }));
  EXPECT_EQ(next->completions()[0].frame, played.p);
  EXPECT_EQ(next->stops(), 0);
  EXPECT_TRUE(recorder->completions().empty());
  // The flushed frame was still released by the card, leaving only the test's reference.
  EXPECT_EQ(refs(flushed), 1u);
}

// The card holds the frame, and through it the attached packet, until the frame completes, even
// after the test drops its own references.
TEST_F(PlayoutTest, FrameAndItsPacketsAreReleasedAfterCompletion) {
  std::atomic<bool> packet_destroyed{false};
  decklink_test::start_playout(output);
  auto frame = make_frame(output);
  CComQIPtr<IDeckLinkVideoFrameAncillaryPackets> packets(frame);
  ASSERT_NE(packets, nullptr);
  {
    CComPtr<IDeckLinkAncillaryPacket> packet;
    packet.Attach(new decklink_test::TestPacket(0x52, 15, "on", &packet_destroyed));
    ASSERT_EQ(packets->AttachPacket(packet), S_OK);
  }
  packets.Release();
  // The pixel address is read under read access, so it can be compared with the next frame's.
  void* pixels = nullptr;
  {
    CComQIPtr<IDeckLinkVideoBuffer> buffer(frame);
    buffer->StartAccess(bmdBufferAccessRead);
    buffer->GetBytes(&pixels);
    buffer->EndAccess(bmdBufferAccessRead);
  }
  ASSERT_EQ(schedule(frame, frame_duration), S_OK);
  frame.Release();
  // The card's reference keeps the frame and its packet alive while the frame waits to play.
  EXPECT_FALSE(packet_destroyed);

  ASSERT_TRUE(eventually([&] { return packet_destroyed.load(); }));
  // The card reuses the frame's memory for the next frame of that size.
  auto next = make_frame(output);
  CComQIPtr<IDeckLinkVideoBuffer> buffer(next);
  void* next_pixels = nullptr;
  buffer->StartAccess(bmdBufferAccessRead);
  buffer->GetBytes(&next_pixels);
  buffer->EndAccess(bmdBufferAccessRead);
  EXPECT_EQ(next_pixels, pixels);
}

// Each registration holds one reference on the recorder. Frame completion, audio and one
// subscription make 4 with the test's own. A second subscription of the same callback is refused
// and adds none.
TEST_F(PlayoutTest, RegisteredCallbacksAreHeldUntilReplaced) {
  CComPtr<IDeckLinkNotification> notification =
      CComQIPtr<IDeckLinkNotification>(decklink_test::enumerate_cards().at(0));
  output->SetScheduledFrameCompletionCallback(recorder);
  output->SetAudioCallback(recorder);
  ASSERT_EQ(notification->Subscribe(bmdStatusChanged, recorder), S_OK);
  EXPECT_EQ(notification->Subscribe(bmdStatusChanged, recorder), E_FAIL);
  EXPECT_EQ(refs(static_cast<IDeckLinkVideoOutputCallback*>(recorder)), 4u);

  output->SetScheduledFrameCompletionCallback(nullptr);
  output->SetAudioCallback(nullptr);
  ASSERT_EQ(notification->Unsubscribe(bmdStatusChanged, recorder), S_OK);
  // Unsubscribing a callback that is not subscribed is an invalid argument.
  EXPECT_EQ(notification->Unsubscribe(bmdStatusChanged, recorder), E_INVALIDARG);
  // Passing nullptr and unsubscribing drop all three holds.
  EXPECT_EQ(refs(static_cast<IDeckLinkVideoOutputCallback*>(recorder)), 1u);
}

// Enabling and disabling output each raise one status change, delivered only to callbacks
// subscribed at that moment.
TEST_F(PlayoutTest, StatusChangesReachSubscribersOnly) {
  CComQIPtr<IDeckLinkNotification> notification(decklink_test::enumerate_cards().at(0));
  ASSERT_EQ(notification->Subscribe(bmdStatusChanged, recorder), S_OK);
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  ASSERT_TRUE(eventually([&] { return recorder->notifications() == 1; }));
  ASSERT_EQ(notification->Unsubscribe(bmdStatusChanged, recorder), S_OK);

  CComPtr<Recorder> later;
  later.Attach(new Recorder);
  ASSERT_EQ(notification->Subscribe(bmdStatusChanged, later), S_OK);
  ASSERT_EQ(output->DisableVideoOutput(), S_OK);
  ASSERT_TRUE(eventually([&] { return later->notifications() == 1; }));
  // The first recorder, unsubscribed before the disable, keeps its single notification.
  EXPECT_EQ(recorder->notifications(), 1);
}

// Clearing the completion callback while it runs must wait for that call to return, and no later
// completion may reach it.
TEST_F(PlayoutTest, ClearedCallbackIsNotCalledAgainAfterTheRunningCallReturns) {
  Gate release;
  std::atomic<bool> entered{false};
  std::atomic<bool> in_callback{false};
  // The callback blocks on release and flags in_callback while inside, so the helper below can see
  // whether clearing returns while the callback is still running.
  recorder->on_completed = [&](IDeckLinkVideoFrame*) {
    in_callback = true;
    entered = true;
    release.wait();
    in_callback = false;
  };
  output->SetScheduledFrameCompletionCallback(recorder);
  decklink_test::start_playout(output);
  ASSERT_NO_FATAL_FAILURE(schedule_frames(3));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));

  decklink_test::expect_clear_waits_for_running_call(
      [&] { output->SetScheduledFrameCompletionCallback(nullptr); }, release, in_callback);

  // The other two frames still play and leave the queue, but the cleared recorder sees only the
  // first completion and keeps no extra reference.
  ASSERT_TRUE(eventually([&] { return buffered_frames() == 0; }));
  EXPECT_EQ(recorder->completions().size(), 1u);
  EXPECT_EQ(refs(static_cast<IDeckLinkVideoOutputCallback*>(recorder)), 1u);
}

// Clearing the callback from inside itself must not deadlock. Only the completion that did the
// clearing is recorded, while the remaining frames still drain.
TEST_F(PlayoutTest, CallbackMayClearItselfFromInside) {
  recorder->on_completed = [&](IDeckLinkVideoFrame*) {
    output->SetScheduledFrameCompletionCallback(nullptr);
  };
  output->SetScheduledFrameCompletionCallback(recorder);
  decklink_test::start_playout(output);
  ASSERT_NO_FATAL_FAILURE(schedule_frames(3));
  ASSERT_TRUE(eventually([&] { return buffered_frames() == 0; }));
  EXPECT_EQ(recorder->completions().size(), 1u);
}

// The application's pattern: its callbacks hold its own lock across driver calls, while its
// other threads schedule frames and take the output down and up again.
TEST_F(PlayoutTest, ApplicationLocksInsideCallbacksNeverDeadlock) {
  // device_state stands for the application's lock, held inside both callbacks while they call
  // back into the driver.
  std::mutex device_state;
  std::condition_variable frame_completed;
  std::atomic<int> completions{0};
  std::atomic<int> cycle{0};
  std::atomic<bool> done{false};
  recorder->on_completed = [&](IDeckLinkVideoFrame*) {
    {
      std::lock_guard lock(device_state);
      uint32_t count = 0;
      output->GetBufferedVideoFrameCount(&count);
    }
    ++completions;
    frame_completed.notify_one();
  };
  // 960 sample frames of 16 channels is 20 ms at 48 kHz, one video frame's worth of audio.
  std::vector<int32_t> silence(16 * 960);
  recorder->on_render = [&] {
    std::lock_guard lock(device_state);
    uint32_t buffered = 0;
    // Audio is topped up only while fewer than 1920 sample frames, two video frames' worth, are
    // buffered.
    if (output->GetBufferedAudioSampleFrameCount(&buffered) == S_OK && buffered < 1920) {
      uint32_t written = 0;
      output->ScheduleAudioSamples(silence.data(), 960, 0, 0, &written);
    }
  };

  // Keeps up to 3 frames queued, restarting its timeline at one frame duration whenever the main
  // loop starts a new cycle. A schedule that fails while output is down does not advance
  // next_time.
  std::thread scheduler([&] {
    int seen_cycle = -1;
    BMDTimeValue next_time = 0;
    while (!done) {
      if (cycle != seen_cycle) {
        seen_cycle = cycle;
        next_time = frame_duration;
      }
      uint32_t pending = 0;
      output->GetBufferedVideoFrameCount(&pending);
      if (pending >= 3) {
        std::unique_lock lock(device_state);
        // wait_for releases device_state while waiting, and the 5 ms limit covers a notification
        // sent before the wait began.
        frame_completed.wait_for(lock, 5ms);
        continue;
      }
      auto frame = make_frame(output);
      if (schedule(frame, next_time) == S_OK) next_time += frame_duration;
    }
  });

  std::mutex sink_devices;
  // Fifteen cycles each enable video and audio, register both callbacks, start playback, wait for
  // two more completions and take it all down again. This runs under sink_devices while the
  // scheduler thread and the callbacks run alongside.
  for (int i = 0; i < 15; ++i) {
    {
      std::lock_guard lock(sink_devices);
      ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
      ASSERT_EQ(output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger,
                                          16, bmdAudioOutputStreamContinuous),
                S_OK);
      output->SetAudioCallback(recorder);
      output->SetScheduledFrameCompletionCallback(recorder);
      // cycle is bumped before the start, so the scheduler restarts its timeline at frame 1 for
      // the new playback.
      ++cycle;
      ASSERT_EQ(output->StartScheduledPlayback(0, time_scale, 1.0), S_OK);
    }
    // goal is taken from the running total, so each cycle must add two completions of its own.
    const int goal = completions + 2;
    ASSERT_TRUE(eventually([&] { return completions >= goal; })) << "cycle " << i;
    std::lock_guard lock(sink_devices);
    // The callbacks are cleared before disabling, so the flush on disable reports to no callback.
    output->SetScheduledFrameCompletionCallback(nullptr);
    output->SetAudioCallback(nullptr);
    output->SetScreenPreviewCallback(nullptr);
    output->DisableAudioOutput();
    output->DisableVideoOutput();
  }
  done = true;
  scheduler.join();
  // After all cycles every registration has been dropped, leaving only the fixture's reference.
  EXPECT_EQ(refs(static_cast<IDeckLinkVideoOutputCallback*>(recorder)), 1u);
}

// Scheduling and starting fail before video output is enabled. Enabling twice fails, and a speed
// of 2.0, a null frame and a zero duration are invalid arguments.
TEST_F(PlayoutTest, RefusesWhatTheCardCannotDo) {
  auto frame = make_frame(output);
  EXPECT_EQ(schedule(frame, frame_duration), E_FAIL);
  EXPECT_EQ(output->StartScheduledPlayback(0, time_scale, 1.0), E_FAIL);
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  EXPECT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), E_FAIL);
  EXPECT_EQ(output->StartScheduledPlayback(0, time_scale, 2.0), E_INVALIDARG);
  EXPECT_EQ(schedule(nullptr, frame_duration), E_INVALIDARG);
  EXPECT_EQ(output->ScheduleVideoFrame(frame, frame_duration, 0, time_scale), E_INVALIDARG);

  struct FrameCase {
    int32_t width, height, row_bytes;
    BMDPixelFormat format;
    BMDFrameFlags flags;
  };
  // Each bad frame changes one field of the accepted 48 by 2, 128-byte-row, 10-bit YUV frame with
  // default flags. The changes are zero width, zero height, a width of 49 that the 128-byte row no
  // longer holds, another pixel format and a non-default flag.
  const FrameCase bad_frames[] = {
      {0, 2, 128, bmdFormat10BitYUV, bmdFrameFlagDefault},
      {48, 0, 128, bmdFormat10BitYUV, bmdFrameFlagDefault},
      {49, 2, 128, bmdFormat10BitYUV, bmdFrameFlagDefault},
      {48, 2, 128, BMDPixelFormat(decklink_four_cc("2vuy")), bmdFrameFlagDefault},
      {48, 2, 128, bmdFormat10BitYUV, BMDFrameFlags(1)},
  };
  for (const FrameCase& c : bad_frames) {
    CComPtr<IDeckLinkMutableVideoFrame> bad;
    EXPECT_EQ(output->CreateVideoFrame(c.width, c.height, c.row_bytes, c.format, c.flags, &bad),
              E_INVALIDARG)
        << c.width << "x" << c.height << " rowbytes " << c.row_bytes;
    EXPECT_EQ(bad, nullptr);
  }

  // frame was never opened with StartAccess, so GetBytes fails and nulls its out pointer, and
  // EndAccess fails. Empty access flags are an invalid argument.
  CComQIPtr<IDeckLinkVideoBuffer> buffer(frame);
  void* bytes = &bytes;
  EXPECT_EQ(buffer->GetBytes(&bytes), E_FAIL);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(buffer->EndAccess(bmdBufferAccessWrite), E_FAIL);
  EXPECT_EQ(buffer->StartAccess(BMDBufferAccessFlags(0)), E_INVALIDARG);
}

}  // namespace
