/*
 * Runs the simulated library from several threads at once. Two video threads and one audio thread
 * share a single Connection, a finder thread waits and lists, and the main thread keeps removing
 * and re-adding the followed source. Each non-empty video frame is converted to v210 and then
 * compared with the test pattern for its timecode's index. The run stops once enough frames, audio
 * blocks and source changes have happened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ndi/test_pattern.h"
#include "tests/platform_ndi/ndi_fixture.h"
#include "tests/support/stderr_capture.h"

namespace ndi_test {
namespace {

using NdiConcurrency = EmptyNetwork;

// Two threads capture and convert from one frame synchroniser (as the output and audio threads
// do), a finder waits and lists, and the followed source leaves and rejoins meanwhile. Every
// frame handed out must hold the pattern of its own index until it is freed.
TEST_F(NdiConcurrency, CapturesListingsAndSourceChangesRunTogether) {
  // 96×54 at 1000 frames per second, so frames turn over quickly during the run.
  constexpr ndi_sim::SourceFormat kFormat{96, 54, 1000, 1};
  ndi_sim::add_source("Camera", kFormat);
  Connection connection("Camera");
  const ndi_sim::TestPattern pattern(kFormat.width, kFormat.height);
  std::atomic<int> video_frames = 0;
  std::atomic<int> audio_blocks = 0;
  std::atomic<bool> done = false;

  const auto capture_video = [&] {
    std::vector<uint8_t> expected(pattern.frame_bytes());
    // v210 packs 6 pixels into 16 bytes, so a 96-pixel line takes 96 / 6 × 16 = 256 bytes, the
    // stride set below.
    std::vector<uint8_t> v210(size_t(128 * 2) * kFormat.height);
    while (!done) {
      NDIlib_video_frame_v2_t frame = connection.capture_video();
      if (frame.xres != 0) {
        pattern.render(frame_index(frame), expected.data());
        NDIlib_video_frame_v2_t converted;
        converted.p_data = v210.data();
        converted.line_stride_in_bytes = 256;
        // The conversion reads the held frame while other threads capture. The memcmp after it
        // checks that the frame still holds its own pattern.
        NDIlib_util_P216_to_V210(&frame, &converted);
        EXPECT_EQ(std::memcmp(frame.p_data, expected.data(), expected.size()), 0);
        ++video_frames;
      }
      // Freed even when empty, so every capture is paired with a free.
      connection.free_video(frame);
    }
  };
  const auto capture_audio = [&] {
    while (!done) {
      connection.capture_audio(480);
      ++audio_blocks;
    }
  };
  const auto list = [&] {
    NDIlib_find_instance_t finder = NDIlib_find_create_v2();
    while (!done) {
      // A 5 ms wait keeps the listing thread cycling often while sources change.
      NDIlib_find_wait_for_sources(finder, 5);
      uint32_t count = 0;
      const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
      for (uint32_t i = 0; i < count; ++i) EXPECT_NE(sources[i].p_ndi_name[0], '\0');
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(capture_video);
  threads.emplace_back(capture_video);
  threads.emplace_back(capture_audio);
  threads.emplace_back(list);

  int changes = 0;
  // Each round takes Camera away and brings it back, with Other listed briefly in between. The
  // lambda is called repeatedly until 50 rounds, 200 video frames and 200 audio blocks have all
  // passed.
  EXPECT_TRUE(test_support::eventually([&] {
    ndi_sim::remove_source("Camera");
    ndi_sim::add_source("Other", kFormat);
    ndi_sim::add_source("Camera", kFormat);
    ndi_sim::remove_source("Other");
    ++changes;
    return changes >= 50 && video_frames >= 200 && audio_blocks >= 200;
  }));
  // The threads check done once per loop and are joined before the Connection and pattern go out
  // of scope.
  done = true;
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace ndi_test
