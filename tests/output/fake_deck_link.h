#pragma once

// GoogleMock stand-ins for one DeckLink device: the device with its status and notification
// interfaces, its output, the frames the output creates and a display mode. Each counts the
// references taken on it and never deletes itself (the test owns it), so that a test can check
// that every reference taken was given back. Their default actions succeed. Constructors and
// destructors are out of line: they hold most of the code that each mocked method brings.

#include <gmock/gmock.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"

namespace fake_deck_link {

template <class... Interfaces>
class FakeComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    for (const IID& id : withheld) {
      if (id == iid) return E_NOINTERFACE;
    }
    ((iid == interface_id<Interfaces>::value && (*ppv = static_cast<Interfaces*>(this))) || ...);
    if (!*ppv) return other_interface(iid, ppv);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  // Refuses iid from now on; call it before the object is handed out.
  void withhold(const IID& iid) { withheld.push_back(iid); }
  // 1 when nobody but the test holds the object.
  ULONG references() const { return refs; }

 protected:
  virtual HRESULT other_interface(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> refs{1};
  std::vector<IID> withheld;
};

class MockDeckLinkOutput : public FakeComObject<IDeckLinkOutput> {
 public:
  struct ScheduledFrame {
    CComPtr<IDeckLinkVideoFrame> frame;
    BMDTimeValue display_time;
    BMDTimeValue duration;
    BMDTimeScale time_scale;
  };

  // Accepts every mode, holds every frame it schedules and takes every audio sample; its
  // playback stays at time 0.
  MockDeckLinkOutput();
  ~MockDeckLinkOutput();

  MOCK_METHOD(HRESULT, DoesSupportVideoMode,
              (BMDVideoConnection, BMDDisplayMode, BMDPixelFormat, BMDVideoOutputConversionMode,
               BMDSupportedVideoModeFlags, BMDDisplayMode*, BOOL*),
              (override));
  MOCK_METHOD(HRESULT, GetDisplayMode, (BMDDisplayMode, IDeckLinkDisplayMode**), (override));
  MOCK_METHOD(HRESULT, GetDisplayModeIterator, (IDeckLinkDisplayModeIterator**), (override));
  MOCK_METHOD(HRESULT, SetScreenPreviewCallback, (IDeckLinkScreenPreviewCallback*), (override));
  MOCK_METHOD(HRESULT, EnableVideoOutput, (BMDDisplayMode, BMDVideoOutputFlags), (override));
  MOCK_METHOD(HRESULT, DisableVideoOutput, (), (override));
  MOCK_METHOD(HRESULT, CreateVideoFrame,
              (int32_t, int32_t, int32_t, BMDPixelFormat, BMDFrameFlags,
               IDeckLinkMutableVideoFrame**),
              (override));
  MOCK_METHOD(HRESULT, ScheduleVideoFrame,
              (IDeckLinkVideoFrame*, BMDTimeValue, BMDTimeValue, BMDTimeScale), (override));
  MOCK_METHOD(HRESULT, SetScheduledFrameCompletionCallback, (IDeckLinkVideoOutputCallback*),
              (override));
  MOCK_METHOD(HRESULT, GetBufferedVideoFrameCount, (uint32_t*), (override));
  MOCK_METHOD(HRESULT, EnableAudioOutput,
              (BMDAudioSampleRate, BMDAudioSampleType, uint32_t, BMDAudioOutputStreamType),
              (override));
  MOCK_METHOD(HRESULT, DisableAudioOutput, (), (override));
  MOCK_METHOD(HRESULT, ScheduleAudioSamples,
              (void*, uint32_t, BMDTimeValue, BMDTimeScale, uint32_t*), (override));
  MOCK_METHOD(HRESULT, GetBufferedAudioSampleFrameCount, (uint32_t*), (override));
  MOCK_METHOD(HRESULT, SetAudioCallback, (IDeckLinkAudioOutputCallback*), (override));
  MOCK_METHOD(HRESULT, StartScheduledPlayback, (BMDTimeValue, BMDTimeScale, double), (override));
  MOCK_METHOD(HRESULT, GetScheduledStreamTime, (BMDTimeScale, BMDTimeValue*, double*), (override));

