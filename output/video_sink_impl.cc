#include "output/video_sink_impl.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "output/utf16_to_utf8.h"
#include "platform/com/bstr.h"
#include "source/frame_data.h"
#include "source/video_source.h"

namespace {

// While the source has no frame, or the output refuses frames, the next pass would fare no
// better; the pause keeps the output thread from spinning on the source's receiver lock and
// flooding the console with refusals.
constexpr auto idle_pause = std::chrono::milliseconds(1);

}  // namespace

VideoSinkImpl::VideoSinkImpl(VideoSource& video_source)
    : active_device(-1), video_source(video_source), output_thread(nullptr) {
  output_thread = new std::thread(&VideoSinkImpl::output_loop, this);
}

std::string VideoSinkImpl::set_sink(const std::string& mode, const std::string& name) {
  std::lock_guard lck(device_mutex);
  if (active_device != -1) {
    DeckLinkOutputDevice* active = devices[active_device];
    active->stop_output();
    // Releases the output thread if it waits for a free slot on this output.
    active->request_abort();
    active_device = -1;
    device_cv.notify_all();
  }

  const auto found = std::ranges::find(device_names, name);
  if (found == device_names.end()) return "ok";
  const auto i = static_cast<int32_t>(found - device_names.begin());
  const std::vector<std::string> valid_mode_names = device_modes[i];
  if (std::ranges::find(valid_mode_names, mode) == valid_mode_names.end()) {
    return "Mode is not supported";
  }

  // The output thread goes on only once this call has released device_mutex.
  active_device = i;
  device_cv.notify_all();

  DeckLinkOutputDevice* device = devices[i];
  const DeckLinkOutputDevice::PullFunc pull_func = [this](int32_t sample_frames,
                                                          int32_t* delivered) {
    return pull_audio(sample_frames, delivered);
  };
  device->set_pull_func(pull_func);
  // A failed enable leaves the output active: the output thread keeps handing it frames
  // until the next selection.
  if (!device->enable_output(display_modes.at(mode), bmdFormat10BitYUV)) {
    return "Failed to enable decklink output";
  }

  FrameData frame_data;
  if (video_source.capture_video(frame_data)) {
    // The priming frame goes out without payloads: the queued ones and the tally payload are
    // left to the output thread's frames.
    const std::string tally_data;
    std::list<std::string> vanc_data;
    std::mutex vanc_data_mutex;
    device->schedule_frame(frame_data, tally_data, vanc_data, vanc_data_mutex);
  } else {
    // The clock runs from the enable on, however long the source takes to deliver.
    device->note_no_frame();
  }
  return "ok";
}

void VideoSinkImpl::set_channels(const ChannelMap& map) {
  std::lock_guard lck(device_mutex);
  if (active_device == -1) return;
  devices[active_device]->set_channel_map(map);
}

void VideoSinkImpl::set_vanc(const std::string& payload) {
  std::lock_guard lck(vanc_data_mutex);
  if (payload.starts_with("tally")) {
    tally_data = payload;
  } else {
    vanc_data.push_back(payload);
  }
}

void VideoSinkImpl::output_loop() {
  for (;;) {
    CComPtr<DeckLinkOutputDevice> device;
    // The reference keeps the output alive for this cycle, also when set_sink switches away.
    device.Attach(wait_for_active_device());
    if (!device->wait_for_free_slot()) continue;
    FrameData frame_data;
    if (!video_source.capture_video(frame_data)) {
      device->note_no_frame();
      std::this_thread::sleep_for(idle_pause);
      continue;
    }
    const uint32_t pending_before = device->pending_frame_count();
    device->schedule_frame(frame_data, tally_data, vanc_data, vanc_data_mutex);
    // A count that did not grow means the output refused the frame (or a completion came in
    // between, where one extra pause is harmless).
    if (device->pending_frame_count() <= pending_before) std::this_thread::sleep_for(idle_pause);
  }
}

DeckLinkOutputDevice* VideoSinkImpl::wait_for_active_device() {
  std::unique_lock lck(device_mutex);
  device_cv.wait(lck, [this] { return active_device != -1; });
  DeckLinkOutputDevice* device = devices[active_device];
  device->AddRef();
  return device;
}

int32_t* VideoSinkImpl::pull_audio(int32_t sample_frames, int32_t* delivered) {
  return video_source.capture_audio(sample_frames, delivered);
}

void VideoSinkImpl::enumerate_devices() {
  std::lock_guard lck(device_mutex);
  CComPtr<IDeckLinkIterator> deckLinkIterator;
  if (CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                       reinterpret_cast<void**>(&deckLinkIterator)) != S_OK) {
    std::cerr << "Unable to create decklink device iterator\n";
    return;
  }
  for (;;) {
    CComPtr<IDeckLink> deckLink;
    // A device handed out as null would leave nothing to wrap; it ends the list like S_FALSE.
    if (deckLinkIterator->Next(&deckLink) != S_OK || !deckLink) break;
    CComPtr<DeckLinkOutputDevice> output_device_ptr;
    // Adopts the creation reference; leaving the pass without handing it to devices gives it
    // back, which skips the device.
    output_device_ptr.Attach(new DeckLinkOutputDevice(deckLink));
    if (!output_device_ptr->init()) continue;
    std::basic_string<OLECHAR> new_device_name;
    if (output_device_ptr->get_display_name(new_device_name) != S_OK) continue;
    std::optional<std::string> new_name = utf16_to_utf8(new_device_name);
    if (!new_name) continue;
    std::cerr << "found decklink:" + *new_name + "\n";
    std::vector<std::string> modes;
    if (!enumerate_modes(output_device_ptr, modes)) continue;
    device_modes.push_back(std::move(modes));
    devices.push_back(std::move(output_device_ptr));
    device_names.push_back(std::move(*new_name));
  }
}

bool VideoSinkImpl::enumerate_modes(DeckLinkOutputDevice* device, std::vector<std::string>& modes) {
  CComPtr<IDeckLinkDisplayModeIterator> modeIterator;
  if (!device->get_display_mode_iterator(&modeIterator) || !modeIterator) return false;
  for (;;) {
    CComPtr<IDeckLinkDisplayMode> displayMode;
    modeIterator->Next(&displayMode);
    if (!displayMode) break;
    CComBSTR modeNameBSTR;
    if (displayMode->GetName(&modeNameBSTR) != S_OK) continue;
    // A null BSTR is COM's empty string: the mode is listed under the empty name.
    const std::basic_string<OLECHAR> wideModeName =
        modeNameBSTR.m_str ? modeNameBSTR.m_str : OLESTR("");
    std::optional<std::string> utfName = utf16_to_utf8(wideModeName);
    if (!utfName) continue;
    // Where modes share a name, the last one met stands.
    display_modes[*utfName] = displayMode->GetDisplayMode();
    modes.push_back(std::move(*utfName));
  }
  return true;
}

void VideoSinkImpl::print_sinks(std::ostream& os) {
  for (std::size_t i = 0; i < device_names.size(); ++i) {
    os << device_names[i];
    for (const std::string& mode : device_modes[i]) os << '\t' << mode;
    os << '\n';
  }
}
