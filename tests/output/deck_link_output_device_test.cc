/*
 * Tests DeckLinkOutputDevice's COM side and its control of the output. The DeviceTest fixture
 * provides the fake deck_link, output, display mode and driver instance, the device under test,
 * and the enable and schedule helpers. The checks cover QueryInterface and the one shared
 * reference count across three callback bases; init's chain of interface queries, subscription and
 * driver instance; the display name copy; and the ordered calls of enable_output, where a failing
 * step stops everything after it. Further tests pin the frame and audio timeline a mode produces,
 * stop_output's five calls, re-enabling, unsubscribing and rescale_time.
 */
#include "output/deck_link_output_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "tests/output/device_fixture.h"
#include "tests/support/stderr_capture.h"

namespace fake_deck_link {
namespace {

using test_support::StderrCapture;
using testing::_;
using testing::Return;

// Each helper converts to one callback base first, so the three IUnknown pointers sit at three
// different addresses.
IUnknown* video_interface(DeckLinkOutputDevice* d) {
  return static_cast<IDeckLinkVideoOutputCallback*>(d);
}
IUnknown* audio_interface(DeckLinkOutputDevice* d) {
  return static_cast<IDeckLinkAudioOutputCallback*>(d);
}
IUnknown* notification_interface(DeckLinkOutputDevice* d) {
  return static_cast<IDeckLinkNotificationCallback*>(d);
}

// Querying through any of the three bases must give the same answer for each IID.
TEST_F(DeviceTest, QueryInterfaceGivesOneIdentityAndEachCallbackInterface) {
  for (IUnknown* via :
       {video_interface(device), audio_interface(device), notification_interface(device)}) {
    void* out = nullptr;
    ASSERT_EQ(via->QueryInterface(IID_IUnknown, &out), S_OK);
    // IUnknown is answered with the video-callback pointer, so identity can be compared through
    // any interface.
    EXPECT_EQ(out, video_interface(device));
    ASSERT_EQ(via->QueryInterface(IID_IDeckLinkVideoOutputCallback, &out), S_OK);
    EXPECT_EQ(out, video_interface(device));
    ASSERT_EQ(via->QueryInterface(IID_IDeckLinkAudioOutputCallback, &out), S_OK);
    EXPECT_EQ(out, audio_interface(device));
    ASSERT_EQ(via->QueryInterface(IID_IDeckLinkNotificationCallback, &out), S_OK);
    EXPECT_EQ(out, notification_interface(device));
  }
  // The video callback is the primary base and the identity; the others follow in base order.
  EXPECT_EQ(static_cast<void*>(video_interface(device)), static_cast<void*>(device));
  EXPECT_LT(reinterpret_cast<uintptr_t>(video_interface(device)),
            reinterpret_cast<uintptr_t>(audio_interface(device)));
  EXPECT_LT(reinterpret_cast<uintptr_t>(audio_interface(device)),
            reinterpret_cast<uintptr_t>(notification_interface(device)));
  // Twelve successful queries, twelve references on the one count.
  EXPECT_EQ(device->AddRef(), 14u);
  // Releasing thirteen leaves only the fixture's reference.
  for (int i = 0; i < 13; ++i) device->Release();
}

// A null out pointer gives E_INVALIDARG. An unsupported IID gives E_NOINTERFACE and sets the out
// pointer to null, whereas AncillaryPacket leaves its out pointer alone.
TEST_F(DeviceTest, QueryInterfaceRefusals) {
  EXPECT_EQ(device->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  for (const IID* iid : {&IID_IDeckLinkOutput, &IID_IDeckLink, &IID_IDeckLinkAncillaryPacket}) {
    void* out = &out;
    EXPECT_EQ(notification_interface(device)->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // A count of 2 shows that none of the refusals added a reference.
  EXPECT_EQ(device->AddRef(), 2u);
  device->Release();
}

TEST_F(DeviceTest, ReferenceCountIsSharedByTheInterfacesAndLastReleaseDestroys) {
  // AddRef and Release through any base move the same count: 2, 3, then back down to 1.
  EXPECT_EQ(device->AddRef(), 2u);
  EXPECT_EQ(audio_interface(device)->AddRef(), 3u);
  EXPECT_EQ(notification_interface(device)->Release(), 2u);
  EXPECT_EQ(audio_interface(device)->Release(), 1u);
  // The fake deck_link holds the fixture's reference and one held by the device.
  EXPECT_EQ(deck_link.references(), 2u);
  // Dropping the fixture's last reference destroys the device.
  EXPECT_EQ(release_device(), 0u);
  // The destructor gave the device back.
  EXPECT_EQ(deck_link.references(), 1u);
}

// `setup` changes the fixture before init; `usable` is init's expected result; `subscribes` says
// whether Subscribe must be reached.
struct InitCase {
  const char* name;
  std::function<void(DeviceTest&)> setup;
  bool usable;
  bool subscribes;

  friend void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }
};

class Init : public DeviceTest, public testing::WithParamInterface<InitCase> {};

TEST_P(Init, StopsAtTheFirstFailingStep) {
  const InitCase& c = GetParam();
  c.setup(*this);
  EXPECT_CALL(deck_link,
              Subscribe(bmdStatusChanged, static_cast<IDeckLinkNotificationCallback*>(device)))
      .Times(c.subscribes ? 1 : 0);
  // A failed init never unsubscribes, not even after a successful Subscribe.
  EXPECT_CALL(deck_link, Unsubscribe).Times(0);
  StderrCapture capture;
  EXPECT_EQ(device->init(), c.usable);
  EXPECT_EQ(capture.text(), "");
}

// The cases fix the order. The output, status and notification queries come before Subscribe,
// since none of those failures subscribes. The driver instance comes after Subscribe, since both
// of its failures still subscribe. S_FALSE from Subscribe counts as failure.
INSTANTIATE_TEST_SUITE_P(
    Steps, Init,
    testing::Values(
        InitCase{"Usable", [](DeviceTest&) {}, true, true},
        InitCase{"NoOutput", [](DeviceTest& t) { t.deck_link.withhold(IID_IDeckLinkOutput); },
                 false, false},
        InitCase{"NoStatus", [](DeviceTest& t) { t.deck_link.withhold(IID_IDeckLinkStatus); },
                 false, false},
        InitCase{"NoNotification",
                 [](DeviceTest& t) { t.deck_link.withhold(IID_IDeckLinkNotification); }, false,
                 false},
        InitCase{
            "SubscribeFails",
            [](DeviceTest& t) { ON_CALL(t.deck_link, Subscribe).WillByDefault(Return(E_FAIL)); },
            false, true},
        InitCase{
            "SubscribeGivesSFalse",
            [](DeviceTest& t) { ON_CALL(t.deck_link, Subscribe).WillByDefault(Return(S_FALSE)); },
            false, true},
        InitCase{"DriverNotInstalled",
                 [](DeviceTest&) { com_unregister_class(CLSID_DeckLinkDriverInstance); }, false,
                 true},
        InitCase{"DriverInstanceRefused",
                 [](DeviceTest&) {
                   // Replaces the registered factory with one that refuses every creation.
                   com_register_class(CLSID_DeckLinkDriverInstance,
                                      [](REFIID, void**) { return E_OUTOFMEMORY; });
                 },
                 false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, InitAsksForTheDriverInstanceByItsInterface) {
  // The driver instance must be asked for by IID_IDeckLinkDriverInstance; the factory forwards to
  // the fixture's driver_instance.
  com_register_class(CLSID_DeckLinkDriverInstance, [this](REFIID iid, void** ppv) {
    EXPECT_EQ(iid, IID_IDeckLinkDriverInstance);
    return driver_instance.QueryInterface(iid, ppv);
  });
  EXPECT_TRUE(device->init());
}

struct NameCase {
  const char* name;
  HRESULT result;
  std::function<BSTR()> display_name;
  std::u16string expected;

  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayName : public DeviceTest, public testing::WithParamInterface<NameCase> {};

// `out` starts as "stale", so each case shows that the string is overwritten, and the HRESULT from
// GetDisplayName is passed back unchanged.
TEST_P(DisplayName, CopiesTheNameUpToItsFirstNulOrSubstitutes) {
  const NameCase& c = GetParam();
  ASSERT_TRUE(device->init());
  EXPECT_CALL(deck_link, GetDisplayName).WillOnce([&](BSTR* name) {
    *name = c.display_name();
    return c.result;
  });
  std::u16string out = u"stale";
  EXPECT_EQ(device->get_display_name(out), c.result);
  EXPECT_EQ(out, c.expected);
}

// An 8-character BSTR is cut at its first NUL, giving "Card". Surrogate pairs are copied through
// as they are. A null string with S_OK gives an empty name. Any other result, S_FALSE included,
// gives "DeckLink" even when a name came back.
INSTANTIATE_TEST_SUITE_P(
    Results, DisplayName,
    testing::Values(
        NameCase{"Plain", S_OK, [] { return SysAllocString(u"DeckLink Duo (2)"); },
                 u"DeckLink Duo (2)"},
        NameCase{"EmbeddedNul", S_OK, [] { return SysAllocStringLen(u"Card\0Two", 8); }, u"Card"},
        NameCase{"Surrogates", S_OK, [] { return SysAllocString(u"Caf\u00e9 \U0001F3A5"); },
                 u"Caf\u00e9 \U0001F3A5"},
        NameCase{"NullString", S_OK, []() -> BSTR { return nullptr; }, u""},
        NameCase{"Failed", E_FAIL, []() -> BSTR { return nullptr; }, u"DeckLink"},
        NameCase{"SFalseWithAName", S_FALSE, [] { return SysAllocString(u"Card"); }, u"DeckLink"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, DisplayModeIteratorOnlyOnSOk) {
  ASSERT_TRUE(device->init());
  // Only S_OK gives true. The caller's out pointer is passed to GetDisplayModeIterator as it
  // stands.
  for (HRESULT result : {S_OK, S_FALSE, E_FAIL}) {
    IDeckLinkDisplayModeIterator* out = nullptr;
    EXPECT_CALL(output, GetDisplayModeIterator(&out)).WillOnce(Return(result));
    EXPECT_EQ(device->get_display_mode_iterator(&out), result == S_OK) << result;
  }
}

// InSequence fixes the order of every call below. Support is checked with unspecified connection,
// no conversion and default flags; video is enabled with VANC; the display mode is fetched and
// then its frame rate; audio is enabled at 48 kHz, 32-bit, 16 channels, continuous; the audio
// callback is set before the frame completion callback. Playback then starts at time 0, in the
// mode's time scale, at speed 1.0.
TEST_F(DeviceTest, EnableSetsUpVideoAudioCallbacksAndPlayback) {
  ASSERT_TRUE(device->init());
  testing::InSequence in_order;
  EXPECT_CALL(output, DoesSupportVideoMode(bmdVideoConnectionUnspecified, bmdModeHD1080p50,
                                           bmdFormat10BitYUV, bmdNoVideoOutputConversion,
                                           bmdSupportedVideoModeDefault, nullptr, _));
  EXPECT_CALL(output, EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC));
  EXPECT_CALL(output, GetDisplayMode(bmdModeHD1080p50, _));
  EXPECT_CALL(mode, GetFrameRate);
  EXPECT_CALL(output, EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger, 16,
                                        bmdAudioOutputStreamContinuous));
  EXPECT_CALL(output, SetAudioCallback(static_cast<IDeckLinkAudioOutputCallback*>(device)));
  EXPECT_CALL(output, SetScheduledFrameCompletionCallback(
                          static_cast<IDeckLinkVideoOutputCallback*>(device)));
  EXPECT_CALL(output, StartScheduledPlayback(0, 50000, 1.0));
  mode.frame_duration = 1000;
  mode.time_scale = 50000;
  StderrCapture capture;
  EXPECT_TRUE(device->enable_output(bmdModeHD1080p50, bmdFormat10BitYUV));
  EXPECT_EQ(capture.text(), "");
}

// The enumerators follow the call order, so `>=` on them tells which calls are reached before a
// given failure.
enum class EnableStep { Support, VideoOutput, DisplayMode, FrameRate, AudioOutput, Playback };

struct EnableCase {
  const char* name;
  EnableStep failing;
  HRESULT result;
  bool supported;
  const char* console;

  friend void PrintTo(const EnableCase& c, std::ostream* os) { *os << c.name; }
};

class EnableFailure : public DeviceTest, public testing::WithParamInterface<EnableCase> {};

TEST_P(EnableFailure, ReturnsFalseAtTheFailingStepAndGoesNoFurther) {
  const EnableCase& c = GetParam();
  ASSERT_TRUE(device->init());
  // A step at or before the failing one runs once, and later ones never run. For example, failing
  // at DisplayMode gives one call each to EnableVideoOutput and GetDisplayMode and none to
  // GetFrameRate.
  auto reached = [&](EnableStep step) { return c.failing >= step ? 1 : 0; };
  // The support query runs in every case. It reports c.supported and fails only when it is the
  // failing step.
  EXPECT_CALL(output, DoesSupportVideoMode)
      .WillOnce([&](auto, auto, auto, auto, auto, auto, BOOL* supported) {
        *supported = c.supported;
        return c.failing == EnableStep::Support ? c.result : S_OK;
      });
  EXPECT_CALL(output, EnableVideoOutput).Times(reached(EnableStep::VideoOutput));
  EXPECT_CALL(output, GetDisplayMode).Times(reached(EnableStep::DisplayMode));
  EXPECT_CALL(mode, GetFrameRate).Times(reached(EnableStep::FrameRate));
  EXPECT_CALL(output, EnableAudioOutput).Times(reached(EnableStep::AudioOutput));
  // Both callbacks are registered only once the audio output is enabled.
  EXPECT_CALL(output, SetAudioCallback).Times(reached(EnableStep::Playback));
  EXPECT_CALL(output, SetScheduledFrameCompletionCallback).Times(reached(EnableStep::Playback));
  EXPECT_CALL(output, StartScheduledPlayback).Times(reached(EnableStep::Playback));
  // Installs c.result at the failing step. Support has no entry here because the lambda above
  // already covers it.
  switch (c.failing) {
    case EnableStep::Support:
      break;
    case EnableStep::VideoOutput:
      ON_CALL(output, EnableVideoOutput).WillByDefault(Return(c.result));
      break;
    case EnableStep::DisplayMode:
      ON_CALL(output, GetDisplayMode).WillByDefault(Return(c.result));
      break;
    case EnableStep::FrameRate:
      ON_CALL(mode, GetFrameRate).WillByDefault(Return(c.result));
      break;
    case EnableStep::AudioOutput:
      ON_CALL(output, EnableAudioOutput).WillByDefault(Return(c.result));
      break;
    case EnableStep::Playback:
      ON_CALL(output, StartScheduledPlayback).WillByDefault(Return(c.result));
      break;
  }
  // Nothing already done is undone.
  EXPECT_CALL(output, DisableVideoOutput).Times(0);
  EXPECT_CALL(output, DisableAudioOutput).Times(0);

  StderrCapture capture;
  EXPECT_FALSE(device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV));
  EXPECT_EQ(capture.text(), c.console);
}

// An unsupported mode with S_OK stops before EnableVideoOutput. S_FALSE counts as failure at every
// step tried. Only a refused playback start prints a message.
INSTANTIATE_TEST_SUITE_P(
    Steps, EnableFailure,
    testing::Values(EnableCase{"SupportQueryFails", EnableStep::Support, E_FAIL, true, ""},
                    EnableCase{"SupportQueryGivesSFalse", EnableStep::Support, S_FALSE, true, ""},
                    EnableCase{"ModeNotSupported", EnableStep::Support, S_OK, false, ""},
                    EnableCase{"VideoOutputRefused", EnableStep::VideoOutput, E_FAIL, true, ""},
                    EnableCase{"VideoOutputSFalse", EnableStep::VideoOutput, S_FALSE, true, ""},
                    EnableCase{"DisplayModeMissing", EnableStep::DisplayMode, E_FAIL, true, ""},
                    EnableCase{"FrameRateFails", EnableStep::FrameRate, E_FAIL, true, ""},
                    EnableCase{"AudioOutputRefused", EnableStep::AudioOutput, E_FAIL, true, ""},
                    EnableCase{"PlaybackRefused", EnableStep::Playback, E_FAIL, true,
                               "start scheduled playback failed\n"},
                    EnableCase{"PlaybackSFalse", EnableStep::Playback, S_FALSE, true,
                               "start scheduled playback failed\n"}),
    [](const auto& info) { return info.param.name; });

// `fill_target` is the audio request expected when the buffer is empty.
struct RateCase {
  BMDTimeValue frame_duration;
  BMDTimeScale time_scale;
  int32_t fill_target;

  friend void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.frame_duration << "/" << c.time_scale;
  }
};

class Timeline : public DeviceTest, public testing::WithParamInterface<RateCase> {};

// The nth frame (from 1) is displayed at n × frame_duration, so the first frame starts one frame
// in. The empty-buffer audio request is two frames of 48 kHz samples, rounded down: at 1001/30000
// that is 2 × 48000 × 1001 / 30000 = 3203.2, giving 3203.
TEST_P(Timeline, FramesStartOneFrameInAndAudioFillsTwoFramesWorth) {
  const RateCase& c = GetParam();
  ASSERT_TRUE(device->init());
  EXPECT_CALL(output, StartScheduledPlayback(0, c.time_scale, 1.0));
  ASSERT_TRUE(enable(c.frame_duration, c.time_scale));
  schedule();
  schedule();
  const auto frames = output.scheduled_frames();
  ASSERT_EQ(frames.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i].display_time, c.frame_duration * BMDTimeValue(i + 1));
    EXPECT_EQ(frames[i].duration, c.frame_duration);
    EXPECT_EQ(frames[i].time_scale, c.time_scale);
  }
  int32_t wanted = -1;
  // Delivering nothing in a zero-length block means only the size of the request is observed.
  device->set_pull_func([&](int32_t n, int32_t* delivered) {
    wanted = n;
    *delivered = 0;
    return new int32_t[0];
  });
  EXPECT_EQ(device->RenderAudioSamples(false), S_OK);
  EXPECT_EQ(wanted, c.fill_target);
}

INSTANTIATE_TEST_SUITE_P(Rates, Timeline,
                         testing::Values(RateCase{1000, 25000, 3840}, RateCase{1000, 50000, 1920},
                                         RateCase{1001, 30000, 3203}, RateCase{1001, 60000, 1601},
                                         RateCase{1001, 24000, 4004}),
                         [](const auto& info) {
                           // Gives names such as 1001_30000, since gtest names allow only letters,
                           // digits and underscores.
                           return std::to_string(info.param.frame_duration) + "_" +
                                  std::to_string(info.param.time_scale);
                         });

// Five calls in a fixed order, on a device never enabled and again right away. The callbacks are
// cleared to null before the outputs are disabled. Every call fails, yet stop goes through all
// five and prints nothing.
TEST_F(DeviceTest, StopClearsCallbacksAndDisablesInOrderIgnoringResults) {
  ASSERT_TRUE(device->init());
  // Never enabled, then twice in a row: the same five calls each time.
  {
    testing::InSequence in_order;
    for (int round = 0; round < 2; ++round) {
      EXPECT_CALL(output, SetScheduledFrameCompletionCallback(nullptr)).WillOnce(Return(E_FAIL));
      EXPECT_CALL(output, SetAudioCallback(nullptr)).WillOnce(Return(E_FAIL));
      EXPECT_CALL(output, SetScreenPreviewCallback(nullptr)).WillOnce(Return(E_FAIL));
      EXPECT_CALL(output, DisableAudioOutput).WillOnce(Return(E_FAIL));
      EXPECT_CALL(output, DisableVideoOutput).WillOnce(Return(E_FAIL));
    }
  }
  // Stopping never starts playback.
  EXPECT_CALL(output, StartScheduledPlayback).Times(0);
  StderrCapture capture;
  device->stop_output();
  device->stop_output();
  EXPECT_EQ(capture.text(), "");
}

// After a stop, enabling at 1001/30000 restarts the timeline: the third frame is at 1001, not
// after the first two. Playback restarts in the new time scale.
TEST_F(DeviceTest, ReEnableRestartsPlaybackAndTimelineInTheNewMode) {
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(enable(1000, 25000));
  schedule();
  schedule();
  device->stop_output();
  EXPECT_CALL(output, StartScheduledPlayback(0, 30000, 1.0));
  ASSERT_TRUE(enable(1001, 30000));
  schedule();
  schedule();
  const auto frames = output.scheduled_frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].display_time, 1001);
  EXPECT_EQ(frames[3].display_time, 2002);
  EXPECT_EQ(frames[3].time_scale, 30000);
}

// `initialised` false withholds the output interface so init fails; `expected` is
// unsubscribe_status's result.
struct UnsubscribeCase {
  const char* name;
  bool initialised;
  HRESULT result;
  bool expected;