  std::vector<ScheduledFrame> scheduled_frames();
  // Every sample taken by ScheduleAudioSamples, in order.
  std::vector<int32_t> audio_samples();
  void release_frames();

 private:
  std::mutex mutex;
  std::vector<ScheduledFrame> scheduled;
  std::vector<int32_t> audio;
};

// The device itself: hands out the output unless it is withheld.
class MockDeckLink : public FakeComObject<IDeckLink, IDeckLinkStatus, IDeckLinkNotification> {
 public:
  explicit MockDeckLink(MockDeckLinkOutput& output);
  ~MockDeckLink();

  MOCK_METHOD(HRESULT, GetDisplayName, (BSTR*), (override));
  MOCK_METHOD(HRESULT, Subscribe, (BMDNotifications, IDeckLinkNotificationCallback*), (override));
  MOCK_METHOD(HRESULT, Unsubscribe, (BMDNotifications, IDeckLinkNotificationCallback*), (override));

 protected:
  HRESULT other_interface(REFIID iid, void** ppv) override;

 private:
  MockDeckLinkOutput& output;
};

// A frame as CreateVideoFrame hands it out: its pixels, and the packets attached to it.
class MockVideoFrame : public FakeComObject<IDeckLinkMutableVideoFrame, IDeckLinkVideoBuffer,
                                            IDeckLinkVideoFrameAncillaryPackets> {
 public:
  MockVideoFrame();
  ~MockVideoFrame();

  long GetWidth() override { return width; }
  long GetHeight() override { return height; }
  long GetRowBytes() override { return row_bytes; }
  BMDPixelFormat GetPixelFormat() override { return bmdFormat10BitYUV; }
  BMDFrameFlags GetFlags() override { return bmdFrameFlagDefault; }

  MOCK_METHOD(HRESULT, StartAccess, (BMDBufferAccessFlags), (override));
  MOCK_METHOD(HRESULT, GetBytes, (void**), (override));
  MOCK_METHOD(HRESULT, EndAccess, (BMDBufferAccessFlags), (override));
  MOCK_METHOD(HRESULT, AttachPacket, (IDeckLinkAncillaryPacket*), (override));

  long width = 0;
  long height = 0;
  long row_bytes = 0;
  std::vector<uint8_t> pixels;
  std::vector<CComPtr<IDeckLinkAncillaryPacket>> attached;
};

class FakeDisplayMode : public FakeComObject<IDeckLinkDisplayMode> {
 public:
  FakeDisplayMode();
  ~FakeDisplayMode();

  HRESULT GetName(BSTR* name) override;
  BMDDisplayMode GetDisplayMode() override { return bmdModeHD1080p25; }
  MOCK_METHOD(HRESULT, GetFrameRate, (BMDTimeValue*, BMDTimeScale*), (override));
  long GetWidth() override { return 1920; }
  long GetHeight() override { return 1080; }

  BMDTimeValue frame_duration = 1000;
  BMDTimeScale time_scale = 25000;
};

class FakeDriverInstance : public FakeComObject<IDeckLinkDriverInstance> {};

// What a packet carries, for comparisons.
struct PacketContent {
  uint8_t did;
  uint8_t sdid;
  uint32_t line;
  std::string data;

  friend bool operator==(const PacketContent&, const PacketContent&) = default;
};
PacketContent content_of(IDeckLinkAncillaryPacket* packet);
std::ostream& operator<<(std::ostream& os, const PacketContent& packet);

}  // namespace fake_deck_link

// The nice mocks that need no constructor argument are instantiated once, in the source file: a
// NiceMock's virtual table brings in every mocked method, which each test file that holds one
// would otherwise compile.
extern template class testing::NiceMock<fake_deck_link::MockDeckLinkOutput>;
extern template class testing::NiceMock<fake_deck_link::MockVideoFrame>;
extern template class testing::NiceMock<fake_deck_link::FakeDisplayMode>;
