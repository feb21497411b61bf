#pragma once

// One DeckLink output: holds the device's interfaces, sets the output up in a display mode for
// scheduled playback and takes it down, paces and schedules the frames, and is the COM object
// that the driver calls back for completed frames, audio and status notifications.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "output/channel_map.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "source/frame_data.h"

class DeckLinkOutputDevice : public IDeckLinkVideoOutputCallback,
                             public IDeckLinkAudioOutputCallback,
                             public IDeckLinkNotificationCallback {
 public:
  // (sample frames wanted, receives the sample frames delivered) -> a block allocated with
  // array new, 16 interleaved channels per sample frame, that the caller frees.
  using PullFunc = std::function<int32_t*(int32_t, int32_t*)>;

  explicit DeckLinkOutputDevice(CComPtr<IDeckLink> deckLink);

  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame,
                                  BMDOutputFrameCompletionResult result) override;
  HRESULT ScheduledPlaybackHasStopped() override;

 protected:
  // Runs only from Release.
  virtual ~DeckLinkOutputDevice() = default;

 public:
  HRESULT RenderAudioSamples(BOOL preroll) override;

  HRESULT Notify(BMDNotifications topic, uint64_t param1, uint64_t param2) override;

  // Obtains the device's interfaces and subscribes to status changes; false: not usable.
  bool init();
  // S_OK: out holds the name; otherwise out holds "DeckLink".
  HRESULT get_display_name(std::basic_string<OLECHAR>& out);
  // The caller owns the iterator it receives.
  bool get_display_mode_iterator(IDeckLinkDisplayModeIterator** out);

  bool enable_output(BMDDisplayMode mode, BMDPixelFormat pixel_format);
  void stop_output();
  bool unsubscribe_status();

  // Takes vanc_data_mutex itself while it turns the payloads into packets; the caller holds no
  // lock of this device. From stop_output until the next enable_output, hands nothing over and
  // leaves the payloads queued.
  void schedule_frame(const FrameData& frame_data, const std::string& tally_data,
                      std::list<std::string>& vanc_data, std::mutex& vanc_data_mutex);
  // The source had no frame for the output. If the card has already begun to show the slot of
  // the next frame scheduled, that frame moves the timeline ahead, to the first slot as far ahead
  // of the card's playback position as the pacing keeps frames. Cleared by an enable.
  void note_no_frame();
  // True once fewer than 3 frames are pending; false when an abort is requested.
  bool wait_for_free_slot();
  void request_abort();
  // Frames scheduled and not yet completed, as far as the device knows.
  uint32_t pending_frame_count();
  int64_t rescale_time(int64_t value);

  // A new block of sample_frames x 16 samples (array new, the caller frees it) in which output
  // channel ch carries input channel map[ch].
  static int32_t* remap_channels(const int32_t* input, int32_t sample_frames,
                                 const ChannelMap& map);
  void set_pull_func(const PullFunc& func);
  void set_channel_map(const ChannelMap& map);
  void write_audio_samples(int32_t* samples, uint32_t sample_frames);
  uint32_t get_buffered_audio_sample_count();

 private:
  // Enables the video output in mode and reads the mode's frame rate; takes no lock.
  bool enable_video(BMDDisplayMode mode, BMDPixelFormat pixel_format,
                    BMDTimeValue& new_frame_duration, BMDTimeScale& new_time_scale);
  // With state_mutex held, on an enabled timeline: the first slot at least as far ahead of
  // playback_time as the output thread keeps frames pending.
  BMDTimeValue first_slot_after(BMDTimeValue playback_time) const;

  std::atomic<uint32_t> ref_count;
  // Written once, by the constructor and init; read without a lock afterwards.
  CComPtr<IDeckLink> deck_link;
  CComQIPtr<IDeckLinkOutput> deck_link_output;
  CComQIPtr<IDeckLinkNotification> deck_link_notification;
  CComQIPtr<IDeckLinkStatus> deck_link_status;
  // Held by schedule_frame from reading the timeline until the driver has the frame, and by
  // enable_output and stop_output throughout, so that a frame goes whole into the run before a
  // stop or waits for the run after the next enable, never with the old run's slot into the new
  // one. Lock order: the sink's device mutex, then schedule_mutex, then the sink's payload
  // mutex or state_mutex. No driver callback takes it, so it may be held across driver calls.
  std::mutex schedule_mutex;
  // Guarded by state_mutex. Lock order: the sink's device mutex, schedule_mutex, state_mutex, the
  // video source's receiver mutex (the audio callback pulls samples while it holds
  // state_mutex). state_mutex is held across a driver call only on the driver's own callback
  // threads, and never together with the sink's payload mutex.
  BMDTimeValue frame_duration;
  BMDTimeScale time_scale;
  BMDTimeValue stream_time;
  uint32_t buffered_audio_samples;
  uint32_t pending_frames;
  uint32_t audio_water_level;
  ChannelMap channel_map;
  PullFunc pull_func;
  bool abort_requested;
  // From stop_output to the next enable_output: the output is disabled.
  bool output_stopped;
  // Set by note_no_frame, cleared by enable_output and by the next frame that takes a slot:
  // until then the card's clock may have run past the timeline.
  bool timeline_may_lag;
  std::mutex state_mutex;
  // With state_mutex: signalled, after the mutex is released, when a frame completes or an
  // abort is requested.
  std::condition_variable frame_completed_cv;
};
