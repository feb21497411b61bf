#pragma once

// Tests start from an empty simulated network (each test runs in a process of its own, so the
// environment set here is what the network reads on first use) and reach it through the API.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ndi/ndi_lib.h"
#include "platform/ndi/sim_network.h"

namespace ndi_test {

class EmptyNetwork : public testing::Test {
 protected:
  void SetUp() override {
    setenv("NDI_SIM_SOURCES", "", 1);
    unsetenv("NDI_SIM_FAIL");
    ndi_sim::reset();
  }
};

// A receiver by name with its frame synchroniser.
class Connection {
 public:
  explicit Connection(const char* name) {
    NDIlib_recv_create_v3_t settings;
    settings.source_to_connect_to.p_ndi_name = name;
    receiver = NDIlib_recv_create_v3(&settings);
    framesync = NDIlib_framesync_create(receiver);
  }
  ~Connection() {
    NDIlib_framesync_destroy(framesync);
    NDIlib_recv_destroy(receiver);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Held until free_video.
  NDIlib_video_frame_v2_t capture_video() {
    NDIlib_video_frame_v2_t frame;
    NDIlib_framesync_capture_video(framesync, &frame, NDIlib_frame_format_type_progressive);
    return frame;
  }
  void free_video(NDIlib_video_frame_v2_t& frame) {
    NDIlib_framesync_free_video(framesync, &frame);
  }
  // The timecode of the newest frame, -1 when there is none.
  int64_t newest_timecode() {
    NDIlib_video_frame_v2_t frame = capture_video();
    const int64_t timecode = frame.xres != 0 ? frame.timecode : -1;
    free_video(frame);
    return timecode;
  }

  struct AudioBlock {
    int64_t position;  // of the first sample, counted at the block's rate from the source's start
    std::vector<std::vector<float>> channels;
  };
  AudioBlock capture_audio(int no_samples, int no_channels = 16, int sample_rate = 48000) {
    NDIlib_audio_frame_v2_t frame;
    NDIlib_framesync_capture_audio(framesync, &frame, sample_rate, no_channels, no_samples);
    EXPECT_EQ(frame.sample_rate, sample_rate);
    EXPECT_EQ(frame.no_channels, no_channels);
    EXPECT_EQ(frame.no_samples, no_samples);
    EXPECT_EQ(frame.channel_stride_in_bytes, no_samples * int(sizeof(float)));
    AudioBlock block{std::llround(double(frame.timecode) * sample_rate / 1e7), {}};
    for (int channel = 0; channel < no_channels; ++channel) {
      const float* plane = frame.p_data + size_t(channel) * no_samples;
      block.channels.emplace_back(plane, plane + no_samples);
    }
    NDIlib_framesync_free_audio(framesync, &frame);
    return block;
  }

  NDIlib_recv_instance_t receiver;
  NDIlib_framesync_instance_t framesync;
};

// The frame index that a timecode (100 ns units from the source's start) stands for.
inline int64_t frame_index(const NDIlib_video_frame_v2_t& frame) {
  return std::llround(double(frame.timecode) * frame.frame_rate_N /
                      (10'000'000.0 * frame.frame_rate_D));
}

}  // namespace ndi_test
