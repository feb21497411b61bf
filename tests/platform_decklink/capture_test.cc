/*
 * Tests how the virtual card records what it plays. The CRC-32 used in frame lines is checked
 * against Boost's, and frame_line is checked against a hand-built CompletedFrame. Cards playing
 * into temporary directories are checked through the frames.log lines they write, covering
 * per-card directories, VANC packets, flushed frames and a held capture that writes later in
 * order. Death tests check that a failed write, or a capture more than a second behind, ends the
 * process with code 2 and a message.
 */
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/decklink/card_capture.h"
#include "platform/decklink/crc32.h"
#include "tests/platform_decklink/card_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using decklink_test::make_frame;
using decklink_test::read_file;
using test_support::eventually;

uint32_t reference_crc(const void* data, size_t size) {
  // Boost's crc_32_type gives the reference that the card's own CRC is compared with.
  boost::crc_32_type crc;
  crc.process_bytes(data, size);
  return crc.checksum();
}

// Splits on newlines; a final newline adds no empty line, so a log of n lines that ends in '\n'
// gives n entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Crc32, MatchesTheReferenceOnEveryLengthAndAlignment) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  // The 16 spare bytes let the largest size start at any tested offset.
  std::vector<uint8_t> bytes(4096 + 16);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t offset : {0, 1, 3, 7}) {
    // Sizes on both sides of 8, 16 and 64, plus empty and long inputs, each at aligned and
    // unaligned offsets.
    for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096}) {
      EXPECT_EQ(decklink_sim::crc32({bytes.data() + offset, size}),
                reference_crc(bytes.data() + offset, size))
          << "offset " << offset << " size " << size;
    }
  }
  const char check[] = "123456789";
  // The nine ASCII digits have the well-known CRC-32 0xCBF43926.
  EXPECT_EQ(decklink_sim::crc32({reinterpret_cast<const uint8_t*>(check), 9}), 0xCBF43926u);
}

TEST(FrameLine, NamesTheFrameItsPixelsResultAndPackets) {
  CComPtr<IDeckLinkAncillaryPacket> tally;
  tally.Attach(new decklink_test::TestPacket(0x52, 15, std::string("\x01\xA2", 2)));
  CComPtr<IDeckLinkAncillaryPacket> empty;
  empty.Attach(new decklink_test::TestPacket(0x53, 16, ""));
  const CComPtr<IDeckLinkAncillaryPacket> packets[] = {tally, empty};
  const char pixels[] = "123456789";
  // Fields in order: frame number, stream time, duration, time scale, width, height, row bytes,
  // pixel bytes, result and packets.
  decklink_sim::CompletedFrame frame{7,
                                     2002,
                                     1001,
                                     30000,
                                     48,
                                     2,
                                     128,
                                     {reinterpret_cast<const uint8_t*>(pixels), 9},
                                     bmdOutputFrameDisplayedLate,
                                     packets};
  // Each packet adds "vanc line/DID/SDID/data", with DID 0x51 from TestPacket, the data in
  // lowercase hex and "-" when there is none. The pixels are the nine digits, hence cbf43926.
  EXPECT_EQ(decklink_sim::frame_line(frame),
            "frame 7 time 2002 duration 1001 scale 30000 48x2 rowbytes 128 crc32 cbf43926 "
            "result late vanc 15/51/52/01a2 vanc 16/51/53/-");

  // Without packets the result name ends the line, so ends_with checks each result's name.
  frame.packets = {};
  const std::pair<BMDOutputFrameCompletionResult, const char*> results[] = {
      {bmdOutputFrameCompleted, "displayed"},
      {bmdOutputFrameDropped, "dropped"},
      {bmdOutputFrameFlushed, "flushed"},
  };
  for (const auto& [result, name] : results) {
    frame.result = result;
    EXPECT_TRUE(decklink_sim::frame_line(frame).ends_with(std::string(" result ") + name));
  }
}

