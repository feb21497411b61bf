/*
 * Simulates one output card with two threads per card. A video thread completes scheduled frames
 * when they fall due and delivers all callbacks and status notifications. An audio thread ticks
 * every audio_interval, plays out what is due and asks the application for more samples.
 * Everything the card holds (mode, schedule, delivery queue, audio buffer and clock origins) is
 * guarded by one mutex, and callbacks are always made with that mutex released. Application calls
 * change this state and wake the threads through video_wake and audio_wake. Audio is consumed
 * lazily by play_audio_until, which both application calls and the audio thread run up to the
 * current time.
 */
#include "platform/decklink/virtual_card.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/decklink/display_mode.h"
#include "platform/decklink/display_mode_iterator.h"
#include "platform/decklink/fault_table.h"
#include "platform/decklink/hold_gate.h"

namespace decklink_sim {

namespace {

// At audio_rate, one tick is 480 sample frames.
constexpr auto audio_interval = std::chrono::milliseconds(10);
constexpr int64_t audio_rate = 48000;
constexpr size_t audio_channels = 16;
// One second of audio.
constexpr size_t audio_capacity = 48000;

constexpr int64_t nanoseconds_per_second = 1'000'000'000;

// value / scale seconds in nanoseconds, exact to the nanosecond and without overflow over
// any run of the card.
int64_t to_nanoseconds(int64_t value, int64_t scale) {
  // The value is split into whole seconds and a remainder, so only the remainder, which is smaller
  // than scale, is multiplied by 1e9 and cannot overflow. For value 3 and scale 2 this gives 1 *
  // 1e9 + 1 * 1e9 / 2 = 1.5e9.
  return value / scale * nanoseconds_per_second + value % scale * nanoseconds_per_second / scale;
}

// The inverse, truncated to whole units of scale.
int64_t from_nanoseconds(int64_t ns, int64_t scale) {
  // For ns = 1.5e9 and scale 48000 this gives 1 * 48000 + 5e8 * 48000 / 1e9 = 72000.
  return ns / nanoseconds_per_second * scale +
         ns % nanoseconds_per_second * scale / nanoseconds_per_second;
}

int64_t sample_frames_in(std::chrono::nanoseconds elapsed) {
  return from_nanoseconds(elapsed.count(), audio_rate);
}

// The gate is shared by every card and never destroyed, like the fault table.
HoldGate& audio_hold() {
  static HoldGate& gate = *new HoldGate;
  return gate;
}

}  // namespace

void hold_audio(bool held) { audio_hold().hold(held); }

VirtualCard::VirtualCard(int index, std::u16string name, std::vector<const DisplayModeInfo*> modes,
                         std::unique_ptr<CardCapture> capture)
    : index(index),
      name(std::move(name)),
      modes(std::move(modes)),
      capture(std::move(capture)),
      audio_buffer(audio_capacity, audio_channels) {}

// Both threads are detached and loop forever on this card. If the second thread cannot be created,
// false is returned even though the first one is already running.
bool VirtualCard::start() {
  try {
    std::thread(&VirtualCard::run_video, this).detach();
    std::thread(&VirtualCard::run_audio, this).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

HRESULT VirtualCard::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  std::optional<Call> call;
  // Only these three interfaces can be faulted, and a fault leaves *ppv null.
  if (iid == IID_IDeckLinkOutput) call = Call::QueryOutput;
  if (iid == IID_IDeckLinkStatus) call = Call::QueryStatus;
  if (iid == IID_IDeckLinkNotification) call = Call::QueryNotification;
  if (call) {
    if (auto failure = injected_failure(*call, index)) {
      *ppv = nullptr;
      return *failure;
    }
  }
  return ComObject::QueryInterface(iid, ppv);
}

HRESULT VirtualCard::GetDisplayName(BSTR* displayName) {
  if (!displayName) return E_POINTER;
  *displayName = nullptr;
  // This uses check directly, so an S_OK fault returns S_OK with a null BSTR.
  if (auto fault = fault_table().check(Call::GetDisplayName, index)) return *fault;
  *displayName = SysAllocStringLen(name.data(), name.size());
  // The BSTR is sized from name.size(), and the caller owns it.
  return *displayName ? S_OK : E_OUTOFMEMORY;
}

HRESULT VirtualCard::Subscribe(BMDNotifications topic, IDeckLinkNotificationCallback* theCallback) {
  if (auto failure = injected_failure(Call::Subscribe, index)) return *failure;
  // The fault is checked before the arguments, so even a refused subscription is counted.
  if (!theCallback || topic != bmdStatusChanged) return E_INVALIDARG;
  return subscribers.add(topic, theCallback) ? S_OK : E_FAIL;
}

HRESULT VirtualCard::Unsubscribe(BMDNotifications topic,
                                 IDeckLinkNotificationCallback* theCallback) {
  // Unsubscribe checks for no fault and is never counted.
  return subscribers.remove(topic, theCallback) ? S_OK : E_INVALIDARG;
}

HRESULT VirtualCard::DoesSupportVideoMode(BMDVideoConnection connection,
                                          BMDDisplayMode requestedMode,
                                          BMDPixelFormat requestedPixelFormat,
                                          BMDVideoOutputConversionMode conversionMode,
                                          BMDSupportedVideoModeFlags flags,
                                          BMDDisplayMode* actualMode, BOOL* supported) {
  if (!supported) return E_POINTER;
  *supported = false;
  // *supported is already false, so any fault, S_OK included, leaves the mode unsupported.
  if (auto fault = fault_table().check(Call::DoesSupportVideoMode, index)) return *fault;
  *supported = find_mode(requestedMode) && requestedPixelFormat == bmdFormat10BitYUV &&
               connection == bmdVideoConnectionUnspecified &&
               conversionMode == bmdNoVideoOutputConversion &&
               flags == bmdSupportedVideoModeDefault;
  // actualMode is optional and is written only when the mode is supported.
  if (*supported && actualMode) *actualMode = requestedMode;
  return S_OK;
}

HRESULT VirtualCard::GetDisplayMode(BMDDisplayMode displayMode,
                                    IDeckLinkDisplayMode** resultDisplayMode) {
  if (!resultDisplayMode) return E_POINTER;
  *resultDisplayMode = nullptr;
  if (auto failure = injected_failure(Call::GetDisplayMode, index)) return *failure;
  const DisplayModeInfo* mode = find_mode(displayMode);
  if (!mode) return E_INVALIDARG;
  *resultDisplayMode = new DisplayMode(index, *mode);
  return S_OK;
}

HRESULT VirtualCard::GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) {
  if (!iterator) return E_POINTER;
  *iterator = nullptr;
  const std::optional<HRESULT> fault = fault_table().check(Call::GetDisplayModeIterator, index);
  // An S_OK fault gives an iterator without modes, and any other fault fails the call.
  if (fault && *fault != S_OK) return *fault;
  *iterator = new DisplayModeIterator(index, fault ? std::vector<const DisplayModeInfo*>() : modes);
  return S_OK;
}

HRESULT VirtualCard::SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) {
  // A null callback is accepted, and a non-null one is refused.
  return previewCallback ? E_NOTIMPL : S_OK;
}

