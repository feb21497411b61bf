/*
 * Tests how DeckLinkOutputDevice turns a source frame into a driver frame and schedules it. The
 * tests check the pixel copy, the tally and queued ancillary payloads, what each failing step
 * reports and keeps, and how free slots are paced by the driver's buffered count. They also check
 * that an abort and a stop hold until the next enable, that a frame resumes after the source had
 * none, and that frames scheduled from several threads are placed correctly. Each test drives the
 * device on the mocks of DeviceTest, reads the display times and packets that the output recorded,
 * and reads the console through StderrCapture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "output/deck_link_output_device.h"
#include "tests/output/device_fixture.h"
#include "tests/support/stderr_capture.h"

namespace fake_deck_link {
namespace {

using namespace std::string_literals;
using test_support::StderrCapture;
using testing::_;
using testing::DoDefault;
using testing::Return;

class Scheduling : public DeviceTest {
 public:
  void SetUp() override {
    DeviceTest::SetUp();
    // Each test starts from an enabled output at 1000/25000, so every slot is 1000 ticks long and
    // the first frame goes at 1000.
    ASSERT_TRUE(device->init());
    ASSERT_TRUE(enable(1000, 25000));
  }

  std::vector<std::string> packet_data(size_t n) {
    std::vector<std::string> data;
    // Gives the data of the packets attached to the n-th created frame, in the order they were
    // attached.
    for (const auto& packet : frame(n).attached) data.push_back(content_of(packet).data);
    return data;
  }
};

TEST_F(Scheduling, CopiesThePixelsFlatIntoAFrameOfTheSameLayout) {
  // Not the mode's size: the frame goes to the driver as it is.
  const auto source = make_frame(96, 3, 7);
  // The pixels may only be written between StartAccess and EndAccess, and the frame is scheduled
  // only after that.
  testing::InSequence in_order;
  // For 96 pixels the test expects rows of 256 bytes, the width and height of the source and not
  // those of the 1080p mode.
  EXPECT_CALL(output, CreateVideoFrame(96, 3, 256, bmdFormat10BitYUV, bmdFrameFlagDefault, _));
  EXPECT_CALL(frame(0), StartAccess(bmdBufferAccessWrite));
  EXPECT_CALL(frame(0), GetBytes);
  EXPECT_CALL(frame(0), EndAccess(bmdBufferAccessWrite));
  EXPECT_CALL(output, ScheduleVideoFrame);
  StderrCapture capture;
  std::list<std::string> vanc;
  device->schedule_frame(*source, "", vanc, vanc_data_mutex);
  // The copy replaces the whole 0xEE fill with the source bytes, byte for byte.
  EXPECT_EQ(frame(0).pixels, std::vector<uint8_t>(source->buffer, source->buffer + 256 * 3));
  ASSERT_EQ(output.scheduled_frames().size(), 1u);
  EXPECT_EQ(output.scheduled_frames()[0].frame.p, static_cast<IDeckLinkVideoFrame*>(&frame(0)));
  EXPECT_TRUE(frame(0).attached.empty());
  EXPECT_EQ(capture.text(), "");
}

TEST_F(Scheduling, TallyGoesFirstOnEveryFrameAndQueuedPayloadsOnceInOrder) {
  // The queue holds a plain payload, one that begins with "tally" and an empty one.
  std::list<std::string> vanc{"one", "tally in the queue", ""};
  const std::string tally = "tally\x07\x00"s;
  device->schedule_frame(*make_frame(48, 2), tally, vanc, vanc_data_mutex);
  // The first frame takes the whole queue.
  EXPECT_TRUE(vanc.empty());
  device->schedule_frame(*make_frame(48, 2), tally, vanc, vanc_data_mutex);
  device->schedule_frame(*make_frame(48, 2), "", vanc, vanc_data_mutex);

  std::vector<PacketContent> first;
  for (const auto& packet : frame(0).attached) first.push_back(content_of(packet));
  EXPECT_THAT(first, testing::ElementsAre(PacketContent{0x51, 0x52, 15, "\x07\x00"s},
                                          PacketContent{0x51, 0x53, 16, "one"},
                                          PacketContent{0x51, 0x52, 15, " in the queue"},
                                          PacketContent{0x51, 0x53, 16, ""}));
  // With the queue empty, the second frame carries only the tally.
  EXPECT_THAT(packet_data(1), testing::ElementsAre("\x07\x00"s));
  // An empty tally and an empty queue attach nothing.
  EXPECT_TRUE(frame(2).attached.empty());
  EXPECT_EQ(output.scheduled_frames().size(), 3u);
}

struct FailureCase {
  const char* name;
  std::function<void(Scheduling&)> inject;
  std::string console;
  // Whether the failing frame reaches the driver.
  bool scheduled;
  // Whether its slot is used up, which moves the next frame from 1000 to 2000.
  bool advanced;
  // Whether the two payloads stay in the queue for the next frame.
  bool queued;
  std::vector<std::string> packets;  // on the failing frame, when it is scheduled

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ScheduleFailure : public Scheduling, public testing::WithParamInterface<FailureCase> {};

TEST_P(ScheduleFailure, ReportsAndKeepsTimelineAndPayloadsAsTheTableSays) {
  const FailureCase& c = GetParam();
  // The expectations are set before scheduling, since they concern the first frame created.
  c.inject(*this);
  std::list<std::string> vanc{"one", "two"};
  StderrCapture capture;
  device->schedule_frame(*make_frame(48, 2), "tally\x07", vanc, vanc_data_mutex);
  EXPECT_EQ(capture.text(), c.console);
  ASSERT_EQ(output.scheduled_frames().size(), c.scheduled ? 1u : 0u);
  if (c.scheduled) {
    EXPECT_EQ(packet_data(0), c.packets);
  }
  const std::list<std::string> left =
      c.queued ? std::list<std::string>{"one", "two"} : std::list<std::string>{};
  EXPECT_EQ(vanc, left);

  // The next frame shows whether the slot was used, and takes what stayed queued.
  device->schedule_frame(*make_frame(48, 2), "", vanc, vanc_data_mutex);
  const auto frames = output.scheduled_frames();
  ASSERT_FALSE(frames.empty());
  // An unused slot is given to the next frame, so its time shows whether the failing frame
  // advanced the timeline.
  EXPECT_EQ(frames.back().display_time, c.advanced ? 2000 : 1000);
  // When the first frame was never created, the next one is the first the output handed out.
  const bool first = frames.back().frame.p == static_cast<IDeckLinkVideoFrame*>(&frame(0));
  const std::vector<std::string> next = packet_data(first ? 0 : 1);
  EXPECT_EQ(next, std::vector<std::string>(left.begin(), left.end()));
  EXPECT_TRUE(vanc.empty());
}

void fail_create(Scheduling& t, HRESULT result) {
  // Only the first creation fails; later calls fall back to the fixture's default action, which
  // creates frames.
  EXPECT_CALL(t.output, CreateVideoFrame).WillOnce(Return(result)).WillRepeatedly(DoDefault());
}

void fail_schedule(Scheduling& t, HRESULT result) {
  EXPECT_CALL(t.output, ScheduleVideoFrame).WillOnce(Return(result)).WillRepeatedly(DoDefault());
}

// In this table, failures before the frame is scheduled (creation, buffer, access) schedule
// nothing, keep the slot and leave the payloads queued. A missing packet interface schedules the
// frame bare, keeps the payloads and prints one line. Refused attaches use the slot, drop the
// payloads and print one line per refused packet. A refused schedule uses the slot and loses the
// payloads, and its report, the HRESULT printed as a signed number, ends with no line break.
INSTANTIATE_TEST_SUITE_P(
    Steps, ScheduleFailure,
    testing::Values(
        FailureCase{"CreateFails",
                    [](Scheduling& t) { fail_create(t, E_FAIL); },
                    "",
                    false,
                    false,
                    true,
                    {}},
        FailureCase{"CreateGivesSFalse",
                    [](Scheduling& t) { fail_create(t, S_FALSE); },
                    "",
                    false,
                    false,
                    true,
                    {}},
        FailureCase{"NoVideoBuffer",
                    [](Scheduling& t) { t.frame(0).withhold(IID_IDeckLinkVideoBuffer); },
                    "",
                    false,
                    false,
                    true,
                    {}},
        FailureCase{"StartAccessFails",
                    [](Scheduling& t) {
                      // When access cannot start, the buffer is neither read nor closed.
                      EXPECT_CALL(t.frame(0), StartAccess).WillOnce(Return(E_FAIL));
                      EXPECT_CALL(t.frame(0), GetBytes).Times(0);
                      EXPECT_CALL(t.frame(0), EndAccess).Times(0);
                    },
                    "",
                    false,
                    false,
                    true,
                    {}},
        FailureCase{"GetBytesFails",
                    [](Scheduling& t) {
                      EXPECT_CALL(t.frame(0), GetBytes).WillOnce(Return(E_FAIL));
                      // When the bytes cannot be had, EndAccess is not called either.
                      EXPECT_CALL(t.frame(0), EndAccess).Times(0);
                    },
                    "",
                    false,
                    false,
                    true,
                    {}},
        FailureCase{
            "EndAccessFails",
            [](Scheduling& t) { EXPECT_CALL(t.frame(0), EndAccess).WillOnce(Return(S_FALSE)); },
            "",
            false,
            false,
            true,
            {}},
        FailureCase{
            "NoPacketInterface",
            [](Scheduling& t) { t.frame(0).withhold(IID_IDeckLinkVideoFrameAncillaryPackets); },
            "Frame packet interface query failed\n",
            true,
            true,
            true,
            {}},
        FailureCase{"AttachRefusesOne",
                    [](Scheduling& t) {
                      // The second packet, "one", is refused, so only the tally and "two" stay
                      // attached.
                      EXPECT_CALL(t.frame(0), AttachPacket)
                          .WillOnce(DoDefault())
                          .WillOnce(Return(E_FAIL))
                          .WillOnce(DoDefault());
                    },
                    "setting ancillary failed\n",
                    true,
                    true,
                    false,
                    {"\x07", "two"}},
        FailureCase{"AttachRefusesAll",
                    [](Scheduling& t) {
                      // The tally and both payloads are refused, which gives three reports.
                      EXPECT_CALL(t.frame(0), AttachPacket).WillRepeatedly(Return(S_FALSE));
                    },
                    "setting ancillary failed\nsetting ancillary failed\n"
                    "setting ancillary failed\n",
                    true,
                    true,
                    false,
                    {}},
        FailureCase{"ScheduleFails",
                    [](Scheduling& t) { fail_schedule(t, E_FAIL); },
                    "video frame schedule fail:-2147467259",
                    false,
                    true,
                    false,
                    {}},
        FailureCase{"ScheduleGivesSFalse",
                    [](Scheduling& t) { fail_schedule(t, S_FALSE); },
                    "video frame schedule fail:1",
                    false,
                    true,
                    false,
                    {}},
        FailureCase{"ScheduleInvalidArgument",
                    [](Scheduling& t) { fail_schedule(t, E_INVALIDARG); },
                    "video frame schedule fail:-2147024809",
                    false,
                    true,
                    false,
                    {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Scheduling, ScheduleFailureReportHasNoLineEnd) {
  EXPECT_CALL(output, ScheduleVideoFrame).WillOnce(Return(E_FAIL)).WillOnce(Return(E_FAIL));
  // The second frame is frame(1), since a refused schedule still created a frame; its refused
  // attach prints between the two reports.
  EXPECT_CALL(frame(1), AttachPacket).WillOnce(Return(E_FAIL));
  StderrCapture capture;
  schedule();
  schedule("", {"x"});
  // With no line break after a schedule report, the next message runs straight on from it.
  EXPECT_EQ(capture.text(),
            "video frame schedule fail:-2147467259setting ancillary failed\n"
            "video frame schedule fail:-2147467259");
}

class Pacing : public Scheduling {
 public:
  void pend(int frames) {
    // Each frame scheduled here stays pending until a completion replaces the count.
    for (int i = 0; i < frames; ++i) schedule();
  }
  // The driver's count at the next completion; the marker is set just before.
  void complete_with(uint32_t count, HRESULT result = S_OK, bool set_marker = false) {
    // The expectation covers only the next completion. The marker is set inside the count query,
    // before the device can release any waiter.
    EXPECT_CALL(output, GetBufferedVideoFrameCount).WillOnce([=, this](uint32_t* out) {
      if (set_marker) marker = true;
      if (result == S_OK) *out = count;
      return result;
    });
    // The completion callback returns the result of the count query.
    EXPECT_EQ(device->ScheduledFrameCompleted(nullptr, bmdOutputFrameCompleted), result);
  }

  std::atomic<bool> marker{false};
};

TEST_F(Pacing, FewerThanThreePendingGivesASlotAtOnce) {
  pend(2);
  // With two frames pending, the wait returns at once.
  EXPECT_EQ(SlotWaiter(device, marker).result(), true);
}

TEST_F(Pacing, ThreePendingWaitsUntilTheDriverCountDrops) {
  pend(3);
  SlotWaiter waiter(device, marker);
  ASSERT_TRUE(waiter.started());
  // A count of 3 still leaves no slot, so the waiter keeps waiting.
  complete_with(3);
  complete_with(2, S_OK, true);
  EXPECT_EQ(waiter.result(), true);
  // The marker was set during the second completion, so this shows that the wait lasted until
  // then.
  EXPECT_TRUE(waiter.marker_seen());
}

TEST_F(Pacing, CompletionReplacesTheCountRatherThanCountingDown) {
  pend(3);
  complete_with(0);  // the driver lost frames: its count is the truth
  pend(2);
  // After the count is replaced by 0, two new frames leave 2 pending, below the limit of three.
  EXPECT_EQ(SlotWaiter(device, marker).result(), true);
}

TEST_F(Pacing, RefusedFramesAreNotCounted) {
  ON_CALL(output, ScheduleVideoFrame).WillByDefault(Return(E_FAIL));
  StderrCapture capture;
  pend(3);
  // Three refused frames leave none pending, so a slot is free.
  EXPECT_EQ(SlotWaiter(device, marker).result(), true);
}

TEST_F(Pacing, FailedCountQueryWakesNobodyAndGoesBackToTheDriver) {
  pend(3);
  SlotWaiter waiter(device, marker);
  ASSERT_TRUE(waiter.started());
  complete_with(0, E_FAIL);
  // Neither a failed query nor S_FALSE changes the count, so the waiter stays blocked until the
  // third completion.
  complete_with(0, S_FALSE);
  complete_with(2, S_OK, true);
  EXPECT_EQ(waiter.result(), true);
  EXPECT_TRUE(waiter.marker_seen());
}

TEST_F(Pacing, AbortReleasesAWaitingThreadAndEveryLaterWait) {
  pend(4);
  SlotWaiter waiter(device, marker);
  ASSERT_TRUE(waiter.started());
  marker = true;
  // The abort wakes the waiter with false.
  device->request_abort();
  EXPECT_EQ(waiter.result(), false);
  EXPECT_TRUE(waiter.marker_seen());
  // A later completion that frees every slot does not lift the abort.
  complete_with(0);
  EXPECT_EQ(SlotWaiter(device, marker).result(), false);
}

TEST_F(Pacing, AbortWithNobodyWaitingFailsTheNextWaitsAtOnce) {
  device->request_abort();
  // A wait after the abort fails without blocking, and so does every wait after it.
  EXPECT_EQ(SlotWaiter(device, marker).result(), false);
  EXPECT_EQ(SlotWaiter(device, marker).result(), false);
}

struct ReEnableCase {
  const char* name;
  // Makes one step of the enable fail; null: the enable succeeds.
  void (*fail)(Pacing&);

  friend void PrintTo(const ReEnableCase& c, std::ostream* os) { *os << c.name; }
};

class ReEnable : public Pacing, public testing::WithParamInterface<ReEnableCase> {};

// Neither the abort nor the count that no completion refreshes any more outlives the next
// enable, also one that fails part of the way.
TEST_P(ReEnable, StalePendingFramesAndAbortGiveWayAtOnce) {
  pend(3);
  // Stop, then abort, is the order the control thread uses when the output is selected again.
  device->stop_output();
  device->request_abort();
  if (GetParam().fail) GetParam().fail(*this);
  // The enable reports success only when no step fails, but it clears the pending count and the
  // abort either way.
  EXPECT_EQ(enable(1000, 25000), GetParam().fail == nullptr);
  EXPECT_EQ(SlotWaiter(device, marker).result(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReEnable,
    testing::Values(
        ReEnableCase{"Succeeds", nullptr},
        ReEnableCase{"SupportQueryFails",
                     [](Pacing& t) {
                       EXPECT_CALL(t.output, DoesSupportVideoMode).WillOnce(Return(E_FAIL));
                     }},
        ReEnableCase{
            "VideoOutputRefused",
            [](Pacing& t) { EXPECT_CALL(t.output, EnableVideoOutput).WillOnce(Return(E_FAIL)); }},
        ReEnableCase{
            "DisplayModeMissing",
            [](Pacing& t) { EXPECT_CALL(t.output, GetDisplayMode).WillOnce(Return(E_FAIL)); }},
        ReEnableCase{
            "FrameRateFails",
            [](Pacing& t) { EXPECT_CALL(t.mode, GetFrameRate).WillOnce(Return(E_FAIL)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A thread that waited for a slot before the stop is not let through while the video output is
// enabled anew: it would schedule on the old timeline.
TEST_F(Pacing, TheOldAbortHoldsUntilTheNewTimelineIsSet) {
  pend(3);
  device->stop_output();
  device->request_abort();
  std::optional<bool> slot_during_enable;
  EXPECT_CALL(mode, GetFrameRate).WillOnce([&](BMDTimeValue* duration, BMDTimeScale* scale) {
    // A wait begun while the enable is still running must fail at once rather than block or pass.
    slot_during_enable = device->wait_for_free_slot();
    *duration = 1000;
    *scale = 25000;
    return S_OK;
  });
  ASSERT_TRUE(device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV));
  EXPECT_EQ(slot_during_enable, false);
  EXPECT_EQ(SlotWaiter(device, marker).result(), true);
}

// A frame being handed to the driver when the output is named again goes whole into the run
// that played, where the stop flushes it; the new run starts with its own first slot.
TEST_F(Pacing, AFrameInFlightAcrossAReselectionStaysInTheRunItWasGivenASlotIn) {
  // Five pending frames put the next slot at 6000 on the old 1000/25000 timeline.
  pend(5);
  std::mutex log_mutex;
  std::vector<std::string> driver_log;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(log_mutex);
    driver_log.push_back(what);
  };
  auto note_frame = [&](BMDTimeValue time, BMDTimeScale scale) {
    note("frame " + std::to_string(time) + "/" + std::to_string(scale));
    return S_OK;
  };
  std::atomic<bool> handing_over{false};
  std::atomic<bool> reselected{false};
  EXPECT_CALL(output, DisableVideoOutput).WillOnce([&] {
    note("stop");
    return S_OK;
  });
  EXPECT_CALL(output, EnableVideoOutput).WillOnce([&](auto, auto) {
    note("enable");
    return S_OK;
  });
  EXPECT_CALL(output, ScheduleVideoFrame)
      .WillOnce([&](auto, BMDTimeValue time, auto, BMDTimeScale scale) {
        handing_over = true;
        // The re-selection gets every chance to overtake this frame. It cannot while the frame
        // is being handed over, so on a sound device this wait runs out.
        test_support::eventually([&] { return reselected.load(); }, std::chrono::seconds(2));
        return note_frame(time, scale);
      })
      .WillOnce([&](auto, BMDTimeValue time, auto, BMDTimeScale scale) {
        return note_frame(time, scale);
      });

  std::thread output_thread([&] { schedule(); });
  // The re-selection starts only once the frame is inside ScheduleVideoFrame.
  ASSERT_TRUE(test_support::eventually([&] { return handing_over.load(); }));
  std::thread control([&] {
    device->stop_output();
    device->request_abort();
    EXPECT_TRUE(enable(1001, 60000));
    reselected = true;
  });
  output_thread.join();
  control.join();
  // This frame is the first of the new run, so it goes to 1001, the first slot at 1001/60000.
  schedule();

  EXPECT_EQ(driver_log,
            (std::vector<std::string>{"frame 6000/25000", "stop", "enable", "frame 1001/60000"}));
}

// Between the stop and the next enable the output would refuse a frame and lose its payloads,
// whether the frame comes before the abort that follows the stop or after it.
TEST_F(Pacing, AStoppedOutputIsHandedNothingAndThePayloadsWaitForTheNewRun) {
  schedule();
  device->stop_output();
  StderrCapture capture;
  std::list<std::string> vanc{"one"};
  EXPECT_CALL(output, ScheduleVideoFrame).Times(0);
  // This frame arrives after the stop but before the abort.
  device->schedule_frame(*make_frame(48, 2), "tally", vanc, vanc_data_mutex);
  device->request_abort();
  // This one arrives after the abort.
  device->schedule_frame(*make_frame(48, 2), "tally", vanc, vanc_data_mutex);
  // Neither attempt used the payload.
  EXPECT_EQ(vanc, std::list<std::string>{"one"});
  EXPECT_EQ(capture.text(), "");
  // This lifts the Times(0) expectation before the output is enabled again.
  testing::Mock::VerifyAndClearExpectations(&output);

  ASSERT_TRUE(enable(1000, 25000));
  device->schedule_frame(*make_frame(48, 2), "tally", vanc, vanc_data_mutex);
  ASSERT_EQ(output.scheduled_frames().size(), 2u);
  // The new run starts its timeline again, with its first slot at 1000.
  EXPECT_EQ(output.scheduled_frames()[1].display_time, 1000);
  // Frame index 3, because each of the two attempts during the stop created a frame without
  // scheduling it; the stripped tally "tally" gives the empty packet, followed by the queued
  // "one".
  EXPECT_THAT(packet_data(3), testing::ElementsAre("", "one"));
}

struct ResumeCase {
  const char* name;
  // Scheduled before; the timeline then stands at (frames_before + 1) x 1000.
  int frames_before;
  bool source_had_no_frame;
  // Where the card's playback stands when the next frame comes; nothing: the query fails.
  std::optional<BMDTimeValue> playback_time;
  // The slots of the next two frames.
  BMDTimeValue first;
  BMDTimeValue second;

  friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
};

class Resume : public Pacing, public testing::WithParamInterface<ResumeCase> {};

// Frames keep their back-to-back slots while they keep coming, also late ones, and from the
// enable on. The first frame after the source had none, when the card has already begun to show
// its slot, moves to the first slot three frames ahead of the card, on the timeline's grid.
TEST_P(Resume, TheFirstFrameAfterNoneSkipsTheSlotsTheCardHasPassed) {
  const ResumeCase& c = GetParam();
  pend(c.frames_before);
  if (c.source_had_no_frame) device->note_no_frame();
  const bool asks = c.source_had_no_frame;
  // The card's position is asked for, in the timeline's scale of 25000, only for a frame that
  // follows a note_no_frame.
  auto& query = EXPECT_CALL(output, GetScheduledStreamTime(25000, _, _)).Times(asks ? 1 : 0);
  if (asks && c.playback_time) {
    query.WillOnce([&](BMDTimeScale, BMDTimeValue* time, double* speed) {
      *time = *c.playback_time;
      *speed = 1.0;
      return S_OK;
    });
  } else if (asks) {
    // A failed query leaves the frame on its back-to-back slot.
    query.WillOnce(Return(E_FAIL));
  }
  std::list<std::string> vanc{"payload"};
  device->schedule_frame(*make_frame(48, 2), "", vanc, vanc_data_mutex);
  schedule();

  const auto frames = output.scheduled_frames();
  ASSERT_EQ(frames.size(), size_t(c.frames_before) + 2);
  EXPECT_EQ(frames[c.frames_before].display_time, c.first);
  EXPECT_EQ(frames[c.frames_before + 1].display_time, c.second);
  EXPECT_THAT(packet_data(c.frames_before), testing::ElementsAre("payload"));
}

// Worked values with 2 frames before, where the next slot is 3000: with the card at 50000, on a
// slot boundary, the frame goes to 50000 + 3000 = 53000. At 50001 the card is within a slot, which
// rounds up to 51000, giving 54000. At 2999 the card has not reached slot 3000, so that slot is
// kept. At 3000 that slot has begun, giving 6000. Without note_no_frame, even a card at 70000
// leaves the frame at 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    testing::Values(ResumeCase{"FirstFrameLateAfterTheEnable", 0, false, 70000, 1000, 2000},
                    ResumeCase{"NoFrameAtTheEnable", 0, true, 70000, 73000, 74000},
                    ResumeCase{"LateFramesKeepComing", 2, false, 50000, 3000, 4000},
                    ResumeCase{"CardOnASlotBoundary", 2, true, 50000, 53000, 54000},
                    ResumeCase{"CardWithinASlot", 2, true, 50001, 54000, 55000},
                    ResumeCase{"NextSlotNotBegunYet", 2, true, 2999, 3000, 4000},
                    ResumeCase{"NextSlotJustBegun", 2, true, 3000, 6000, 7000},
                    ResumeCase{"PositionUnknown", 2, true, std::nullopt, 3000, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// A mark left from the run before an enable does not move the new run's first frames.
TEST_F(Pacing, AnEnableForgetsThatTheSourceHadNoFrame) {
  device->note_no_frame();
  ASSERT_TRUE(enable(1000, 25000));
  // After the enable, the new run does not ask for the card's position.
  EXPECT_CALL(output, GetScheduledStreamTime).Times(0);
  pend(2);
  const auto frames = output.scheduled_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].display_time, 1000);
  EXPECT_EQ(frames[1].display_time, 2000);
}

TEST_F(Pacing, ConcurrentSchedulingTakesDistinctSlots) {
  constexpr int per_thread = 40;
  auto run = [this] {
    std::list<std::string> vanc;
    for (int i = 0; i < per_thread; ++i) {
      device->schedule_frame(*make_frame(48, 1), "tally", vanc, vanc_data_mutex);
    }
  };
  std::atomic<bool> done{false};
  // The completions keep the count at the default of 0, so the two threads are never held back by
  // pacing.
  std::thread completions([&] {
    while (!done) device->ScheduledFrameCompleted(nullptr, bmdOutputFrameCompleted);
  });
  std::thread a(run), b(run);
  a.join();
  b.join();
  done = true;
  completions.join();
  std::vector<BMDTimeValue> times;
  for (const auto& f : output.scheduled_frames()) times.push_back(f.display_time);
  std::ranges::sort(times);
  std::vector<BMDTimeValue> expected;
  // Each slot from 1000 to 80000 is taken exactly once: none is given twice and none is skipped.
  for (int i = 1; i <= 2 * per_thread; ++i) expected.push_back(1000 * i);
  EXPECT_EQ(times, expected);
}

TEST_F(Pacing, EnableDuringSchedulingGivesEachFrameOneWholeTimeline) {
  std::atomic<bool> done{false};
  std::thread scheduler([&] {
    std::list<std::string> vanc;
    while (!done) device->schedule_frame(*make_frame(48, 1), "", vanc, vanc_data_mutex);
  });
  for (int i = 0; i < 50; ++i) {
    // The timeline switches between 1000/25000 and 1001/30000 while frames are being scheduled.
    ASSERT_TRUE(i % 2 ? enable(1000, 25000) : enable(1001, 30000));
  }
  done = true;
  scheduler.join();
  for (const auto& f : output.scheduled_frames()) {
    const bool pal = f.duration == 1000 && f.time_scale == 25000;
    const bool ntsc = f.duration == 1001 && f.time_scale == 30000;
    ASSERT_TRUE(pal || ntsc) << f.duration << "/" << f.time_scale;
    // A display time that is a multiple of its own duration shows that each frame took its slot
    // from one timeline alone.
    ASSERT_EQ(f.display_time % f.duration, 0) << f.display_time;
  }
}

}  // namespace
}  // namespace fake_deck_link
