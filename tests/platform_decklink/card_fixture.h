#pragma once

// Helpers for tests of the virtual cards: each test runs in a process of its own, configures
// the driver once and reaches its cards as the application does, through COM.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/sim_control.h"

namespace decklink_test {

using Clock = std::chrono::steady_clock;

// The cards of the driver, in iterator order.
std::vector<CComPtr<IDeckLink>> enumerate_cards();
CComPtr<IDeckLinkOutput> output_of(IDeckLink* card);
// Configures one card with these modes and returns its output.
CComPtr<IDeckLinkOutput> single_card_output(std::vector<std::string> modes = {"1080p50"},
                                            std::string capture_dir = {});

// A v210 frame with minimal row bytes, every pixel byte set to fill.
CComPtr<IDeckLinkMutableVideoFrame> make_frame(IDeckLinkOutput* output, int32_t width = 48,
                                               int32_t height = 2, uint8_t fill = 0);

// Enables 1080p50 video with VANC and 16-channel audio, and starts playback at time 0.
void start_playout(IDeckLinkOutput* output);

std::string read_file(const std::string& path);

// The application's side of a card: records what the driver calls, and runs the hooks that a
// test sets before registering it.
class Recorder final : public ComObject<IDeckLinkVideoOutputCallback, IDeckLinkAudioOutputCallback,
                                        IDeckLinkNotificationCallback> {
 public:
  struct Completion {
    IDeckLinkVideoFrame* frame;
    BMDOutputFrameCompletionResult result;
    Clock::time_point at;
  };

  std::function<void(IDeckLinkVideoFrame*)> on_completed;
  std::function<void()> on_render;

  HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* frame,
                                  BMDOutputFrameCompletionResult result) override;
  HRESULT ScheduledPlaybackHasStopped() override;
  HRESULT RenderAudioSamples(BOOL preroll) override;
  HRESULT Notify(BMDNotifications topic, uint64_t param1, uint64_t param2) override;

  std::vector<Completion> completions() const;
  std::vector<bool> prerolls() const;
  int stops() const;
  int notifications() const;

 private:
  ~Recorder() override = default;

  mutable std::mutex mutex;
  std::vector<Completion> completed;
  std::vector<bool> render_prerolls;
  int stopped = 0;
  int notified = 0;
};

// A packet that reports its destruction.
class TestPacket final : public ComObject<IDeckLinkAncillaryPacket> {
 public:
  TestPacket(uint8_t sdid, uint32_t line, std::string data, std::atomic<bool>* destroyed = nullptr)
      : sdid(sdid), line(line), data(std::move(data)), destroyed(destroyed) {}

  HRESULT GetBytes(BMDAncillaryPacketFormat format, const void** bytes, uint32_t* size) override;
  uint8_t GetDID() override { return 0x51; }
  uint8_t GetSDID() override { return sdid; }
  uint32_t GetLineNumber() override { return line; }
  uint8_t GetDataStreamIndex() override { return 0; }

 private:
  ~TestPacket() override {
    if (destroyed) *destroyed = true;
  }
  const uint8_t sdid;
  const uint32_t line;
  const std::string data;
  std::atomic<bool>* destroyed;
};

// A gate that a callback can wait at until the test opens it.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
};

// Clears a callback on a thread of its own while the callback's running call waits at
// `release`, then opens it: the clear must not return before that call has.
void expect_clear_waits_for_running_call(const std::function<void()>& clear, Gate& release,
                                         const std::atomic<bool>& in_callback);

inline ULONG refs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace decklink_test
