#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/program_fixture.h"
#include "tests/server/ws_client.h"
#include "tests/support/played_frames.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::eventually;
using test_support::PlayedFrame;
using test_support::ProgramTest;
using test_support::WsClient;

constexpr int channels = 16;
using ChannelMap = std::array<int, channels>;

// The card's audio.raw as it grows, each sample frame of 16 interleaved 32-bit samples sorted
// by the channel map it was played through. Every source channel c is a square wave of
// +-(c + 1) * 2^26, all in phase, so each output channel tells which input it carries.
class PlayedAudio {
 public:
  PlayedAudio(std::filesystem::path file, ChannelMap remap) : file(std::move(file)), remap(remap) {}

  void read_more() {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::array<int32_t, channels> samples;
    while (in.read(reinterpret_cast<char*>(samples.data()), sizeof samples)) {
      offset += sizeof samples;
      sort(samples);
    }
  }

  int64_t identity = 0;
  int64_t remapped = 0;
  int64_t identity_after_remap = 0;
  int64_t unexplained = 0;
  std::string first_unexplained;

 private:
  static bool played_through(const std::array<int32_t, channels>& samples, const ChannelMap& map) {
    for (int i = 0; i < channels; ++i) {
      const int64_t level = int64_t{map[i] + 1} << 26;
      if (std::llabs(samples[i]) != level || (samples[i] > 0) != (samples[0] > 0)) return false;
    }
    return true;
  }

  void sort(const std::array<int32_t, channels>& samples) {
    if (std::ranges::all_of(samples, [](int32_t s) { return s == 0; })) return;
    ChannelMap identity_map;
    for (int i = 0; i < channels; ++i) identity_map[i] = i;
    if (played_through(samples, identity_map)) {
      ++identity;
      if (remapped > 0) ++identity_after_remap;
    } else if (played_through(samples, remap)) {
      ++remapped;
    } else if (unexplained++ == 0) {
      for (const int32_t s : samples) first_unexplained += std::to_string(s) + " ";
    }
  }

  const std::filesystem::path file;
  const ChannelMap remap;
  std::size_t offset = 0;
};

class OnAirTest : public ProgramTest {
 protected:
  const test_support::TempDir capture{"program-capture"};
};

std::string reply_to(WsClient& client, const std::string& message, bool binary = false) {
  if (const auto ec = binary ? client.send_binary(message) : client.send_text(message)) {
    return "send: " + ec.message();
  }
  const auto reply = client.read();
  return reply.error ? "read: " + reply.error.message() : reply.data;
}

TEST_F(OnAirTest, PlaysTheSourceWithTallyPayloadsAndRemappedAudio) {
  ASSERT_TRUE(start_ready({{"NDI_SIM_SOURCES", "Camera 1|720x576@25"},
                           {"DECKLINK_SIM_DEVICES", "Card A|PAL"},
                           {"DECKLINK_SIM_CAPTURE", capture.path().string()}}));
  const std::filesystem::path card = capture.path() / "0";
  // Output channel i carries input channel (i + 3) mod 16: not its own inverse, so a map
  // applied backwards shows.
  ChannelMap rotation;
  std::string setchannels = "setchannels";
  for (int i = 0; i < channels; ++i) {
    rotation[i] = (i + 3) % channels;
    setchannels += ' ';
    setchannels += std::to_string(rotation[i]);
  }
  PlayedAudio audio(card / "audio.raw", rotation);
  const int64_t tenth_of_a_second = 4800;

  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_EQ(reply_to(client, "setsource\tCamera 1"), "ok");
  ASSERT_EQ(reply_to(client, "setsink\tPAL\tCard A"), "ok");
  ASSERT_TRUE(eventually(
      [&] {
        audio.read_more();
        return audio.identity >= tenth_of_a_second;
      },
      std::chrono::seconds(20)))
      << program->err();

  const std::string tally = "15/51/52/0102";
  const std::vector<std::string> payloads = {"16/51/53/1020", "16/51/53/6363007f"};
  ASSERT_EQ(reply_to(client, "tally\x01\x02", /*binary=*/true), "ok");
  ASSERT_EQ(reply_to(client, "\x10\x20", /*binary=*/true), "ok");
  ASSERT_EQ(reply_to(client, std::string("cc\0\x7f", 4), /*binary=*/true), "ok");
  ASSERT_EQ(reply_to(client, setchannels), "ok\n");

  std::vector<PlayedFrame> frames;
  const auto frames_after_last_payload = [&] {
    const auto carrier = std::ranges::find_if(frames, [&](const PlayedFrame& frame) {
      return std::ranges::find(frame.vanc, payloads.back()) != frame.vanc.end();
    });
    return carrier == frames.end() ? 0 : frames.end() - carrier - 1;
  };
  ASSERT_TRUE(eventually(
      [&] {
        frames = test_support::read_played_frames(card / "frames.log");
        audio.read_more();
        return frames_after_last_payload() >= 10 &&
               audio.remapped + audio.unexplained >= tenth_of_a_second;
      },
      std::chrono::seconds(20)))
      << "frames after the payloads: " << frames_after_last_payload()
      << ", remapped sample frames: " << audio.remapped << "\n"
      << program->err();

  // Back to back on the mode's timeline, 1/25 s each: from one frame after the start when the
  // source was connected in time for the output's first frame, else from a later slot.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().time % 1000, 0) << frames.front().line;
  std::set<uint32_t> pictures;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const PlayedFrame& frame = frames[k];
    if (frame.time != frames.front().time + int64_t(k) * 1000 || frame.duration != 1000 ||
        frame.scale != 25000 || frame.size != "720x576" || frame.row_bytes != 1920) {
      ADD_FAILURE() << "frame " << k << " off the timeline or not whole: " << frame.line;
      break;
    }
    pictures.insert(frame.crc);
  }
  EXPECT_GT(pictures.size(), 1u) << "every frame carries the same picture";

  // The tally leads every frame from the first one after it arrived; each payload goes once.
  const auto first_tallied =
      std::ranges::find_if(frames, [](const PlayedFrame& frame) { return !frame.vanc.empty(); });
  std::vector<std::string> sent_once;
  for (auto frame = first_tallied; frame != frames.end(); ++frame) {
    if (frame->vanc.empty() || frame->vanc.front() != tally) {
      ADD_FAILURE() << "frame " << frame - frames.begin()
                    << " not led by the tally: " << frame->line;
      break;
    }
    sent_once.insert(sent_once.end(), frame->vanc.begin() + 1, frame->vanc.end());
  }
  EXPECT_EQ(sent_once, payloads);

  // The identity until "setchannels", the rotation from then on, every channel in place.
  EXPECT_EQ(audio.unexplained, 0) << "first: " << audio.first_unexplained;
  EXPECT_EQ(audio.identity_after_remap, 0);
}

