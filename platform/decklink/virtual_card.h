#pragma once

// One virtual DeckLink card with one SDI output, keeping real time on two threads of its own:
// the video thread completes every scheduled frame at its display time and delivers status
// notifications; the audio thread plays the audio at 48 kHz and asks the application for more
// every 10 ms. Neither calls the application while it holds the card's lock. A card lives
// until the process ends: the driver keeps a reference to it and its threads never stop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/audio_ring.h"
#include "platform/decklink/callback_list.h"
#include "platform/decklink/card_capture.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/display_mode_table.h"
#include "platform/decklink/frame_pool.h"
#include "platform/decklink/video_frame.h"

namespace decklink_sim {

class VirtualCard final
    : public ComObject<IDeckLink, IDeckLinkOutput, IDeckLinkStatus, IDeckLinkNotification> {
 public:
  // capture: where the card writes what it plays out, on the capture's own thread; null:
  // nowhere.
  VirtualCard(int index, std::u16string name, std::vector<const DisplayModeInfo*> modes,
              std::unique_ptr<CardCapture> capture);

  // Starts the video thread, then the audio thread; false when the system cannot give it both.
  // A thread that did start runs on the card for good, so the card must live on all the same.
  bool start();

  HRESULT QueryInterface(REFIID iid, void** ppv) override;

  HRESULT GetDisplayName(BSTR* displayName) override;

  HRESULT Subscribe(BMDNotifications topic, IDeckLinkNotificationCallback* theCallback) override;
  HRESULT Unsubscribe(BMDNotifications topic, IDeckLinkNotificationCallback* theCallback) override;

  HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                               BMDPixelFormat requestedPixelFormat,
                               BMDVideoOutputConversionMode conversionMode,
                               BMDSupportedVideoModeFlags flags, BMDDisplayMode* actualMode,
                               BOOL* supported) override;
  HRESULT GetDisplayMode(BMDDisplayMode displayMode,
                         IDeckLinkDisplayMode** resultDisplayMode) override;
  HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override;
  HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) override;
  HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) override;
  HRESULT DisableVideoOutput() override;
  HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
                           BMDPixelFormat pixelFormat, BMDFrameFlags flags,
                           IDeckLinkMutableVideoFrame** outFrame) override;
  HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* theFrame, BMDTimeValue displayTime,
                             BMDTimeValue displayDuration, BMDTimeScale timeScale) override;
  HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* theCallback) override;
  HRESULT GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) override;
  HRESULT EnableAudioOutput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                            uint32_t channelCount, BMDAudioOutputStreamType streamType) override;
  HRESULT DisableAudioOutput() override;
  HRESULT ScheduleAudioSamples(void* buffer, uint32_t sampleFrameCount, BMDTimeValue streamTime,
                               BMDTimeScale timeScale, uint32_t* sampleFramesWritten) override;
  HRESULT GetBufferedAudioSampleFrameCount(uint32_t* bufferedSampleFrameCount) override;
  HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* theCallback) override;
  HRESULT StartScheduledPlayback(BMDTimeValue playbackStartTime, BMDTimeScale timeScale,
                                 double playbackSpeed) override;
  HRESULT GetScheduledStreamTime(BMDTimeScale desiredTimeScale, BMDTimeValue* streamTime,
                                 double* playbackSpeed) override;

  // sim_control.h
  uint64_t largest_audio_copy();

 private:
  using Clock = std::chrono::steady_clock;

  // The frame as the capture records it, and its place in the queue.
  struct ScheduledFrame : CardCapture::Frame {
    uint64_t order = 0;
    // Set once playback runs, with the result: when the frame completes.
    std::optional<Clock::time_point> due;
  };

  // What the video thread hands to the application, in order.
  struct Delivery {
    enum class Kind { frame_completed, playback_stopped, status_changed } kind;
    ScheduledFrame frame;
    // The completion callback due to receive it; none: whichever is registered then.
    std::optional<uint64_t> registration;
  };

  ~VirtualCard() override = default;

  const DisplayModeInfo* find_mode(BMDDisplayMode code) const;
  // With the lock held:
  void arm(ScheduledFrame& frame, Clock::time_point now);
  void play_audio_until(Clock::time_point now);

  void run_video();
  void run_audio();
  void deliver(Delivery delivery);

  const int index;
  const std::u16string name;
  const std::vector<const DisplayModeInfo*> modes;
  const std::unique_ptr<CardCapture> capture;
  const std::shared_ptr<FramePool> pool = std::make_shared<FramePool>();

  CallbackList<IDeckLinkVideoOutputCallback> video_callback;
  CallbackList<IDeckLinkAudioOutputCallback> audio_callback;
  CallbackList<IDeckLinkNotificationCallback> subscribers;

  std::mutex mutex;
  std::condition_variable video_wake;
  std::condition_variable audio_wake;
  // Video output: guarded by mutex.
  const DisplayModeInfo* video_mode = nullptr;
  bool vanc = false;
  std::vector<ScheduledFrame> scheduled;
  std::deque<Delivery> deliveries;
  uint64_t next_order = 0;
  // Scheduled playback: guarded by mutex.
  bool playing = false;
  Clock::time_point playback_origin;
  BMDTimeValue start_time = 0;
  BMDTimeScale start_scale = 1;
  // Audio output: guarded by mutex.
  bool audio_enabled = false;
  AudioRing audio_buffer;
  Clock::time_point audio_origin;
  int64_t audio_played = 0;
  // Empty; what the next played samples reach the capture in.
  std::vector<int32_t> audio_to_capture;
  uint64_t audio_copy_peak = 0;
};

}  // namespace decklink_sim
