#pragma once

// The sink on the virtual DeckLink cards and the simulated NDI network, in real time: each
// test configures the cards once (its own process), builds the system's two media objects as
// the program entry does, and reads what the cards played out from their capture files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output/video_sink.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/sim_control.h"
#include "source/video_source.h"
#include "tests/support/played_frames.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace sink_test {

// Real-time waits of a few frames, with room for sanitized runs on a loaded machine.
inline constexpr std::chrono::seconds kDeadline{30};

using test_support::PlayedFrame;

// The frames of the last enable: after `before` and the last flushed frame, from the last frame
// shown one frame duration in.
std::vector<PlayedFrame> last_run(const std::vector<PlayedFrame>& frames, std::size_t before = 0);

// True when the run starts at one frame duration and its frames follow back to back at the
// given timeline. Whether the card showed each in time depends on the machine's load, not on
// the sink, and is not looked at.
testing::AssertionResult plays_back_to_back(const std::vector<PlayedFrame>& run, int64_t duration,
                                            int64_t scale);

class SinkTest : public testing::Test {
 protected:
  SinkTest();

  // Once per test, before build().
  void configure(std::vector<decklink_sim::DeviceSpec> devices, bool driver_present = true);
  // The video source and the sink, kept for the rest of the process as the program keeps them.
  VideoSink& build();
  VideoSource& source() { return *video_source; }

  // Puts a small source on the network, selects it and waits until it delivers frames.
  void connect_source();

  std::vector<PlayedFrame> frames(int card) const;
  // Waits until the card's log holds at least count frames after the first `before`.
  std::vector<PlayedFrame> wait_for_frames(int card, std::size_t count, std::size_t before = 0);
  // Waits until the last run on the card holds at least count frames, from `before` on.
  std::vector<PlayedFrame> wait_for_run(int card, std::size_t count, std::size_t before = 0);
  // The card's played audio so far: 16 interleaved channels per sample frame.
  const std::vector<int32_t>& audio(int card);
  // The test's own handle on a card's output, for what the card alone knows.
  CComPtr<IDeckLinkOutput> card_output(int card);
  // Whether the card's video output is enabled, as an analyser at its connector would tell: a
  // card takes a second enable only once the first has been taken down. The probe takes its
  // own enable down again. Call it only while nothing else enables the card.
  bool video_output_enabled(int card, BMDDisplayMode mode);

  test_support::StderrCapture err;
  test_support::TempDir capture_dir{"sink-test"};
  VideoSource* video_source = nullptr;

 private:
  std::map<int, test_support::PlayedAudioReader> played_audio;
};

}  // namespace sink_test
