/*
 * Implements the helpers the sink tests share. It has two free functions that cut the last run out
 * of a card's played-frame log and check its timeline, and a fixture that resets the simulated NDI
 * network, points the simulated cards at a temporary capture directory, and builds the source and
 * sink. A test calls configure before build, then connect_source. It then reads what the cards
 * played through frames, wait_for_frames, wait_for_run and audio, which all read files under
 * capture_dir/<card>.
 */
#include "tests/output/sink_fixture.h"

#include <cstdlib>

#include "platform/ndi/sim_network.h"
#include "source/frame_data.h"

namespace sink_test {

std::vector<PlayedFrame> last_run(const std::vector<PlayedFrame>& frames, std::size_t before) {
  // Clamping keeps a `before` past the end from indexing out of range; it yields an empty run. Any
  // later flushed frame moves the start past it, so only frames after the last flush count.
  std::size_t start = std::min(before, frames.size());
  for (std::size_t i = start; i < frames.size(); ++i) {
    if (frames[i].result == "flushed") start = i + 1;
  }
  // An earlier enable's frames can still complete after `before` without a flush between, so
  // the run begins at the last restart of the timeline, not the first.
  std::size_t run_start = frames.size();
  for (std::size_t i = start; i < frames.size(); ++i) {
    // A frame whose time equals its duration is the first slot of a timeline. For example, times
    // 1000, 2000, 1000, 2000 with duration 1000 give a run from the third frame. With no such
    // frame the run is empty.
    if (frames[i].time == frames[i].duration) run_start = i;
  }
  return {frames.begin() + static_cast<std::ptrdiff_t>(run_start), frames.end()};
}

testing::AssertionResult plays_back_to_back(const std::vector<PlayedFrame>& run, int64_t duration,
                                            int64_t scale) {
  for (std::size_t k = 0; k < run.size(); ++k) {
    const PlayedFrame& frame = run[k];
    // The run starts one duration in, so with duration 1000 frame 0 expects time 1000 and frame 2
    // expects 3000.
    const int64_t expected_time = static_cast<int64_t>(k + 1) * duration;
    if (frame.time != expected_time || frame.duration != duration || frame.scale != scale) {
      return testing::AssertionFailure()
             << "frame " << k << " of the run: time " << frame.time << " duration "
             << frame.duration << " scale " << frame.scale << "; expected time " << expected_time
             << " duration " << duration << " scale " << scale;
    }
  }
  return testing::AssertionSuccess();
}

SinkTest::SinkTest() {
  // Overrides whatever the process environment held for the simulator's variables before the
  // simulated network is reset.
  setenv("NDI_SIM_SOURCES", "", 1);
  unsetenv("NDI_SIM_FAIL");
  ndi_sim::reset();
}

void SinkTest::configure(std::vector<decklink_sim::DeviceSpec> devices, bool driver_present) {
  // The cards write their logs under capture_dir, where frames and audio read them back.
  decklink_sim::configure({driver_present, std::move(devices), capture_dir.path().string()});
}

VideoSink& SinkTest::build() {
  // Reachable for the rest of the process, as the program entry's own objects are.
  static auto& built_sources = *new std::vector<VideoSource*>;
  static auto& built_sinks = *new std::vector<VideoSink*>;
  // Each build adds a new pair and keeps the earlier ones alive; the sink holds the source by
  // reference, so the source must outlive it.
  video_source = built_sources.emplace_back(new VideoSource);
  return *built_sinks.emplace_back(new VideoSink(*video_source));
}

void SinkTest::connect_source() {
  // A small picture keeps the conversion cheap under the sanitizers; the card plays any size.
  ndi_sim::add_source("Cam", {192, 108, 25, 1});
  source().set_source("Cam");
  // An ASSERT in a helper returns only from the helper, so a timeout here fails the test without
  // stopping its body.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        FrameData frame;
        return source().capture_video(frame);
      },
      kDeadline));
}

std::vector<PlayedFrame> SinkTest::frames(int card) const {
  // For card 1 this reads capture_dir/1/frames.log.
  return test_support::read_played_frames(capture_dir.path() / std::to_string(card) / "frames.log");
}

std::vector<PlayedFrame> SinkTest::wait_for_frames(int card, std::size_t count,
                                                   std::size_t before) {
  std::vector<PlayedFrame> out;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        out = frames(card);
        // With before 10 and count 3 this waits for 13 entries.
        return out.size() >= before + count;
      },
      kDeadline))
      << "card " << card << " played " << out.size() << " frames, waited for " << before + count;
  // EXPECT rather than ASSERT, so on a timeout the caller still gets the frames seen so far.
  return out;
}

std::vector<PlayedFrame> SinkTest::wait_for_run(int card, std::size_t count, std::size_t before) {
  std::vector<PlayedFrame> run;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        run = last_run(frames(card), before);
        return run.size() >= count;
      },
      kDeadline))
      << "the last run on card " << card << " holds " << run.size() << " frames, waited for "
      << count;
  return run;
}

const std::vector<int32_t>& SinkTest::audio(int card) {
  auto reader = played_audio.find(card);
  if (reader == played_audio.end()) {
    // One reader per card, made on first use and kept in played_audio for later calls.
    reader =
        played_audio.emplace(card, capture_dir.path() / std::to_string(card) / "audio.raw").first;
  }
  return reader->second.read_more();
}

CComPtr<IDeckLinkOutput> SinkTest::card_output(int card) {
  CComPtr<IDeckLinkIterator> iterator;
  EXPECT_EQ(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                             reinterpret_cast<void**>(&iterator)),
            S_OK);
  CComPtr<IDeckLink> deckLink;
  // Next is called card + 1 times, so card 0 takes the first device and card 1 the second.
  for (int i = 0; i <= card; ++i) EXPECT_EQ(iterator->Next(&deckLink), S_OK);
  return CComQIPtr<IDeckLinkOutput>(deckLink.p);
}

bool SinkTest::video_output_enabled(int card, BMDDisplayMode mode) {
  CComPtr<IDeckLinkOutput> output = card_output(card);
  const HRESULT result = output->EnableVideoOutput(mode, bmdVideoOutputVANC);
  // The probe's own enable succeeded, so nothing held the output; it is disabled again to leave
  // the card as it was.
  if (result == S_OK) {
    output->DisableVideoOutput();
    return false;
  }
  EXPECT_EQ(result, E_FAIL) << "the probe's mode is not one of the card's";
  return true;
}

}  // namespace sink_test