  friend void PrintTo(const UnsubscribeCase& c, std::ostream* os) { *os << c.name; }
};

class Unsubscribe : public DeviceTest, public testing::WithParamInterface<UnsubscribeCase> {};

// When init failed before Subscribe, there is nothing to cancel: no call is made and the result is
// true. S_FALSE counts as a refusal.
TEST_P(Unsubscribe, CancelsTheSubscriptionWhenThereIsOne) {
  const UnsubscribeCase& c = GetParam();
  if (!c.initialised) deck_link.withhold(IID_IDeckLinkOutput);
  device->init();
  ON_CALL(deck_link, Unsubscribe).WillByDefault(Return(c.result));
  EXPECT_CALL(deck_link,
              Unsubscribe(bmdStatusChanged, static_cast<IDeckLinkNotificationCallback*>(device)))
      .Times(c.initialised ? 1 : 0);
  EXPECT_EQ(device->unsubscribe_status(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Results, Unsubscribe,
                         testing::Values(UnsubscribeCase{"Done", true, S_OK, true},
                                         UnsubscribeCase{"Refused", true, E_FAIL, false},
                                         UnsubscribeCase{"SFalse", true, S_FALSE, false},
                                         UnsubscribeCase{"NoNotification", false, S_OK, true}),
                         [](const auto& info) { return info.param.name; });

// Rescaling 1000 gives 0 both before any enable and right after enabling at 1000/25000 with no
// frame scheduled.
TEST_F(DeviceTest, RescaleTimeIsSafeBeforeTheFirstEnable) {
  ASSERT_TRUE(device->init());
  EXPECT_EQ(device->rescale_time(1000), 0);
  ASSERT_TRUE(enable(1000, 25000));
  EXPECT_EQ(device->rescale_time(1000), 0);
}

}  // namespace
}  // namespace fake_deck_link