HRESULT VirtualCard::EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) {
  if (auto failure = injected_failure(Call::EnableVideoOutput, index)) return *failure;
  const DisplayModeInfo* mode = find_mode(displayMode);
  // VANC is the only output flag allowed.
  if (!mode || (flags & ~bmdVideoOutputVANC) != 0) return E_INVALIDARG;
  std::lock_guard lock(mutex);
  // A second enable fails until DisableVideoOutput has run.
  if (video_mode) return E_FAIL;
  video_mode = mode;
  vanc = (flags & bmdVideoOutputVANC) != 0;
  // The status change is delivered by the video thread, never on the calling thread. With no
  // registration, it goes to whoever is subscribed when it is delivered.
  deliveries.push_back({Delivery::Kind::status_changed, {}, std::nullopt});
  video_wake.notify_one();
  return S_OK;
}

HRESULT VirtualCard::DisableVideoOutput() {
  // The flush reports to the callback registered now, never to one registered later.
  const uint64_t registration = video_callback.registration();
  // The lock is taken only after the registration has been read.
  std::lock_guard lock(mutex);
  if (!video_mode) return S_OK;
  // Audio due so far is played out while playing is still true; once the flag clears, nothing more
  // is consumed.
  play_audio_until(Clock::now());
  // Flushed frames are delivered in display order, with scheduling order breaking ties. The order
  // is compared in nanoseconds so that frames of different scales compare correctly: 1/25 and 2/50
  // are both 40 ms, so their order decides.
  std::ranges::sort(scheduled, {}, [](const ScheduledFrame& f) {
    return std::pair(to_nanoseconds(f.time, f.scale), f.order);
  });
  for (ScheduledFrame& frame : scheduled) {
    frame.result = bmdOutputFrameFlushed;
    deliveries.push_back({Delivery::Kind::frame_completed, std::move(frame), registration});
  }
  scheduled.clear();
  if (playing) {
    playing = false;
    // playback_stopped is sent only if playback had started.
    deliveries.push_back({Delivery::Kind::playback_stopped, {}, registration});
  }
  // Clearing the mode lets EnableVideoOutput succeed again.
  video_mode = nullptr;
  vanc = false;
  deliveries.push_back({Delivery::Kind::status_changed, {}, std::nullopt});
  video_wake.notify_one();
  // The audio thread is woken so that its next pass sees playback stopped and renders as preroll.
  audio_wake.notify_one();
  return S_OK;
}

