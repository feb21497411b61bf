/*
 * Every capture runs follow_source under the mutex first, which rebinds to a newly joined source.
 * Video keeps the newest frame and holds each handed-out one until free_video; audio derives its
 * samples from the source's clock through an audio_position counter.
 */
#include "platform/ndi/frame_sync.h"

#include <algorithm>
#include <utility>

namespace ndi_sim {

FrameSync::FrameSync(Network& network, std::string name, std::string url)
    : network(network), name(std::move(name)), url(std::move(url)) {
  std::lock_guard lock(mutex);
  follow_source();
}

void FrameSync::follow_source() {
  // An online source is kept; a lookup yielding nothing or the same object changes nothing.
  if (source && source->online()) return;
  auto found = network.find_source(name, url);
  if (found == nullptr || found == source) return;
  source = std::move(found);
  connected = Clock::now();
  audio_rate = 0;
}

void FrameSync::capture_video(NDIlib_video_frame_v2_t& frame) {
  std::lock_guard lock(mutex);
  follow_source();
  if (source) {
    // With no new frame, newest keeps the last one, so a departed source's picture persists.
    if (auto arrived = source->newest_frame_since(connected)) newest = std::move(arrived);
  }
  if (!newest) {
    frame.xres = 0;
    frame.yres = 0;
    frame.p_data = nullptr;
    frame.line_stride_in_bytes = 0;
    return;
  }
  // This reference keeps the buffer from returning to the pool while the caller reads it.
  handed_out.push_back(newest);
  // For index 30 at 30000/1001: 30 * 10^7 * 1001 / 30000 = 10,010,000 units, 1.001 s; the 128-bit
  // product avoids overflow.
  const SourceFormat& format = newest->format;
  // Frame times in 100 ns units from the moment the source joined.
  const auto time = static_cast<int64_t>(static_cast<__int128>(newest->index) * 10'000'000 *
                                         format.rate_d / format.rate_n);
  frame.xres = format.width;
  frame.yres = format.height;
  frame.FourCC = NDIlib_FourCC_video_type_P216;
  frame.frame_rate_N = format.rate_n;
  frame.frame_rate_D = format.rate_d;
  frame.picture_aspect_ratio = float(format.width) / float(format.height);
  frame.frame_format_type = NDIlib_frame_format_type_progressive;
  frame.timecode = time;
  frame.p_data = newest->data;
  frame.line_stride_in_bytes = newest->line_stride;
  frame.p_metadata = nullptr;
  frame.timestamp = time;
}

void FrameSync::free_video(const NDIlib_video_frame_v2_t& frame) {
  std::lock_guard lock(mutex);
  const auto held = std::ranges::find_if(
      handed_out, [&](const auto& handed) { return handed->data == frame.p_data; });
  // A pointer not handed out is ignored; otherwise the entry is swapped with the last and dropped.
  if (held == handed_out.end()) return;
  *held = std::move(handed_out.back());
  handed_out.pop_back();
}

void FrameSync::capture_audio(NDIlib_audio_frame_v2_t& frame, int sample_rate, int no_channels,
                              int no_samples) {
  frame.sample_rate = sample_rate;
  frame.no_channels = no_channels;
  frame.no_samples = 0;
  frame.p_data = nullptr;
  frame.channel_stride_in_bytes = 0;
  frame.p_metadata = nullptr;
  // The cap of 2^26 values bounds the allocation; rejected requests return no buffer.
  if (sample_rate <= 0 || no_channels <= 0 || no_samples <= 0 ||
      int64_t{no_channels} * no_samples > kMaxAudioValues) {
    return;
  }
  frame.no_samples = no_samples;
  frame.channel_stride_in_bytes = no_samples * int(sizeof(float));
  // Value-initialised to zero, so samples past what the source produced are silence.
  frame.p_data = new float[size_t(no_channels) * no_samples]();

  std::lock_guard lock(mutex);
  follow_source();
  if (!source) return;
  if (audio_rate != sample_rate) {
    // A rate change rescales the position: 96000 at 48000 Hz becomes 96000 * 44100 / 48000 = 88200
    // at 44100 Hz.
    audio_position = audio_rate == 0 ? source->samples_by(connected, sample_rate)
                                     : audio_position * sample_rate / audio_rate;
    audio_rate = sample_rate;
  }
  const int64_t produced = source->samples_by(Clock::now(), sample_rate);
  // Older audio is skipped: at 48000 Hz the position trails produced by at most 9600 samples.
  audio_position = std::max(audio_position, produced - int64_t{sample_rate} * kAudioQueueMs / 1000);
  const int available = int(std::clamp<int64_t>(produced - audio_position, 0, no_samples));
  const int channels = std::min(no_channels, PatternSource::kChannels);
  for (int channel = 0; channel < channels; ++channel) {
    float* samples = frame.p_data + size_t(channel) * no_samples;
    for (int k = 0; k < available; ++k) {
      samples[k] = PatternSource::audio_sample(channel, audio_position + k, sample_rate);
    }
  }
  frame.timecode = audio_position * 10'000'000 / sample_rate;
  frame.timestamp = frame.timecode;
  audio_position += available;
}

void FrameSync::free_audio(NDIlib_audio_frame_v2_t& frame) {
  // delete[] on null does nothing, so a rejected request's frame can be freed too.
  delete[] frame.p_data;
  frame.p_data = nullptr;
}

}  // namespace ndi_sim
