/*
 * Checks the simulated finder. The names helper copies a listing into strings, and timed_wait
 * reports whether a wait returned true and whether it ran its full time-out. The tests pin the
 * listing order and how long a returned array stays valid. They also show when a wait counts a
 * change, which either a wait or a listing by the same finder marks as seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform_ndi/ndi_fixture.h"

namespace ndi_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using NdiFinder = EmptyNetwork;

std::vector<std::string> names(NDIlib_find_instance_t finder) {
  uint32_t count = 0;
  const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
  std::vector<std::string> listed;
  for (uint32_t i = 0; i < count; ++i) listed.emplace_back(sources[i].p_ndi_name);
  return listed;
}

using Names = std::vector<std::string>;

TEST_F(NdiFinder, ListsSourcesInTheOrderTheyJoined) {
  NDIlib_find_instance_t finder = NDIlib_find_create_v2();
  EXPECT_EQ(names(finder), Names{});
  for (const char* name : {"A", "B", "C"}) ndi_sim::add_source(name);
  EXPECT_EQ(names(finder), (Names{"A", "B", "C"}));
  ndi_sim::remove_source("B");
  EXPECT_EQ(names(finder), (Names{"A", "C"}));
  ndi_sim::add_source("B");
  ndi_sim::add_source("A");
  // Sources are appended in join order, and each copy of a repeated name is listed separately.
  EXPECT_EQ(names(finder), (Names{"A", "C", "B", "A"}));
  ndi_sim::remove_source("A");  // every source of that name leaves
  EXPECT_EQ(names(finder), (Names{"C", "B"}));
  // Removing an unknown name changes nothing.
  ndi_sim::remove_source("Z");
  EXPECT_EQ(names(finder), (Names{"C", "B"}));

  uint32_t count = 0;
  const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
  ASSERT_EQ(count, 2u);
  // Each listed source gets its own address on the loopback host.
  EXPECT_STRNE(sources[0].p_url_address, sources[1].p_url_address);
  EXPECT_EQ(std::string(sources[0].p_url_address).rfind("127.0.0.1:", 0), 0u);
}

TEST_F(NdiFinder, AListStaysValidUntilTheNextCallOnTheSameFinder) {
  ndi_sim::add_source("Camera 1");
  NDIlib_find_instance_t finder = NDIlib_find_create_v2();
  NDIlib_find_instance_t other = NDIlib_find_create_v2();
  uint32_t count = 0;
  const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
  ASSERT_EQ(count, 1u);

  ndi_sim::remove_source("Camera 1");
  ndi_sim::add_source("Camera 2");
  EXPECT_EQ(names(other), Names{"Camera 2"});
  // Another finder's listing and this finder's wait both leave the earlier array readable. Only
  // the next listing on the same finder replaces it, as the last check shows.
  EXPECT_TRUE(NDIlib_find_wait_for_sources(finder, 0));
  EXPECT_STREQ(sources[0].p_ndi_name, "Camera 1");
  EXPECT_EQ(names(finder), Names{"Camera 2"});
}

TEST_F(NdiFinder, WaitReturnsAtOnceWhenTheListChangedSinceTheLastCall) {
  ndi_sim::add_source("A");
  NDIlib_find_instance_t finder = NDIlib_find_create_v2();
  const auto start = Clock::now();
  // A new finder counts as having seen an empty network, so an existing source is a change and the
  // wait returns well inside its 10 s time-out.
  EXPECT_TRUE(NDIlib_find_wait_for_sources(finder, 10000)) << "a new finder has seen nothing";
  EXPECT_LT(Clock::now() - start, milliseconds(5000));

  // A change made while the finder waits, or just before, ends the wait.
  std::thread changer([] { ndi_sim::remove_source("A"); });
  const auto waited = Clock::now();
  // Whether the thread removes A before or during this wait, the wait returns true early.
  EXPECT_TRUE(NDIlib_find_wait_for_sources(finder, 10000));
  EXPECT_LT(Clock::now() - waited, milliseconds(5000));
  changer.join();
  EXPECT_EQ(names(finder), Names{});
}

// Times one wait; the result and whether it lasted its whole time-out.
std::pair<bool, bool> timed_wait(NDIlib_find_instance_t finder, uint32_t timeout_ms) {
  const auto start = Clock::now();
  const bool changed = NDIlib_find_wait_for_sources(finder, timeout_ms);
  // The second value is true only when the wait took at least timeout_ms.
  return {changed, Clock::now() - start >= milliseconds(timeout_ms)};
}

TEST_F(NdiFinder, WaitTimesOutWhenNothingChanged) {
  NDIlib_find_instance_t finder = NDIlib_find_create_v2();
  // Nothing differs from the empty network the finder started with, so the wait runs out and
  // returns false.
  EXPECT_EQ(timed_wait(finder, 100), std::pair(false, true)) << "empty, as the finder began";
  ndi_sim::add_source("A");
  EXPECT_EQ(timed_wait(finder, 10000), std::pair(true, false));
  EXPECT_EQ(timed_wait(finder, 200), std::pair(false, true)) << "seen at the last wait";
  ndi_sim::add_source("B");
  // A listing also marks the list as seen, so the next wait times out even though B joined after
  // the last wait.
  EXPECT_EQ(names(finder), (Names{"A", "B"}));
  EXPECT_EQ(timed_wait(finder, 100), std::pair(false, true)) << "seen at the last listing";
}

TEST_F(NdiFinder, NoFinderListsNothing) {
  // count starts at 7, so the check shows a null finder still writes 0 to it.
  uint32_t count = 7;
  EXPECT_EQ(NDIlib_find_get_current_sources(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(NDIlib_find_wait_for_sources(nullptr, 0));
}

}  // namespace
}  // namespace ndi_test