HRESULT VirtualCard::CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
                                      BMDPixelFormat pixelFormat, BMDFrameFlags flags,
                                      IDeckLinkMutableVideoFrame** outFrame) {
  if (!outFrame) return E_POINTER;
  *outFrame = nullptr;
  if (auto failure = injected_failure(Call::CreateVideoFrame, index)) return *failure;
  // v210 packs 48 pixels into 128 bytes, so the width is rounded up to a multiple of 48. Width
  // 1920 gives 40 * 128 = 5120 bytes, and width 1280 gives 27 * 128 = 3456. The sum is taken in
  // int64 so that a large width cannot overflow it.
  const int64_t v210_row_bytes = (int64_t{width} + 47) / 48 * 128;
  if (width <= 0 || height <= 0 || rowBytes < v210_row_bytes || pixelFormat != bmdFormat10BitYUV ||
      flags != bmdFrameFlagDefault) {
    return E_INVALIDARG;
  }
  // A reused buffer keeps its old pixels; only a fresh buffer starts zeroed.
  FramePool::Buffer buffer = pool->take(size_t(rowBytes) * size_t(height));
  if (!buffer.bytes) return E_OUTOFMEMORY;
  *outFrame = new VideoFrame(index, width, height, rowBytes, flags, pool, std::move(buffer));
  return S_OK;
}

HRESULT VirtualCard::ScheduleVideoFrame(IDeckLinkVideoFrame* theFrame, BMDTimeValue displayTime,
                                        BMDTimeValue displayDuration, BMDTimeScale timeScale) {
  // An S_OK fault loses the frame: accepted, never completed.
  if (auto fault = fault_table().check(Call::ScheduleVideoFrame, index)) return *fault;
  // Only frames this driver created are accepted. The fault is checked first, so even a call that
  // is then refused uses up a fault.
  auto* frame = dynamic_cast<VideoFrame*>(theFrame);
  if (!frame || displayDuration <= 0 || timeScale <= 0) return E_INVALIDARG;
  std::lock_guard lock(mutex);
  // Frames can be scheduled only while video output is enabled.
  if (!video_mode) return E_FAIL;
  ScheduledFrame entry{
      {frame, displayTime, displayDuration, timeScale, bmdOutputFrameCompleted, vanc},
      next_order++,
      std::nullopt};
  // Before playback starts, due stays empty; StartScheduledPlayback arms every frame scheduled
  // before it.
  if (playing) arm(entry, Clock::now());
  scheduled.push_back(std::move(entry));
  video_wake.notify_one();
  return S_OK;
}

HRESULT VirtualCard::SetScheduledFrameCompletionCallback(
    IDeckLinkVideoOutputCallback* theCallback) {
  video_callback.replace(theCallback);
  return S_OK;
}