TEST(Capture, EachCardWritesWhatItPlaysOut) {
  const test_support::TempDir capture("decklink-capture");
  const std::string dir = capture.path().string();
  // Two cards; only the second plays, so its log is dir/1/frames.log.
  decklink_sim::configure({true, {{u"Zero", {"1080p50"}}, {u"One", {"1080p50"}}}, dir});
  CComPtr<IDeckLinkOutput> output = decklink_test::output_of(decklink_test::enumerate_cards()[1]);
  EXPECT_EQ(read_file(dir + "/0/frames.log"), "");
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);

  // A frame of another size than the mode's plays as it is.
  auto tally_frame = make_frame(output, 48, 2, 0x11);
  CComQIPtr<IDeckLinkVideoFrameAncillaryPackets> packets(tally_frame);
  CComPtr<IDeckLinkAncillaryPacket> tally;
  tally.Attach(new decklink_test::TestPacket(0x52, 15, "\x01\x02"));
  ASSERT_EQ(packets->AttachPacket(tally), S_OK);
  // make_frame gives a width of 1920 a row of (1920 + 47) / 48 * 128 = 5120 bytes.
  auto full_frame = make_frame(output, 1920, 1080, 0x22);
  auto queued_frame = make_frame(output, 96, 1, 0x33);
  ASSERT_EQ(output->ScheduleVideoFrame(tally_frame, 1000, 1000, 50000), S_OK);
  ASSERT_EQ(output->ScheduleVideoFrame(full_frame, 2000, 1000, 50000), S_OK);
  // Time 1000000 at scale 50000 is 20 s out, so this frame is still queued when video is disabled.
  ASSERT_EQ(output->ScheduleVideoFrame(queued_frame, 1000000, 1000, 50000), S_OK);
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
  const std::string log = dir + "/1/frames.log";
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() == 2; }));
  ASSERT_EQ(output->DisableVideoOutput(), S_OK);
  // Disabling completes the queued frame as flushed, which makes the third line.
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() == 3; }));

  // Pixel bytes are row bytes times height: 128 * 2 = 256, 5120 * 1080, and 256 * 1.
  const std::string small(256, '\x11');
  const std::string full(size_t{5120} * 1080, '\x22');
  const std::string thin(256, '\x33');
  char expected[3][200];
  std::snprintf(expected[0], sizeof expected[0],
                "frame 0 time 1000 duration 1000 scale 50000 48x2 rowbytes 128 crc32 %08x "
                "result displayed vanc 15/51/52/0102",
                reference_crc(small.data(), small.size()));
  std::snprintf(expected[1], sizeof expected[1],
                "frame 1 time 2000 duration 1000 scale 50000 1920x1080 rowbytes 5120 crc32 %08x "
                "result displayed",
                reference_crc(full.data(), full.size()));
  std::snprintf(expected[2], sizeof expected[2],
                "frame 2 time 1000000 duration 1000 scale 50000 96x1 rowbytes 256 crc32 %08x "
                "result flushed",
                reference_crc(thin.data(), thin.size()));
  EXPECT_EQ(lines_of(read_file(log)),
            (std::vector<std::string>{expected[0], expected[1], expected[2]}));
  // Card 0 still has written nothing.
  EXPECT_EQ(read_file(dir + "/0/frames.log"), "");
}

TEST(Capture, OutputWithoutVancSendsNoPackets) {
  const test_support::TempDir capture("decklink-novanc");
  const std::string dir = capture.path().string();
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output({"1080p50"}, dir);
  // With no VANC flag, packets attached to a frame are left out of its line.
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, BMDVideoOutputFlags(0)), S_OK);
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
  auto frame = make_frame(output);
  CComQIPtr<IDeckLinkVideoFrameAncillaryPackets> packets(frame);
  CComPtr<IDeckLinkAncillaryPacket> packet;
  packet.Attach(new decklink_test::TestPacket(0x53, 16, "x"));
  ASSERT_EQ(packets->AttachPacket(packet), S_OK);
  ASSERT_EQ(output->ScheduleVideoFrame(frame, 1000, 1000, 50000), S_OK);
  const std::string log = dir + "/0/frames.log";
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() == 1; }));
  EXPECT_TRUE(read_file(log).ends_with("result displayed\n"));
}

