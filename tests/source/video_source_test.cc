/*
 * Tests VideoSource and VideoSourceImpl on the simulated NDI network: start-up failures, the
 * announced source list, exact name matching, teardown and retry after a name change or failure,
 * and the connection thread's pacing. Standard error serves as the record of what each thread did,
 * with discovery lines starting "source:" and all other lines written by the connection thread.
 * Some tests run one VideoSourceImpl loop on the test thread, where a finder failure makes it
 * return, and the other loop on a detached thread. Those objects come from new and are never
 * deleted, so detached threads never use freed memory.
 */
#include "source/video_source.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/sim_network.h"
#include "source/frame_data.h"
#include "source/video_source_impl.h"
#include "tests/source/source_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using source_test::kDeadline;
using source_test::SourceTest;
using test_support::eventually;
using Lines = std::vector<std::string>;

// Counts this process's threads as the entries of /proc/self/task, skipping the "." and ".."
// entries.
int thread_count() {
  int n = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = readdir(tasks)) n += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return n;
}

// Polls until the discovery list equals names exactly, order and duplicates included.
bool lists(VideoSource& source, const Lines& names) {
  return eventually([&] { return source.get_sources() == names; }, kDeadline);
}

struct StartCase {
  const char* name;
  std::vector<ndi_sim::Failure> failures;
  std::string console;
  bool throws;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public SourceTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, ReportsFailedInitialisationBeforeAnyThreadStarts) {
  for (auto failure : GetParam().failures) ndi_sim::set_failure(failure, true);
  const int threads_before = thread_count();
  if (GetParam().throws) {
    try {
      // The constructor is expected to throw before any thread starts, so the thread count must
      // not change.
      build_source();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to configure ndi");
    }
    EXPECT_EQ(thread_count(), threads_before);
  } else {
    // Success starts at least the discovery and connection threads, hence two more.
    build_source();
    // The thread sanitizer may start a helper thread of its own with the first thread.
    EXPECT_GE(thread_count(), threads_before + 2);
  }
  // The initialize_again case expects the exception with an empty console, while the initialize
  // case also prints one line.
  EXPECT_EQ(err.text(), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Initialisation, StartUp,
    testing::Values(StartCase{"BothSucceed", {}, "", false},
                    StartCase{"SecondFails", {ndi_sim::Failure::initialize_again}, "", true},
                    StartCase{"BothFail",
                              {ndi_sim::Failure::initialize},
                              "failed to initialize ndi lib\n",
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceTest, AnnouncesListPositionsBeyondTheLongestListSoFar) {
  VideoSource& source = build_source();
  EXPECT_EQ(source.get_sources(), Lines{});

  ndi_sim::add_source("A");
  ndi_sim::add_source("B");
  ASSERT_TRUE(lists(source, {"A", "B"}));
  ndi_sim::remove_source("B");
  ndi_sim::add_source("C");
  ndi_sim::add_source("B");
  ASSERT_TRUE(lists(source, {"A", "C", "B"}));
  ndi_sim::remove_source("A");
  ndi_sim::remove_source("B");
  ASSERT_TRUE(lists(source, {"C"}));
  ndi_sim::remove_source("C");
  ASSERT_TRUE(lists(source, {}));

  // Only positions past the longest list so far are announced: A and B fill positions 1 and 2,
  // then in A, C, B only B at position 3 is new, and shrinking announces nothing.
  EXPECT_EQ(lines(), (Lines{"source:A", "source:B", "source:B"}));
}

TEST_F(SourceTest, ConnectsOnlyToTheExactNameAndToTheFirstOfTwoThatBearIt) {
  // Each decoy stands before the real source, so a loose comparison would pick it; the frame
  // size tells which source was taken.
  ndi_sim::add_source("cam", {640, 360});
  ndi_sim::add_source("Cam ", {720, 576});
  ndi_sim::add_source("Camera", {960, 540});
  ndi_sim::add_source("Cam", {1280, 720});
  // This second "Cam" has a different size, so a 1920x1080 frame would show that the later one was
  // taken.
  ndi_sim::add_source("Cam", {1920, 1080});
  VideoSource& source = build_source();
  source.set_source("Cam");

  FrameData frame;
  ASSERT_TRUE(captures(source, frame));
  EXPECT_EQ(frame.width, 1280);
  EXPECT_EQ(frame.height, 720);
  EXPECT_EQ(connection_lines(),
            (Lines{"Need to find a source", "Found source:Cam", "Receiver created"}));
  // The list keeps discovery order and both entries named "Cam".
  EXPECT_TRUE(lists(source, {"cam", "Cam ", "Camera", "Cam", "Cam"}));
}

TEST_F(SourceTest, KeepsLookingForANameUntilItIsListed) {
  VideoSource& source = build_source();
  source.set_source("Late");
  // Adding the source only after the first failed search checks that the search repeats.
  ASSERT_TRUE(err.wait_for("Need to find a source\n", kDeadline));
  ndi_sim::add_source("Late");

  FrameData frame;
  ASSERT_TRUE(captures(source, frame));
  EXPECT_EQ(connection_lines(),
            (Lines{"Need to find a source", "Found source:Late", "Receiver created"}));
}

class NameChange : public SourceTest, public testing::WithParamInterface<std::string> {};

TEST_P(NameChange, TearsTheConnectionDownAtOnce) {
  ndi_sim::add_source("A");
  VideoSource& source = build_source();
  source.set_source("A");
  FrameData frame;
  ASSERT_TRUE(captures(source, frame));

  source.set_source(GetParam());
  // Source A keeps sending, so only the teardown can make the capture fail.
  ASSERT_TRUE(eventually([&] { return !source.capture_video(frame); }, kDeadline));
  // A failed capture must leave the last frame from A in the record: 1920x1080 with 5120-byte
  // rows, since no size was given to add_source.
  const std::uint8_t* held = frame.buffer;
  EXPECT_FALSE(source.capture_video(frame));
  EXPECT_EQ(frame.buffer, held);
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 1080);
  EXPECT_EQ(frame.row_bytes, 5120);

  std::int32_t delivered = -1;
  // After the teardown audio is silence: 4 sample frames of 16 zeros each.
  std::int32_t* block = source.capture_audio(4, &delivered);
  EXPECT_EQ(delivered, 4);
  EXPECT_EQ(std::count(block, block + 4 * 16, 0), 4 * 16);
  delete[] block;

  EXPECT_EQ(connection_lines(), (Lines{"Need to find a source", "Found source:A",
                                       "Receiver created", "Need to find a source"}));
}

INSTANTIATE_TEST_SUITE_P(ToAnotherName, NameChange, testing::Values("Missing", ""),
                         [](const auto& info) {
                           return info.param.empty() ? std::string("Empty") : info.param;
                         });

TEST_F(SourceTest, RetriesAtOnceWhileTheReceiverCannotBeCreated) {
  ndi_sim::set_failure(ndi_sim::Failure::recv_create, true);
  ndi_sim::add_source("A");
  VideoSource& source = build_source();
  source.set_source("A");
  // Three findings with no receiver show that the connection thread keeps retrying while creation
  // fails.
  ASSERT_TRUE(wait_for_count("Found source:A", 3));
  EXPECT_EQ(count("Receiver created"), 0);

  ndi_sim::set_failure(ndi_sim::Failure::recv_create, false);
  FrameData frame;
  ASSERT_TRUE(captures(source, frame));
  const Lines seen = connection_lines();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "Need to find a source");
  EXPECT_EQ(seen.back(), "Receiver created");
  // Every line between the first and the last is "Found source:A", so each retry goes straight
  // back to the receiver without a new search line.
  EXPECT_EQ(Lines(seen.begin() + 1, seen.end() - 1), Lines(seen.size() - 2, "Found source:A"));
}

TEST_F(SourceTest, DoesNotRetryWhenTheFrameSynchroniserCannotBeCreated) {
  ndi_sim::set_failure(ndi_sim::Failure::framesync_create, true);
  ndi_sim::add_source("A");
  ndi_sim::add_source("B");
  VideoSource& source = build_source();
  source.set_source("A");
  ASSERT_TRUE(err.wait_for("Receiver created\n", kDeadline));

  // With a synchroniser, source A's frames (one every 40 ms) and audio would arrive here.
  FrameData frame;
  // For 300 ms the loop must see neither a video frame nor any audio that is not silence.
  EXPECT_FALSE(eventually(
      [&] {
        std::int32_t delivered = -1;
        std::int32_t* block = source.capture_audio(8, &delivered);
        // Audio counts as silent only when all 8 sample frames are delivered and all 128 values
        // are zero.
        const bool silent = delivered == 8 && std::count(block, block + 8 * 16, 0) == 8 * 16;
        delete[] block;
        return source.capture_video(frame) || !silent;
      },
      std::chrono::milliseconds(300)));
  // No capture succeeded, so the record still has no buffer.
  EXPECT_EQ(frame.buffer, nullptr);

  // The receiver without a synchroniser is torn down like any other.
  ndi_sim::set_failure(ndi_sim::Failure::framesync_create, false);
  source.set_source("B");
  ASSERT_TRUE(captures(source, frame));
  EXPECT_EQ(connection_lines(),
            (Lines{"Need to find a source", "Found source:A", "Receiver created",
                   "Need to find a source", "Found source:B", "Receiver created"}));
}

TEST_F(SourceTest, BothThreadsEndWhenNoFinderCanBeCreated) {
  ndi_sim::set_failure(ndi_sim::Failure::find_create, true);
  ndi_sim::add_source("A");
  VideoSource& source = build_source();
  // Both threads write the finder failure, so two lines mean both have ended.
  ASSERT_TRUE(wait_for_count("failed to create ndi finder", 2));
  source.set_source("A");
  // With both threads ended, the chosen name never leads to a list or a connection.
  EXPECT_EQ(source.get_sources(), Lines{});
  FrameData frame;
  EXPECT_FALSE(source.capture_video(frame));
}

// Each thread's finder failure ends only that thread; the other, started afterwards with a
// finder, works on.
TEST_F(SourceTest, DiscoveryEndsAloneWhenItsFinderFails) {
  auto& impl = *new VideoSourceImpl;
  ndi_sim::set_failure(ndi_sim::Failure::find_create, true);
  // With the finder failing, the discovery loop returns on the test thread instead of running
  // forever.
  impl.find_sources_loop();
  ndi_sim::set_failure(ndi_sim::Failure::find_create, false);
  std::thread(&VideoSourceImpl::connection_loop, &impl).detach();

  ndi_sim::add_source("A");
  impl.set_source("A");
  FrameData frame;
  EXPECT_TRUE(eventually([&] { return impl.capture_video(frame); }, kDeadline));
  // The list stays empty because discovery has ended, even though the connection thread found A.
  EXPECT_EQ(impl.get_sources(), Lines{});
  EXPECT_EQ(lines(), (Lines{"failed to create ndi finder", "Need to find a source",
                            "Found source:A", "Receiver created"}));
}

TEST_F(SourceTest, ConnectionEndsAloneWhenItsFinderFails) {
  auto& impl = *new VideoSourceImpl;
  ndi_sim::set_failure(ndi_sim::Failure::find_create, true);
  // The connection loop likewise returns on the test thread once its finder fails.
  impl.connection_loop();
  ndi_sim::set_failure(ndi_sim::Failure::find_create, false);
  std::thread(&VideoSourceImpl::find_sources_loop, &impl).detach();

  ndi_sim::add_source("A");
  impl.set_source("A");
  EXPECT_TRUE(eventually([&] { return impl.get_sources() == Lines{"A"}; }, kDeadline));
  FrameData frame;
  // With no connection thread, the chosen name is listed but never connected.
  EXPECT_FALSE(impl.capture_video(frame));
  // Discovery announces A, but no connection line follows the failure.
  EXPECT_EQ(lines(), (Lines{"failed to create ndi finder", "source:A"}));
}

// Passes of the connection thread over a second, against twice the pace of its 100 ms pause.
void expect_idle_passes(VideoSourceImpl& impl, const char* state) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t before = impl.connection_passes();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Counts only the passes made during the one-second sleep.
  const std::uint64_t passes = impl.connection_passes() - before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // At least one pass shows the thread is still running.
  EXPECT_GE(passes, 1u) << state;
  // Allows one pass per 50 ms plus 2: in 1000 ms at most 22 passes, where a 100 ms pause gives
  // about 10, so a loop spinning without its pause fails.
  EXPECT_LE(passes, std::uint64_t(elapsed.count()) / 50 + 2)
      << state << ": " << passes << " passes in " << elapsed.count() << " ms";
}