HRESULT VirtualCard::GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) {
  if (!bufferedFrameCount) return E_POINTER;
  *bufferedFrameCount = 0;
  if (auto fault = fault_table().check(Call::GetBufferedVideoFrameCount, index)) return *fault;
  std::lock_guard lock(mutex);
  *bufferedFrameCount = static_cast<uint32_t>(scheduled.size());
  return S_OK;
}

HRESULT VirtualCard::EnableAudioOutput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                                       uint32_t channelCount, BMDAudioOutputStreamType streamType) {
  if (auto failure = injected_failure(Call::EnableAudioOutput, index)) return *failure;
  // This matches the one format the audio buffer and the capture handle.
  if (sampleRate != bmdAudioSampleRate48kHz || sampleType != bmdAudioSampleType32bitInteger ||
      channelCount != audio_channels || streamType != bmdAudioOutputStreamContinuous) {
    return E_INVALIDARG;
  }
  std::lock_guard lock(mutex);
  if (audio_enabled) return E_FAIL;
  audio_enabled = true;
  // The audio clock restarts here, and StartScheduledPlayback restarts it again.
  audio_origin = Clock::now();
  audio_played = 0;
  audio_wake.notify_one();
  return S_OK;
}

HRESULT VirtualCard::DisableAudioOutput() {
  std::lock_guard lock(mutex);
  if (!audio_enabled) return S_OK;
  // What is due is played out before the queued rest is discarded by clear.
  play_audio_until(Clock::now());
  audio_enabled = false;
  audio_buffer.clear();
  audio_wake.notify_one();
  return S_OK;
}

HRESULT VirtualCard::ScheduleAudioSamples(void* buffer, uint32_t sampleFrameCount, BMDTimeValue,
                                          BMDTimeScale, uint32_t* sampleFramesWritten) {
  // *sampleFramesWritten is zeroed first, so every failure reports nothing taken.
  if (sampleFramesWritten) *sampleFramesWritten = 0;
  // An S_OK fault takes nothing.
  if (auto fault = fault_table().check(Call::ScheduleAudioSamples, index)) return *fault;
  // A null buffer is accepted only with a count of zero.
  if (!buffer && sampleFrameCount > 0) return E_INVALIDARG;
  std::lock_guard lock(mutex);
  if (!audio_enabled) return E_FAIL;
  // A continuous stream: the samples follow those queued, whatever their stream time.
  play_audio_until(Clock::now());
  // Playing out first frees the space that elapsed time has used, before push takes what fits.
  const size_t taken = audio_buffer.push(static_cast<const int32_t*>(buffer), sampleFrameCount);
  if (sampleFramesWritten) *sampleFramesWritten = static_cast<uint32_t>(taken);
  return S_OK;
}

HRESULT VirtualCard::GetBufferedAudioSampleFrameCount(uint32_t* bufferedSampleFrameCount) {
  if (!bufferedSampleFrameCount) return E_POINTER;
  *bufferedSampleFrameCount = 0;
  if (auto fault = fault_table().check(Call::GetBufferedAudioSampleFrameCount, index)) {
    return *fault;
  }
  std::lock_guard lock(mutex);
  // Audio is played up to now, so the count reflects the playback that has elapsed.
  play_audio_until(Clock::now());
  *bufferedSampleFrameCount = static_cast<uint32_t>(audio_buffer.size());
  return S_OK;
}

HRESULT VirtualCard::SetAudioCallback(IDeckLinkAudioOutputCallback* theCallback) {
  audio_callback.replace(theCallback);
  return S_OK;
}

HRESULT VirtualCard::StartScheduledPlayback(BMDTimeValue playbackStartTime, BMDTimeScale timeScale,
                                            double playbackSpeed) {
  if (auto failure = injected_failure(Call::StartScheduledPlayback, index)) return *failure;
  // Only normal speed is supported.
  if (timeScale <= 0 || playbackSpeed != 1.0) return E_INVALIDARG;
  std::lock_guard lock(mutex);
  // Playback needs an enabled video mode and must not already be running.
  if (!video_mode || playing) return E_FAIL;
  const Clock::time_point now = Clock::now();
  playing = true;
  playback_origin = now;
  start_time = playbackStartTime;
  start_scale = timeScale;
  // Both audio counters restart, so samples queued during preroll begin to play at this instant.
  audio_origin = now;
  audio_played = 0;
  // Frames scheduled during preroll are armed here, and any whose slot has already passed are
  // marked late or dropped.
  for (ScheduledFrame& frame : scheduled) arm(frame, now);
  video_wake.notify_one();
  audio_wake.notify_one();
  return S_OK;
}

