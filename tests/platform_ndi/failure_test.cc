/*
 * Checks the simulator's injected failures and its environment settings. Each helper makes one API
 * call, releases what it created and reports whether it succeeded, so the table test can switch a
 * Failure on and off around it. The environment tests show NDI_SIM_SOURCES and NDI_SIM_FAIL being
 * read once, and reset returning to that reading.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/platform_ndi/ndi_fixture.h"

namespace ndi_test {
namespace {

using ndi_sim::Failure;
using NdiFailure = EmptyNetwork;

bool finder_created() { return NDIlib_find_create_v2() != nullptr; }

bool receiver_created() {
  NDIlib_recv_create_v3_t settings;
  // The fixture leaves the network empty, so success here shows creation does not need the named
  // source to exist.
  settings.source_to_connect_to.p_ndi_name = "Camera";
  NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&settings);
  NDIlib_recv_destroy(receiver);
  return receiver != nullptr;
}

bool framesync_created() {
  NDIlib_recv_create_v3_t settings;
  // Default settings are enough. The framesync is destroyed before its receiver.
  NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&settings);
  NDIlib_framesync_instance_t framesync = NDIlib_framesync_create(receiver);
  NDIlib_framesync_destroy(framesync);
  NDIlib_recv_destroy(receiver);
  return framesync != nullptr;
}

TEST_F(NdiFailure, EachInjectedFailureHitsItsCallUntilLifted) {
  const struct {
    Failure failure;
    bool (*call)();
  } cases[] = {
      {Failure::find_create, finder_created},
      {Failure::recv_create, receiver_created},
      {Failure::framesync_create, framesync_created},
      {Failure::initialize, NDIlib_initialize},
  };
  // A failure holds for repeated calls, not just the next one, and clearing it restores success.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.failure));
    EXPECT_TRUE(c.call());
    ndi_sim::set_failure(c.failure, true);
    EXPECT_FALSE(c.call());
    EXPECT_FALSE(c.call());
    ndi_sim::set_failure(c.failure, false);
    EXPECT_TRUE(c.call());
  }
}

TEST_F(NdiFailure, InitializeAgainLetsOnlyTheFirstCallSucceedUntilReset) {
  // Unlike initialize, this lets the first call through and fails the later ones.
  ndi_sim::set_failure(Failure::initialize_again, true);
  EXPECT_TRUE(NDIlib_initialize());
  EXPECT_FALSE(NDIlib_initialize());
  EXPECT_FALSE(NDIlib_initialize());
  // reset returns failures to the environment's, which the fixture left empty, so every later call
  // succeeds.
  ndi_sim::reset();
  EXPECT_TRUE(NDIlib_initialize());
  EXPECT_TRUE(NDIlib_initialize());
}

// The environment is read once, on first use; reset returns to what was read then.
TEST(NdiEnvironment, IsReadOnFirstUseAndResetReturnsToIt) {
  // This suite has no fixture, so these values are what the network reads at its first use, the
  // initialize call below.
  setenv("NDI_SIM_SOURCES", "One;Two|1280x720@50", 1);
  setenv("NDI_SIM_FAIL", "initialize-again,recv-create", 1);
  EXPECT_TRUE(NDIlib_initialize());
  EXPECT_FALSE(NDIlib_initialize());
  EXPECT_FALSE(receiver_created());

  // None of these changes survive reset: Three is not read, Four is dropped and the find_create
  // failure is cleared.
  setenv("NDI_SIM_SOURCES", "Three", 1);
  unsetenv("NDI_SIM_FAIL");
  ndi_sim::add_source("Four");
  ndi_sim::set_failure(Failure::find_create, true);
  ndi_sim::reset();
  EXPECT_TRUE(NDIlib_initialize());
  EXPECT_FALSE(NDIlib_initialize());
  EXPECT_FALSE(receiver_created());
  NDIlib_find_instance_t finder = NDIlib_find_create_v2();
  ASSERT_NE(finder, nullptr);
  uint32_t count = 0;
  const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
  // Only the entries read at first use are listed, and Two's format suffix is not part of its
  // name.
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(sources[0].p_ndi_name, "One");
  EXPECT_STREQ(sources[1].p_ndi_name, "Two");
}

TEST(NdiEnvironment, UnsetGivesOneDemoSource) {
  // With both variables unset, the simulator falls back to a single Demo Pattern source.
  unsetenv("NDI_SIM_SOURCES");
  unsetenv("NDI_SIM_FAIL");
  NDIlib_find_instance_t finder = NDIlib_find_create_v2();
  uint32_t count = 0;
  const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(sources[0].p_ndi_name, "Demo Pattern");
}

}  // namespace
}  // namespace ndi_test
