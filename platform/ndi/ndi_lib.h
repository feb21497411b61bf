#pragma once

// The network video runtime's C API, as the bridge calls it. The runtime behind it lives in
// this directory and simulates a network of pattern sources (see sim_network.h).

#include <cstdint>

using NDIlib_find_instance_t = struct NDIlib_find_instance_type*;
using NDIlib_recv_instance_t = struct NDIlib_recv_instance_type*;
using NDIlib_framesync_instance_t = struct NDIlib_framesync_instance_type*;

struct NDIlib_source_t {
  const char* p_ndi_name = nullptr;
  const char* p_url_address = nullptr;
};

struct NDIlib_find_create_t {
  bool show_local_sources = true;
  const char* p_groups = nullptr;
  const char* p_extra_ips = nullptr;
};

enum NDIlib_recv_color_format_e {
  NDIlib_recv_color_format_fastest,
  NDIlib_recv_color_format_best,
};

enum NDIlib_recv_bandwidth_e {
  NDIlib_recv_bandwidth_lowest,
  NDIlib_recv_bandwidth_highest,
};

struct NDIlib_recv_create_v3_t {
  NDIlib_source_t source_to_connect_to;
  NDIlib_recv_color_format_e color_format = NDIlib_recv_color_format_fastest;
  NDIlib_recv_bandwidth_e bandwidth = NDIlib_recv_bandwidth_highest;
  bool allow_video_fields = true;
  const char* p_ndi_recv_name = nullptr;
};

// FourCC codes: the four characters in memory order, read as one little-endian word.
enum NDIlib_FourCC_video_type_e : uint32_t {
  NDIlib_FourCC_video_type_P216 = 'P' | '2' << 8 | '1' << 16 | uint32_t{'6'} << 24,
  NDIlib_FourCC_video_type_V210 = 'v' | '2' << 8 | '1' << 16 | uint32_t{'0'} << 24,
};

enum NDIlib_frame_format_type_e {
  NDIlib_frame_format_type_progressive = 1,
};

struct NDIlib_video_frame_v2_t {
  int xres = 0;
  int yres = 0;
  NDIlib_FourCC_video_type_e FourCC = NDIlib_FourCC_video_type_P216;
  int frame_rate_N = 30000;
  int frame_rate_D = 1001;
  float picture_aspect_ratio = 0;
  NDIlib_frame_format_type_e frame_format_type = NDIlib_frame_format_type_progressive;
  int64_t timecode = 0;
  uint8_t* p_data = nullptr;
  int line_stride_in_bytes = 0;
  const char* p_metadata = nullptr;
  int64_t timestamp = 0;
};

struct NDIlib_audio_frame_v2_t {
  int sample_rate = 48000;
  int no_channels = 2;
  int no_samples = 0;
  int64_t timecode = 0;
  float* p_data = nullptr;
  int channel_stride_in_bytes = 0;
  const char* p_metadata = nullptr;
  int64_t timestamp = 0;
};

struct NDIlib_audio_frame_interleaved_32s_t {
  int sample_rate = 48000;
  int no_channels = 2;
  int no_samples = 0;
  int64_t timecode = 0;
  int reference_level = 0;
  int32_t* p_data = nullptr;
};

// False while a failure is injected (sim_network.h).
bool NDIlib_initialize();

// Finders live until the process ends. Sources are listed in the order they joined the network;
// the wait returns true as soon as the list differs from what this finder last saw (at first: an
// empty list), else false at the time-out. The array stays valid until the next
// NDIlib_find_get_current_sources on the same finder; each finder is used by one thread.
NDIlib_find_instance_t NDIlib_find_create_v2(
    const NDIlib_find_create_t* p_create_settings = nullptr);
bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t p_instance, uint32_t timeout_in_ms);
const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t p_instance,
                                                       uint32_t* p_no_sources);

// A receiver connects by name (an entry's URL picks among equal names), also to a source that
// joins later; null only while a failure is injected.
NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* p_create_settings);
void NDIlib_recv_destroy(NDIlib_recv_instance_t p_instance);

// Video: the newest P216 frame that arrived since the synchroniser was created (xres 0 until the
// first one), readable until NDIlib_framesync_free_video. Frames of a source that left stay.
// Audio: exactly no_samples planar float sample frames of no_channels channels at sample_rate:
// the source's audio queued since the last call (at most its newest 200 ms), then silence.
// Timecodes and timestamps give the time of the frame, or of the first sample, from the moment
// the source joined the network, in 100 ns units.
NDIlib_framesync_instance_t NDIlib_framesync_create(NDIlib_recv_instance_t p_receiver);
void NDIlib_framesync_destroy(NDIlib_framesync_instance_t p_instance);
void NDIlib_framesync_capture_video(NDIlib_framesync_instance_t p_instance,
                                    NDIlib_video_frame_v2_t* p_video_data,
                                    NDIlib_frame_format_type_e field_type);
void NDIlib_framesync_free_video(NDIlib_framesync_instance_t p_instance,
                                 NDIlib_video_frame_v2_t* p_video_data);
void NDIlib_framesync_capture_audio(NDIlib_framesync_instance_t p_instance,
                                    NDIlib_audio_frame_v2_t* p_audio_data, int sample_rate,
                                    int no_channels, int no_samples);
void NDIlib_framesync_free_audio(NDIlib_framesync_instance_t p_instance,
                                 NDIlib_audio_frame_v2_t* p_audio_data);

// Writes yres rows of (xres + 47) / 48 * 128 bytes into p_dst_v210->p_data at its
// line_stride_in_bytes, and sets its other fields from the source with FourCC V210. Each 10-bit
// code is the top ten bits of the 16-bit sample (truncated), clamped to 4..1019 so that no code
// reserved for SDI timing references appears. Places past the last pixel, up to the end of its
// 128-byte group, hold zero bits. The source's chroma rows must hold 2 * ceil(xres / 2) samples;
// a frame that does not fit either stride is not converted, and nothing is written.
void NDIlib_util_P216_to_V210(const NDIlib_video_frame_v2_t* p_src_p216,
                              NDIlib_video_frame_v2_t* p_dst_v210);

// Interleaves into p_dst->p_data, which holds no_samples * no_channels values, and sets the
// destination's sample_rate, no_channels, no_samples and timecode. Float 1.0 stands
// reference_level dB below full scale (2^31): a sample s becomes s * 2^31 * 10^(-reference_level
// / 20), rounded to nearest and clipped to the 32-bit range; NaN becomes 0.
void NDIlib_util_audio_to_interleaved_32s_v2(const NDIlib_audio_frame_v2_t* p_src,
                                             NDIlib_audio_frame_interleaved_32s_t* p_dst);