HRESULT VirtualCard::GetScheduledStreamTime(BMDTimeScale desiredTimeScale, BMDTimeValue* streamTime,
                                            double* playbackSpeed) {
  if (!streamTime || !playbackSpeed) return E_POINTER;
  *streamTime = 0;
  *playbackSpeed = 0.0;
  if (auto failure = injected_failure(Call::GetScheduledStreamTime, index)) return *failure;
  if (desiredTimeScale <= 0) return E_INVALIDARG;
  std::lock_guard lock(mutex);
  if (!playing) return E_FAIL;
  // For example, a start of 1000/25 is 40 s, and after 0.5 s have passed, a desired scale of 50
  // gives 40.5 s * 50 = 2025.
  const int64_t position = to_nanoseconds(start_time, start_scale) +
                           std::chrono::nanoseconds(Clock::now() - playback_origin).count();
  *streamTime = from_nanoseconds(position, desiredTimeScale);
  *playbackSpeed = 1.0;
  return S_OK;
}

uint64_t VirtualCard::largest_audio_copy() {
  std::lock_guard lock(mutex);
  return audio_copy_peak;
}

const DisplayModeInfo* VirtualCard::find_mode(BMDDisplayMode code) const {
  // Only the card's own modes are searched, so a table mode this card lacks is not found.
  auto it = std::ranges::find(modes, code, &DisplayModeInfo::code);
  return it == modes.end() ? nullptr : *it;
}

void VirtualCard::arm(ScheduledFrame& frame, Clock::time_point now) {
  // The frame is shown at the playback origin plus the frame's time minus the start time. With
  // start 0/25, frame 3/25 is shown at origin + 120 ms, and with duration 1 its slot is over at
  // 160 ms.
  const Clock::time_point shown =
      playback_origin + std::chrono::nanoseconds(to_nanoseconds(frame.time, frame.scale) -
                                                 to_nanoseconds(start_time, start_scale));
  const Clock::time_point over =
      shown + std::chrono::nanoseconds(to_nanoseconds(frame.duration, frame.scale));
  // A frame armed in time is completed exactly at its display time.
  if (now <= shown) {
    frame.due = shown;
    frame.result = bmdOutputFrameCompleted;
  } else {
    // Too late: shown for what is left of its slot, or not at all once the slot is over.
    frame.due = now;
    // Continuing the example, arming at 130 ms gives displayed late, due at once, and arming at
    // 170 ms gives dropped.
    frame.result = now < over ? bmdOutputFrameDisplayedLate : bmdOutputFrameDropped;
  }
}

void VirtualCard::play_audio_until(Clock::time_point now) {
  // Audio is consumed only while both playback and audio output run.
  if (!playing || !audio_enabled) return;
  // For example, 25 ms after the origin, 1200 sample frames are due.
  const int64_t due = sample_frames_in(now - audio_origin);
  // Nothing new is due since the last call.
  if (due <= audio_played) return;
  const auto count = static_cast<uint64_t>(due - audio_played);
  audio_played = due;
  // However long the card went unplayed, it copies no more than it holds, a second at most:
  // the rest is an underrun, whose silence the capture thread writes.
  const size_t queued = static_cast<size_t>(std::min<uint64_t>(count, audio_buffer.size()));
  if (!capture) {
    // Without capture, the played samples are simply discarded.
    audio_buffer.drop(queued);
    return;
  }
  // Handed over at once, in order whichever thread plays, so that nothing piles up here while
  // the audio thread is held up.
  if (queued > 0) {
    audio_buffer.pop(queued, audio_to_capture);
    audio_copy_peak = std::max<uint64_t>(audio_copy_peak, queued);
    // Whatever container capture_audio returns is kept as the one to fill next time.
    audio_to_capture = capture->capture_audio(std::move(audio_to_capture));
  }
  if (count > queued) capture->capture_silence(count - queued);
}

