/*
 * Builds each test's DeckLinkOutputDevice on the mocks and checks afterwards that every reference
 * it took was given back. SetUp gives the output's GetDisplayMode and CreateVideoFrame actions
 * that hand out the fixture's own mode and frames, registers a factory for the driver instance,
 * and then creates the device. TearDown releases the device, empties the output's list of
 * scheduled frames and then expects each mock to be back at one reference. SlotWaiter runs
 * wait_for_free_slot on a detached thread and reports through state it shares with that thread.
 */
#include "tests/output/device_fixture.h"

#include <thread>

#include "tests/support/stderr_capture.h"

namespace fake_deck_link {

using testing::_;

DeviceTest::DeviceTest() = default;

DeviceTest::~DeviceTest() = default;

void DeviceTest::SetUp() {
  ON_CALL(output, GetDisplayMode(_, _))
      .WillByDefault([this](BMDDisplayMode, IDeckLinkDisplayMode** result) {
        // The caller gets its own reference on the mode, which TearDown expects it to have
        // released.
        mode.AddRef();
        *result = &mode;
        return S_OK;
      });
  ON_CALL(output, CreateVideoFrame)
      .WillByDefault([this](int32_t width, int32_t height, int32_t row_bytes, BMDPixelFormat,
                            BMDFrameFlags, IDeckLinkMutableVideoFrame** out) {
        size_t n;
        {
          std::lock_guard lock(frames_mutex);
          // The index is taken under frames_mutex, so frames created from several threads each get
          // a mock of their own.
          n = frames_created++;
        }
        MockVideoFrame& created = frame(n);
        created.width = width;
        created.height = height;
        created.row_bytes = row_bytes;
        // The 0xEE fill makes any byte that a copy misses stand out from the counting bytes of
        // make_frame.
        created.pixels.assign(size_t(row_bytes) * size_t(height), 0xEE);
        created.AddRef();
        *out = &created;
        return S_OK;
      });
  com_register_class(CLSID_DeckLinkDriverInstance, [this](REFIID iid, void** ppv) {
    return driver_instance.QueryInterface(iid, ppv);
  });
  device = new DeckLinkOutputDevice(static_cast<IDeckLink*>(&deck_link));
}

void DeviceTest::TearDown() {
  // A test that already called release_device left device null, so the device is released only
  // once.
  if (device) release_device();
  // Lets go of the frames held in the output's scheduled list before their counts are checked.
  output.release_frames();
  EXPECT_EQ(deck_link.references(), 1u);
  EXPECT_EQ(output.references(), 1u);
  EXPECT_EQ(mode.references(), 1u);
  EXPECT_EQ(driver_instance.references(), 1u);
  for (MockVideoFrame& f : frames) EXPECT_EQ(f.references(), 1u);
}

bool DeviceTest::enable(BMDTimeValue frame_duration, BMDTimeScale time_scale) {
  mode.frame_duration = frame_duration;
  mode.time_scale = time_scale;
  return device->enable_output(bmdModeHD1080p25, bmdFormat10BitYUV);
}

void DeviceTest::schedule(const std::string& tally, std::list<std::string> vanc) {
  device->schedule_frame(*make_frame(48, 2), tally, vanc, vanc_data_mutex);
}

MockVideoFrame& DeviceTest::frame(size_t n) {
  std::lock_guard lock(frames_mutex);
  while (frames.size() <= n) frames.emplace_back();
  return frames[n];
}

ULONG DeviceTest::release_device() {
  const ULONG count = device->Release();
  device = nullptr;
  return count;
}

std::unique_ptr<FrameData> make_frame(int32_t width, int32_t height, uint8_t seed) {
  auto frame = std::make_unique<FrameData>();
  frame->width = width;
  frame->height = height;
  const int32_t row_bytes = v210_row_bytes(width);
  auto* pixels = new uint8_t[size_t(row_bytes) * size_t(height)];
  // The bytes wrap modulo 256: seed 7 gives 7, 8, …, 255, 0, 1 and so on.
  for (size_t i = 0; i < size_t(row_bytes) * size_t(height); ++i) pixels[i] = uint8_t(seed + i);
  frame->set_buffer(pixels, row_bytes);
  return frame;
}

SlotWaiter::SlotWaiter(DeckLinkOutputDevice* device, const std::atomic<bool>& marker) {
  device->AddRef();
  // The thread captures state by value, so it keeps the state alive after the SlotWaiter is gone;
  // the AddRef above is matched by the Release after the wait.
  std::thread([device, &marker, state = state] {
    {
      std::lock_guard lock(state->mutex);
      state->started = true;
    }
    // This only means the thread is about to call wait_for_free_slot, not that it has already
    // blocked in it.
    state->done.notify_all();
    const bool result = device->wait_for_free_slot();
    // The marker is read right after the wait, so it shows whether the test set it before the wait
    // returned.
    const bool seen = marker.load();
    device->Release();
    {
      std::lock_guard lock(state->mutex);
      state->result = result;
      state->marker_seen = seen;
    }
    state->done.notify_all();
  }).detach();
}

bool SlotWaiter::started() const {
  std::unique_lock lock(state->mutex);
  // Returns false when the thread has not started within ten seconds.
  return state->done.wait_for(lock, std::chrono::seconds(10), [&] { return state->started; });
}

std::optional<bool> SlotWaiter::result(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state->mutex);
  state->done.wait_for(lock, timeout, [&] { return state->result.has_value(); });
  return state->result;
}

bool SlotWaiter::marker_seen() const {
  std::lock_guard lock(state->mutex);
  return state->marker_seen;
}

}  // namespace fake_deck_link