TEST(Capture, EveryFrameIsWrittenInOrderWhileCompletionsGoOnWithoutIt) {
  const test_support::TempDir capture("held");
  const std::string dir = capture.path().string();
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output({"1080p50"}, dir);
  CComPtr<decklink_test::Recorder> recorder;
  recorder.Attach(new decklink_test::Recorder);
  ASSERT_EQ(output->SetScheduledFrameCompletionCallback(recorder), S_OK);
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);

  constexpr int count = 8;
  // Each flag turns true when that frame's packet is destroyed.
  std::atomic<bool> packet_gone[count] = {};
  for (int k = 0; k < count; ++k) {
    auto frame = make_frame(output, 48, 2, static_cast<uint8_t>(k));
    CComQIPtr<IDeckLinkVideoFrameAncillaryPackets> packets(frame);
    CComPtr<IDeckLinkAncillaryPacket> packet;
    packet.Attach(
        new decklink_test::TestPacket(0x53, 16, std::string(1, char('a' + k)), &packet_gone[k]));
    ASSERT_EQ(packets->AttachPacket(packet), S_OK);
    // Frames of 100 units at scale 50000 are 2 ms each, at times 0, 100, ..., 700.
    ASSERT_EQ(output->ScheduleVideoFrame(frame, k * 100, 100, 50000), S_OK);
  }
  decklink_sim::hold_capture(true);
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);

  // The card completes every frame with its capture held, and the capture keeps each frame
  // until it has written it.
  ASSERT_TRUE(eventually([&] { return recorder->completions().size() == count; }));
  EXPECT_EQ(read_file(dir + "/0/frames.log"), "");
  // No packet has been destroyed, although the test's own references went at the end of each loop
  // pass.
  for (int k = 0; k < count; ++k) EXPECT_FALSE(packet_gone[k]) << "frame " << k;

  decklink_sim::hold_capture(false);
  const std::string log = dir + "/0/frames.log";
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(log)).size() == count; }));
  std::vector<std::string> expected;
  for (int k = 0; k < count; ++k) {
    const std::string pixels(256, char(k));
    char line[200];
    std::snprintf(line, sizeof line,
                  "frame %d time %d duration 100 scale 50000 48x2 rowbytes 128 crc32 %08x "
                  "result displayed vanc 16/51/53/%02x",
                  k, k * 100, reference_crc(pixels.data(), pixels.size()), 'a' + k);
    expected.push_back(line);
  }
  EXPECT_EQ(lines_of(read_file(log)), expected);
  for (int k = 0; k < count; ++k) {
    // Once a frame is written, the capture lets it go, and its packet goes with it.
    EXPECT_TRUE(eventually([&] { return packet_gone[k].load(); })) << "frame " << k;
  }
}

// The card's threads stop the process; this only returns, failing the death test, when they do
// not in time.
void await_stop() { std::this_thread::sleep_for(20s); }

// Plays one frame and audio into a capture directory laid out beforehand.
void play_into(const std::string& dir) {
  CComPtr<IDeckLinkOutput> output = decklink_test::single_card_output({"1080p50"}, dir);
  // Audio is enabled too, so audio.raw is written as well as frames.log.
  decklink_test::start_playout(output);
  ASSERT_EQ(output->ScheduleVideoFrame(make_frame(output), 1000, 1000, 50000), S_OK);
}

// The driver runs only in the forked child, so the test process forks with a single thread.
TEST(CaptureDeathTest, AWriteThatFailsStopsTheProcess) {
  // Each file in turn becomes a link to /dev/full, whose writes fail with ENOSPC, inside a fresh
  // directory.
  for (const char* file : {"frames.log", "audio.raw"}) {
    const test_support::TempDir capture("full");
    const std::string dir = capture.path().string();
    // Card 0's directory is made beforehand so that the link sits where the card opens the file.
    std::filesystem::create_directories(dir + "/0");
    std::filesystem::create_symlink("/dev/full", dir + "/0/" + file);
    // The child must exit with code 2, and the message must name the file and the system's error
    // text.
    EXPECT_EXIT(
        {
          play_into(dir);
          await_stop();
        },
        testing::ExitedWithCode(2),
        std::string("DECKLINK_SIM_CAPTURE: cannot write .*/0/") + file +
            ": No space left on device")
        << file;
  }
}

TEST(CaptureDeathTest, ACaptureASecondBehindStopsTheProcess) {
  const test_support::TempDir capture("behind");
  // With the capture held, the card plays on until the capture is more than a second behind.
  EXPECT_EXIT(
      {
        decklink_sim::hold_capture(true);
        play_into(capture.path().string());
        await_stop();
      },
      testing::ExitedWithCode(2),
      "DECKLINK_SIM_CAPTURE: the capture into .*/0 fell more than a second behind the card");
}

// A test that reads standard error holds descriptor 2 in a file of its own, which goes with the
// process: the stop still says why the run ended where the process's standard error goes. The
// child starts afresh, so that the standard error it starts with is the one the death test
// reads. It ends without destructors, so it removes its capture directory itself as soon as the
// card has opened the files there, which the card goes on writing.
TEST(CaptureDeathTest, TheStopReachesTheProcessStandardErrorWhileATestCapturesIt) {
  // The threadsafe style runs the child as a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const test_support::StderrCapture captured;
        decklink_sim::hold_capture(true);
        {
          const test_support::TempDir capture("behind-captured");
          play_into(capture.path().string());
        }
        await_stop();
      },
      testing::ExitedWithCode(2), "fell more than a second behind the card");
}

}  // namespace