void VirtualCard::run_video() {
  std::unique_lock lock(mutex);
  for (;;) {
    // Pending deliveries go first, and a due frame is taken only when the queue is empty.
    if (deliveries.empty()) {
      // Unarmed frames sort last as time_point::max, and ties go to the earlier scheduled frame.
      auto next = std::ranges::min_element(scheduled, {}, [](const ScheduledFrame& f) {
        return std::pair(f.due.value_or(Clock::time_point::max()), f.order);
      });
      // With no armed frame, the thread waits for a schedule, a start or a delivery.
      if (next == scheduled.end() || !next->due) {
        video_wake.wait(lock);
        continue;
      }
      // A copy: the queue may grow while the lock is released.
      const Clock::time_point due = *next->due;
      if (due > Clock::now()) {
        // The thread wakes at the due time or earlier on notify, and the loop then checks
        // everything again.
        video_wake.wait_until(lock, due);
        continue;
      }
      // With no registration, a completed frame goes to the callback that is current when it is
      // delivered.
      deliveries.push_back({Delivery::Kind::frame_completed, std::move(*next), std::nullopt});
      scheduled.erase(next);
    }
    Delivery delivery = std::move(deliveries.front());
    deliveries.pop_front();
    // The lock is released so that a callback can call back into the card, which takes the same
    // mutex.
    lock.unlock();
    deliver(std::move(delivery));
    lock.lock();
  }
}

void VirtualCard::deliver(Delivery delivery) {
  switch (delivery.kind) {
    case Delivery::Kind::frame_completed: {
      const ScheduledFrame& f = delivery.frame;
      video_callback.call(
          0,
          [&](IDeckLinkVideoOutputCallback* callback) {
            // f.result is completed, late or dropped as arm set it, or flushed when it came from
            // DisableVideoOutput.
            callback->ScheduledFrameCompleted(f.frame, f.result);
          },
          delivery.registration);
      // After the callback, so that waking the capture thread never holds up the application.
      if (capture) capture->capture_frame(f);
      break;
    }
    case Delivery::Kind::playback_stopped:
      video_callback.call(
          0,
          [](IDeckLinkVideoOutputCallback* callback) { callback->ScheduledPlaybackHasStopped(); },
          delivery.registration);
      break;
    case Delivery::Kind::status_changed:
      // Every status change reaches all subscribers as bmdStatusChanged.
      subscribers.call(bmdStatusChanged, [](IDeckLinkNotificationCallback* callback) {
        callback->Notify(bmdStatusChanged, 0, 0);
      });
      break;
  }
}

void VirtualCard::run_audio() {
  Clock::time_point next_tick = Clock::now();
  std::unique_lock lock(mutex);
  for (;;) {
    if (!audio_enabled) {
      audio_wake.wait(lock);
      // next_tick is re-anchored after a wake, so ticks missed while audio was disabled are not
      // caught up.
      next_tick = Clock::now();
      continue;
    }
    if (Clock::now() < next_tick) {
      audio_wake.wait_until(lock, next_tick);
      continue;
    }
    lock.unlock();
    // The hold gate is passed with the lock released, so the card's other threads and calls carry
    // on.
    audio_hold().pass();
    lock.lock();
    const Clock::time_point now = Clock::now();
    next_tick += audio_interval;
    // A tick that comes more than one interval late skips ahead instead of bursting. If the tick
    // due at 10 ms runs at 35 ms, the next one is set for 45 ms.
    if (next_tick <= now) next_tick = now + audio_interval;
    play_audio_until(now);
    // The state is read under the lock, and the callback is then made without it.
    const bool render = audio_enabled;
    // preroll stays true until playback starts, so the application fills audio ahead of the start.
    const bool preroll = !playing;
    lock.unlock();
    if (render) {
      audio_callback.call(0, [&](IDeckLinkAudioOutputCallback* callback) {
        callback->RenderAudioSamples(preroll);
      });
    }
    // The lock is taken again before the loop checks the card's state.
    lock.lock();
  }
}

}  // namespace decklink_sim