// An output chosen before its source waits with the card's clock running. Once the source comes,
// its frames go on the slots that the clock has not reached yet, rather than on those it left
// behind during the wait, which the card would drop one by one, the payload sent then with them.
// Whether a frame is then shown depends on the machine handing it over in time too, so the test
// judges the slots the frames were given.
TEST_F(OnAirTest, ASourceChosenLongAfterTheOutputGoesOnTheSlotsStillAhead) {
  // A small picture keeps the conversion cheap under the sanitizers; the card plays any size.
  ASSERT_TRUE(start_ready({{"NDI_SIM_SOURCES", "Camera 1|192x108@25"},
                           {"DECKLINK_SIM_DEVICES", "Card A|PAL"},
                           {"DECKLINK_SIM_CAPTURE", capture.path().string()}}));
  WsClient client;
  ASSERT_FALSE(client.connect());
  ASSERT_EQ(reply_to(client, "setsink\tPAL\tCard A"), "ok");
  // Not a wait for anything: the stretch in which the output has no source.
  constexpr int waited_frames = 75;
  std::this_thread::sleep_for(waited_frames * std::chrono::milliseconds(40));
  ASSERT_EQ(reply_to(client, "setsource\tCamera 1"), "ok");
  ASSERT_EQ(reply_to(client, "\x10\x20", /*binary=*/true), "ok");

  const std::string payload = "16/51/53/1020";
  const auto carries_payload = [&](const PlayedFrame& frame) {
    return std::ranges::count(frame.vanc, payload);
  };
  std::vector<PlayedFrame> frames;
  std::vector<PlayedFrame>::iterator carrier;
  ASSERT_TRUE(eventually(
      [&] {
        frames = test_support::read_played_frames(capture.path() / "0" / "frames.log");
        carrier = std::ranges::find_if(frames, carries_payload);
        return carrier != frames.end() && frames.end() - carrier > 5;
      },
      std::chrono::seconds(20)))
      << frames.size() << " frames\n"
      << program->err();

  // Nothing was scheduled before the source came, so the log starts with its first frame: on a
  // slot after the stretch that the output waited through, and back to back from there.
  EXPECT_GE(frames.front().time, waited_frames * 1000) << frames.front().line;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (frames[k].time != frames.front().time + int64_t(k) * 1000) {
      ADD_FAILURE() << "frame " << k << " off the timeline: " << frames[k].line;
      break;
    }
  }
  int64_t sent = 0;
  for (const PlayedFrame& frame : frames) sent += carries_payload(frame);
  EXPECT_EQ(sent, 1);
}

}  // namespace
