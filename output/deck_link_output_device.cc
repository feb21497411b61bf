#include "output/deck_link_output_device.h"

#include <iostream>
#include <memory>
#include <utility>

#include "output/ancillary_packet.h"

namespace {

// Frames that the output thread keeps in the driver.
constexpr uint32_t max_pending_frames = 3;

constexpr int64_t audio_sample_rate = 48000;
constexpr int channel_count = 16;

// The device never learns a second timeline to convert to, so rescale_time has none.
constexpr BMDTimeScale rescale_target = 0;

// Copies the pixels into the frame's buffer; false when the frame has no buffer interface or the
// buffer refuses access.
bool copy_pixels(IDeckLinkMutableVideoFrame* frame, const FrameData& frame_data) {
  CComQIPtr<IDeckLinkVideoBuffer> videoBuffer(frame);
  if (!videoBuffer) return false;
  if (videoBuffer->StartAccess(bmdBufferAccessWrite) != S_OK) return false;
  void* dest_buffer = nullptr;
  if (videoBuffer->GetBytes(&dest_buffer) != S_OK) return false;
  frame_data.copy_to(static_cast<uint8_t*>(dest_buffer));
  return videoBuffer->EndAccess(bmdBufferAccessWrite) == S_OK;
}

}  // namespace

DeckLinkOutputDevice::DeckLinkOutputDevice(CComPtr<IDeckLink> deckLink)
    : ref_count(1),
      deck_link(std::move(deckLink)),
      frame_duration(0),
      time_scale(0),
      stream_time(0),
      buffered_audio_samples(0),
      pending_frames(0),
      audio_water_level(0),
      channel_map{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
      abort_requested(false),
      output_stopped(false),
      timeline_may_lag(false) {}

HRESULT DeckLinkOutputDevice::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDeckLinkVideoOutputCallback) {
    *ppv = static_cast<IDeckLinkVideoOutputCallback*>(this);
  } else if (iid == IID_IDeckLinkAudioOutputCallback) {
    *ppv = static_cast<IDeckLinkAudioOutputCallback*>(this);
  } else if (iid == IID_IDeckLinkNotificationCallback) {
    *ppv = static_cast<IDeckLinkNotificationCallback*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG DeckLinkOutputDevice::AddRef() { return ref_count.fetch_add(1) + 1; }

ULONG DeckLinkOutputDevice::Release() {
  const ULONG count = ref_count.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

bool DeckLinkOutputDevice::init() {
  deck_link_output = deck_link.p;
  if (!deck_link_output) return false;
  deck_link_status = deck_link.p;
  if (!deck_link_status) return false;
  deck_link_notification = deck_link.p;
  if (!deck_link_notification) return false;
  if (deck_link_notification->Subscribe(
          bmdStatusChanged, static_cast<IDeckLinkNotificationCallback*>(this)) != S_OK) {
    return false;
  }
  // Only tells whether the driver is installed; the instance itself is of no use.
  CComPtr<IDeckLinkDriverInstance> driver_instance;
  return CoCreateInstance(CLSID_DeckLinkDriverInstance, nullptr, CLSCTX_ALL,
                          IID_IDeckLinkDriverInstance,
                          reinterpret_cast<void**>(&driver_instance)) == S_OK;
}

HRESULT DeckLinkOutputDevice::get_display_name(std::basic_string<OLECHAR>& out) {
  CComBSTR deviceNameBSTR;
  const HRESULT result = deck_link->GetDisplayName(&deviceNameBSTR);
  if (result == S_OK) {
    const _bstr_t name(deviceNameBSTR);
    // A null BSTR is COM's empty string.
    const OLECHAR* characters = name;
    out = characters ? characters : OLESTR("");
  } else {
    out = OLESTR("DeckLink");
  }
  return result;
}

bool DeckLinkOutputDevice::get_display_mode_iterator(IDeckLinkDisplayModeIterator** out) {
  return deck_link_output->GetDisplayModeIterator(out) == S_OK;
}

bool DeckLinkOutputDevice::enable_output(BMDDisplayMode mode, BMDPixelFormat pixel_format) {
  std::lock_guard schedule_lock(schedule_mutex);
  BMDTimeValue new_frame_duration = 0;
  BMDTimeScale new_time_scale = 0;
  const bool video_enabled = enable_video(mode, pixel_format, new_frame_duration, new_time_scale);
  {
    // One step, so that a frame being scheduled meanwhile sees the old timeline or the new one.
    // The stop before this enable flushed the driver's queue, and its abort is not meant for
    // this enable: both are cleared also when the enable fails, so that the output thread goes
    // on serving the output rather than cycling on the abort or waiting for a completion.
    std::lock_guard lock(state_mutex);
    if (video_enabled) {
      frame_duration = new_frame_duration;
      time_scale = new_time_scale;
      stream_time = frame_duration;
      audio_water_level =
          static_cast<uint32_t>(frame_duration * 2 * audio_sample_rate / time_scale);
    }
    pending_frames = 0;
    abort_requested = false;
    output_stopped = false;
    timeline_may_lag = false;
  }
  if (!video_enabled) return false;
  if (deck_link_output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger,
                                          channel_count, bmdAudioOutputStreamContinuous) != S_OK) {
    return false;
  }
  deck_link_output->SetAudioCallback(this);
  deck_link_output->SetScheduledFrameCompletionCallback(this);
  if (deck_link_output->StartScheduledPlayback(0, new_time_scale, 1.0) != S_OK) {
    std::cerr << "start scheduled playback failed\n";
    return false;
  }
  return true;
}

bool DeckLinkOutputDevice::enable_video(BMDDisplayMode mode, BMDPixelFormat pixel_format,
                                        BMDTimeValue& new_frame_duration,
                                        BMDTimeScale& new_time_scale) {
  BOOL displayModeSupported = false;
  if (deck_link_output->DoesSupportVideoMode(
          bmdVideoConnectionUnspecified, mode, pixel_format, bmdNoVideoOutputConversion,
          bmdSupportedVideoModeDefault, nullptr, &displayModeSupported) != S_OK ||
      !displayModeSupported) {
    return false;
  }
  if (deck_link_output->EnableVideoOutput(mode, bmdVideoOutputVANC) != S_OK) return false;
  CComPtr<IDeckLinkDisplayMode> deckLinkDisplayMode;
  if (deck_link_output->GetDisplayMode(mode, &deckLinkDisplayMode) != S_OK) return false;
  return deckLinkDisplayMode->GetFrameRate(&new_frame_duration, &new_time_scale) == S_OK;
}

void DeckLinkOutputDevice::stop_output() {
  std::lock_guard schedule_lock(schedule_mutex);
  deck_link_output->SetScheduledFrameCompletionCallback(nullptr);
  deck_link_output->SetAudioCallback(nullptr);
  deck_link_output->SetScreenPreviewCallback(nullptr);
  deck_link_output->DisableAudioOutput();
  deck_link_output->DisableVideoOutput();
  // Marked before schedule_mutex is let go: a frame that waited for it must not reach the
  // disabled output, whether or not the abort that follows the stop has come yet.
  std::lock_guard lock(state_mutex);
  output_stopped = true;
}

bool DeckLinkOutputDevice::unsubscribe_status() {
  if (!deck_link_notification) return true;
  return deck_link_notification->Unsubscribe(
             bmdStatusChanged, static_cast<IDeckLinkNotificationCallback*>(this)) == S_OK;
}

HRESULT DeckLinkOutputDevice::Notify(BMDNotifications, uint64_t, uint64_t) { return S_OK; }

HRESULT DeckLinkOutputDevice::ScheduledPlaybackHasStopped() { return S_OK; }

void DeckLinkOutputDevice::schedule_frame(const FrameData& frame_data,
                                          const std::string& tally_data,
                                          std::list<std::string>& vanc_data,
                                          std::mutex& vanc_data_mutex) {
  CComPtr<IDeckLinkMutableVideoFrame> frame;
  if (deck_link_output->CreateVideoFrame(frame_data.width, frame_data.height, frame_data.row_bytes,
                                         bmdFormat10BitYUV, bmdFrameFlagDefault, &frame) != S_OK) {
    return;
  }
  if (!copy_pixels(frame, frame_data)) return;

  std::lock_guard schedule_lock(schedule_mutex);
  BMDTimeScale scale;
  bool may_lag;
  {
    std::lock_guard lock(state_mutex);
    scale = time_scale;
    may_lag = timeline_may_lag;
  }
  // Asked only after a stretch without frames, so that a timeline that merely runs late, on a
  // machine that cannot keep up, stays back to back.
  BMDTimeValue playback_time = 0;
  double playback_speed = 0.0;
  const bool playback_known =
      may_lag && scale > 0 &&
      deck_link_output->GetScheduledStreamTime(scale, &playback_time, &playback_speed) == S_OK;

  BMDTimeValue display_time;
  BMDTimeValue duration;
  {
    std::lock_guard lock(state_mutex);
    // Stopped and not enabled again: the output would refuse the frame, and its payloads would
    // be lost with it. They wait for the next frame instead.
    if (output_stopped || abort_requested) return;
    // A slot that the card has already begun to show would see the frame late or dropped, and
    // so every frame after it until the timeline caught up with the clock.
    if (playback_known && stream_time <= playback_time) {
      stream_time = first_slot_after(playback_time);
    }
    timeline_may_lag = false;
    display_time = stream_time;
    duration = frame_duration;
    stream_time += frame_duration;
  }

  CComQIPtr<IDeckLinkVideoFrameAncillaryPackets> packets(frame.p);
  if (!packets) {
    std::cerr << "Frame packet interface query failed\n";
  } else {
    std::lock_guard lck(vanc_data_mutex);
    if (!tally_data.empty()) vanc_data.push_front(tally_data);
    for (const std::string& payload : vanc_data) {
      auto* packet = new AncillaryPacket(payload);
      if (packets->AttachPacket(packet) != S_OK) std::cerr << "setting ancillary failed\n";
      // The frame holds its own reference to a packet it accepted; a refused one ends here.
      packet->Release();
    }
    vanc_data.clear();
  }

  const HRESULT result = deck_link_output->ScheduleVideoFrame(frame, display_time, duration, scale);
  if (result == S_OK) {
    std::lock_guard lock(state_mutex);
    ++pending_frames;
  } else {
    std::cerr << "video frame schedule fail:" << result;
  }
}

HRESULT DeckLinkOutputDevice::ScheduledFrameCompleted(IDeckLinkVideoFrame*,
                                                      BMDOutputFrameCompletionResult) {
  HRESULT result;
  {
    // The driver's own count corrects the one kept here after a refused or lost frame.
    std::lock_guard lock(state_mutex);
    result = deck_link_output->GetBufferedVideoFrameCount(&pending_frames);
  }
  if (result == S_OK) frame_completed_cv.notify_one();
  return result;
}

void DeckLinkOutputDevice::note_no_frame() {
  std::lock_guard lock(state_mutex);
  timeline_may_lag = true;
}

BMDTimeValue DeckLinkOutputDevice::first_slot_after(BMDTimeValue playback_time) const {
  const BMDTimeValue slots_passed = (playback_time + frame_duration - 1) / frame_duration;
  return (slots_passed + max_pending_frames) * frame_duration;
}

bool DeckLinkOutputDevice::wait_for_free_slot() {
  std::unique_lock lock(state_mutex);
  frame_completed_cv.wait(
      lock, [this] { return pending_frames < max_pending_frames || abort_requested; });
  return !abort_requested;
}

void DeckLinkOutputDevice::request_abort() {
  {
    std::lock_guard lock(state_mutex);
    abort_requested = true;
  }
  frame_completed_cv.notify_one();
}

uint32_t DeckLinkOutputDevice::pending_frame_count() {
  std::lock_guard lock(state_mutex);
  return pending_frames;
}

int64_t DeckLinkOutputDevice::rescale_time(int64_t value) {
  std::lock_guard lock(state_mutex);
  // Before the first enable there is no timeline to convert from.
  if (time_scale == 0) return 0;
  return value * rescale_target / time_scale;
}

HRESULT DeckLinkOutputDevice::RenderAudioSamples(BOOL) {
  std::lock_guard lock(state_mutex);
  if (deck_link_output->GetBufferedAudioSampleFrameCount(&buffered_audio_samples) != S_OK) {
    return E_FAIL;
  }
  if (buffered_audio_samples >= audio_water_level) return S_OK;
  if (!pull_func) return S_OK;
  int32_t sampleCount = 0;
  const std::unique_ptr<int32_t[]> pulled(
      pull_func(static_cast<int32_t>(audio_water_level - buffered_audio_samples), &sampleCount));
  const std::unique_ptr<int32_t[]> remapped(remap_channels(pulled.get(), sampleCount, channel_map));
  // Continuous stream: the samples follow those already queued. What the driver does not
  // take is dropped, never offered again.
  uint32_t written = 0;
  const HRESULT result = deck_link_output->ScheduleAudioSamples(
      remapped.get(), static_cast<uint32_t>(sampleCount), 0, 0, &written);
  return result == S_OK ? S_OK : E_FAIL;
}

int32_t* DeckLinkOutputDevice::remap_channels(const int32_t* input, int32_t sample_frames,
                                              const ChannelMap& map) {
  const int64_t frames = sample_frames;
  auto* output = new int32_t[frames * channel_count]();
  for (int64_t f = 0; f < frames; ++f) {
    const int32_t* in = input + f * channel_count;
    int32_t* out = output + f * channel_count;
    for (int ch = 0; ch < channel_count; ++ch) out[ch] = in[map[ch]];
  }
  return output;
}

void DeckLinkOutputDevice::set_pull_func(const PullFunc& func) {
  std::lock_guard lock(state_mutex);
  pull_func = func;
}

void DeckLinkOutputDevice::set_channel_map(const ChannelMap& map) {
  std::lock_guard lock(state_mutex);
  channel_map = map;
}

void DeckLinkOutputDevice::write_audio_samples(int32_t* samples, uint32_t sample_frames) {
  uint32_t written = 0;
  deck_link_output->ScheduleAudioSamples(samples, sample_frames, 0, 0, &written);
}

uint32_t DeckLinkOutputDevice::get_buffered_audio_sample_count() {
  uint32_t count = 0;
  if (deck_link_output->GetBufferedAudioSampleFrameCount(&count) != S_OK) {
    std::cerr << "getting sample frame count failed\n";
    return 0;
  }
  return count;
}