TEST_F(SourceTest, ConnectionThreadPausesWithNoNameChosenAndWhileConnected) {
  ndi_sim::add_source("A");
  auto& impl = *new VideoSourceImpl;
  impl.start_threads();
  expect_idle_passes(impl, "no name chosen");

  impl.set_source("A");
  FrameData frame;
  ASSERT_TRUE(eventually([&] { return impl.capture_video(frame); }, kDeadline));
  expect_idle_passes(impl, "connected");
}

// The connection thread's check for a new name: only a name that differs from the one taken
// up counts, and of two requests between checks only the later.
TEST_F(SourceTest, TakesUpOnlyANameThatDiffersFromTheCurrentOne) {
  // A stack object with no threads started, so only the test thread calls update_source_name.
  VideoSourceImpl impl;
  // Nothing has been chosen yet, so there is nothing new to take up.
  EXPECT_FALSE(impl.update_source_name());
  impl.set_source("A");
  EXPECT_TRUE(impl.update_source_name());
  EXPECT_FALSE(impl.update_source_name());
  impl.set_source("A");
  EXPECT_FALSE(impl.update_source_name());
  impl.set_source("B");
  impl.set_source("A");
  // Only the later of B and A counts, and A equals the name already taken up.
  EXPECT_FALSE(impl.update_source_name());
  impl.set_source("B");
  impl.set_source("C");
  EXPECT_TRUE(impl.update_source_name());
  EXPECT_FALSE(impl.update_source_name());
  impl.set_source("");
  // An empty name differs from C, so it is taken up too.
  EXPECT_TRUE(impl.update_source_name());
}

}  // namespace
