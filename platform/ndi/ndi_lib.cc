/*
 * Implements the C API over the simulated network: each handle type is a simulator class under its
 * C name, except the receiver, which only stores the source's name and URL, and each entry point
 * checks its pointers before forwarding. Finders are kept in a process-wide list, while receivers
 * and synchronisers are allocated by their create calls and deleted by their destroy calls. Create
 * calls return null while the matching failure is injected.
 */
#include "platform/ndi/ndi_lib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ndi/finder.h"
#include "platform/ndi/frame_sync.h"
#include "platform/ndi/network.h"
#include "platform/ndi/v210_packer.h"

using ndi_sim::Failure;
using ndi_sim::Network;

struct NDIlib_find_instance_type : ndi_sim::Finder {
  using Finder::Finder;
};

// Creating a receiver connects nothing; a synchroniser made from it does the following.
struct NDIlib_recv_instance_type {
  std::string name;
  std::string url;
};

struct NDIlib_framesync_instance_type : ndi_sim::FrameSync {
  using FrameSync::FrameSync;
};

namespace {

std::string or_empty(const char* text) { return text != nullptr ? text : ""; }

// No call releases a finder, so the runtime keeps every one for the life of the process.
NDIlib_find_instance_t keep(std::unique_ptr<NDIlib_find_instance_type> finder) {
  // Allocated and never destroyed, so the list outlives static destruction and handles stay valid
  // to the end of the process.
  static std::mutex& mutex = *new std::mutex;
  static auto& finders = *new std::vector<std::unique_ptr<NDIlib_find_instance_type>>;
  std::lock_guard lock(mutex);
  finders.push_back(std::move(finder));
  return finders.back().get();
}

}  // namespace

bool NDIlib_initialize() { return Network::instance().initialize(); }

NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) {
  Network& network = Network::instance();
  if (network.failing(Failure::find_create)) return nullptr;
  return keep(std::make_unique<NDIlib_find_instance_type>(network));
}

bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t p_instance, uint32_t timeout_in_ms) {
  // A null handle waits for nothing and returns false.
  return p_instance != nullptr && p_instance->wait_for_sources(timeout_in_ms);
}

const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t p_instance,
                                                       uint32_t* p_no_sources) {
  // The count is written as 0 for a null handle.
  uint32_t count = 0;
  const NDIlib_source_t* sources =
      p_instance != nullptr ? p_instance->current_sources(count) : nullptr;
  if (p_no_sources != nullptr) *p_no_sources = count;
  return sources;
}

NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* p_create_settings) {
  if (p_create_settings == nullptr || Network::instance().failing(Failure::recv_create)) {
    return nullptr;
  }
  const NDIlib_source_t& source = p_create_settings->source_to_connect_to;
  // The strings are copied, so the settings' names need not outlive this call; a null name or URL
  // becomes empty.
  return new NDIlib_recv_instance_type{or_empty(source.p_ndi_name), or_empty(source.p_url_address)};
}

void NDIlib_recv_destroy(NDIlib_recv_instance_t p_instance) { delete p_instance; }

NDIlib_framesync_instance_t NDIlib_framesync_create(NDIlib_recv_instance_t p_receiver) {
  Network& network = Network::instance();
  if (p_receiver == nullptr || network.failing(Failure::framesync_create)) return nullptr;
  // The synchroniser copies the name and URL, so the receiver may be destroyed afterwards.
  return new NDIlib_framesync_instance_type(network, p_receiver->name, p_receiver->url);
}

void NDIlib_framesync_destroy(NDIlib_framesync_instance_t p_instance) { delete p_instance; }

void NDIlib_framesync_capture_video(NDIlib_framesync_instance_t p_instance,
                                    NDIlib_video_frame_v2_t* p_video_data,
                                    NDIlib_frame_format_type_e) {
  // The field type argument is ignored; capture_video sets every frame to progressive.
  if (p_instance == nullptr || p_video_data == nullptr) return;
  p_instance->capture_video(*p_video_data);
}

void NDIlib_framesync_free_video(NDIlib_framesync_instance_t p_instance,
                                 NDIlib_video_frame_v2_t* p_video_data) {
  if (p_instance == nullptr || p_video_data == nullptr) return;
  p_instance->free_video(*p_video_data);
}

void NDIlib_framesync_capture_audio(NDIlib_framesync_instance_t p_instance,
                                    NDIlib_audio_frame_v2_t* p_audio_data, int sample_rate,
                                    int no_channels, int no_samples) {
  if (p_instance == nullptr || p_audio_data == nullptr) return;
  p_instance->capture_audio(*p_audio_data, sample_rate, no_channels, no_samples);
}

void NDIlib_framesync_free_audio(NDIlib_framesync_instance_t p_instance,
                                 NDIlib_audio_frame_v2_t* p_audio_data) {
  if (p_instance == nullptr || p_audio_data == nullptr) return;
  // The handle is only checked for null; freeing needs no state from it.
  ndi_sim::FrameSync::free_audio(*p_audio_data);
}

void NDIlib_util_P216_to_V210(const NDIlib_video_frame_v2_t* p_src_p216,
                              NDIlib_video_frame_v2_t* p_dst_v210) {
  // Bound once, on the first call, to the last entry of v210_packers().
  static const ndi_sim::V210Packer& fastest = ndi_sim::v210_packers().back();
  if (p_src_p216 == nullptr || p_dst_v210 == nullptr) return;
  ndi_sim::convert_p216_to_v210(fastest, *p_src_p216, *p_dst_v210);
}

void NDIlib_util_audio_to_interleaved_32s_v2(const NDIlib_audio_frame_v2_t* p_src,
                                             NDIlib_audio_frame_interleaved_32s_t* p_dst) {
  if (p_src == nullptr || p_dst == nullptr) return;
  // No source data or a negative count yields zero samples; negative channel counts become zero.
  const int samples = p_src->p_data != nullptr ? std::max(p_src->no_samples, 0) : 0;
  const int channels = std::max(p_src->no_channels, 0);
  p_dst->sample_rate = p_src->sample_rate;
  p_dst->no_channels = channels;
  // With no destination buffer the frame is reported empty and nothing is converted.
  p_dst->no_samples = p_dst->p_data != nullptr ? samples : 0;
  p_dst->timecode = p_src->timecode;
  if (p_dst->p_data == nullptr) return;
  // Float 1.0 stands reference_level dB below full scale, which is 2^31.
  const double scale = 2147483648.0 * std::pow(10.0, -p_dst->reference_level / 20.0);
  // Samples are copied out with memcpy at byte offsets, so the source planes need no float
  // alignment.
  const auto* planes = reinterpret_cast<const uint8_t*>(p_src->p_data);
  for (int channel = 0; channel < channels; ++channel) {
    const uint8_t* plane = planes + int64_t{channel} * p_src->channel_stride_in_bytes;
    // Interleaved layout: with 2 channels, sample 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    for (int k = 0; k < samples; ++k) {
      float sample;
      std::memcpy(&sample, plane + sizeof(float) * k, sizeof(float));
      // With reference_level 20, 1.0 becomes 2^31 / 10 = 214748364.8, rounded to 214748365; with
      // level 0, 1.0 gives 2^31, clipped to 2147483647.
      const double value = double(sample) * scale;
      // Clipped, never wrapped; NaN is silence.
      p_dst->p_data[int64_t{k} * channels + channel] =
          std::isnan(value) ? 0
                            : static_cast<int32_t>(
                                  std::clamp(std::nearbyint(value), -2147483648.0, 2147483647.0));
    }
  }
}
