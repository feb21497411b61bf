#pragma once

// A DeckLinkOutputDevice on a mocked DeckLink device, and the means to drive it: frames to
// schedule and a thread that waits for a free slot. Every reference the device takes on the
// mocks must be given back once it is destroyed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "output/deck_link_output_device.h"
#include "source/frame_data.h"
#include "tests/output/fake_deck_link.h"

namespace fake_deck_link {

class DeviceTest : public testing::Test {
 public:
  // Out of line, so that the mocks are built and torn down in one place, not in every test.
  DeviceTest();
  ~DeviceTest() override;

  void SetUp() override;
  // Destroys the device (unless the test did) and checks the references on every mock.
  void TearDown() override;

  // Enables the output in a mode of the given frame rate; the mode itself is of no concern.
  bool enable(BMDTimeValue frame_duration = 1000, BMDTimeScale time_scale = 25000);
  // Schedules a small frame with the given payloads.
  void schedule(const std::string& tally = "", std::list<std::string> vanc = {});
  // The frame that the output's n-th CreateVideoFrame hands out (0-based).
  MockVideoFrame& frame(size_t n);
  // Releases the test's reference on the device; TearDown then only checks the mocks.
  ULONG release_device();

  testing::NiceMock<MockDeckLinkOutput> output;
  testing::NiceMock<MockDeckLink> deck_link{output};
  testing::NiceMock<FakeDisplayMode> mode;
  FakeDriverInstance driver_instance;
  DeckLinkOutputDevice* device = nullptr;
  std::mutex vanc_data_mutex;

 private:
  std::mutex frames_mutex;
  std::deque<testing::NiceMock<MockVideoFrame>> frames;
  size_t frames_created = 0;
};

// A v210 frame of width x height whose bytes count up from seed.
std::unique_ptr<FrameData> make_frame(int32_t width, int32_t height, uint8_t seed = 0);

// Runs wait_for_free_slot on a thread of its own. The thread holds a reference to the device,
// so that a wait that never ends (a failing test) cannot outlive it.
class SlotWaiter {
 public:
  // The waiter notes the value of `marker` when its wait returns, so that a test can tell
  // whether the wait lasted until the marker was set.
  SlotWaiter(DeckLinkOutputDevice* device, const std::atomic<bool>& marker);

  // Waits until the thread is about to wait.
  bool started() const;
  // The wait's result, or nothing when it has not returned within the timeout.
  std::optional<bool> result(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The marker as the waiter saw it when its wait returned.
  bool marker_seen() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    std::optional<bool> result;
    bool marker_seen = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace fake_deck_link
