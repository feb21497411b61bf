/*
 * Implements the helpers for the virtual card tests: reaching cards through the COM iterator,
 * configuring a single card, building filled v210 frames, enabling playout and reading capture
 * files. It also implements the Recorder callback that logs each driver call under its mutex, the
 * test packet, the Gate, and the check that clearing a callback waits for a running call.
 */
#include "tests/platform_decklink/card_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/stderr_capture.h"

namespace decklink_test {

std::vector<CComPtr<IDeckLink>> enumerate_cards() {
  CComPtr<IDeckLinkIterator> iterator;
  EXPECT_EQ(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                             reinterpret_cast<void**>(&iterator)),
            S_OK);
  std::vector<CComPtr<IDeckLink>> cards;
  // If the iterator could not be created, the failure is reported above and no cards are returned.
  if (!iterator) return cards;
  CComPtr<IDeckLink> card;
  while (iterator->Next(&card) == S_OK) cards.push_back(card);
  return cards;
}

CComPtr<IDeckLinkOutput> output_of(IDeckLink* card) { return CComQIPtr<IDeckLinkOutput>(card); }

CComPtr<IDeckLinkOutput> single_card_output(std::vector<std::string> modes,
                                            std::string capture_dir) {
  // Replaces the driver's configuration with one card named Card; at(0) throws if no card is
  // enumerated.
  decklink_sim::configure({true, {{u"Card", std::move(modes)}}, std::move(capture_dir)});
  return output_of(enumerate_cards().at(0));
}

CComPtr<IDeckLinkMutableVideoFrame> make_frame(IDeckLinkOutput* output, int32_t width,
                                               int32_t height, uint8_t fill) {
  // Rounds the width up to whole groups of 48 pixels at 128 bytes each: 48 gives 128, 96 gives
  // 256, and 1920 gives 5120.
  const int32_t row_bytes = (width + 47) / 48 * 128;
  CComPtr<IDeckLinkMutableVideoFrame> frame;
  EXPECT_EQ(output->CreateVideoFrame(width, height, row_bytes, bmdFormat10BitYUV,
                                     bmdFrameFlagDefault, &frame),
            S_OK);
  CComQIPtr<IDeckLinkVideoBuffer> buffer(frame);
  void* bytes = nullptr;
  // The bytes are written only between StartAccess and EndAccess.
  EXPECT_EQ(buffer->StartAccess(bmdBufferAccessWrite), S_OK);
  EXPECT_EQ(buffer->GetBytes(&bytes), S_OK);
  // Fills every row in full, padding included: row_bytes * height bytes.
  std::memset(bytes, fill, size_t(row_bytes) * size_t(height));
  EXPECT_EQ(buffer->EndAccess(bmdBufferAccessWrite), S_OK);
  return frame;
}

void start_playout(IDeckLinkOutput* output) {
  ASSERT_EQ(output->EnableVideoOutput(bmdModeHD1080p50, bmdVideoOutputVANC), S_OK);
  ASSERT_EQ(output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType32bitInteger, 16,
                                      bmdAudioOutputStreamContinuous),
            S_OK);
  ASSERT_EQ(output->StartScheduledPlayback(0, 50000, 1.0), S_OK);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string.
  text << in.rdbuf();
  return text.str();
}

HRESULT Recorder::ScheduledFrameCompleted(IDeckLinkVideoFrame* frame,
                                          BMDOutputFrameCompletionResult result) {
  // The time is read first, so a slow hook does not shift it.
  const Clock::time_point at = Clock::now();
  // The hook runs outside the lock, so it may block or call the accessors without deadlocking.
  if (on_completed) on_completed(frame);
  std::lock_guard lock(mutex);
  completed.push_back({frame, result, at});
  return S_OK;
}

HRESULT Recorder::ScheduledPlaybackHasStopped() {
  std::lock_guard lock(mutex);
  ++stopped;
  return S_OK;
}

HRESULT Recorder::RenderAudioSamples(BOOL preroll) {
  // The hook runs before the record, so a call blocked in its hook is recorded only once it
  // returns.
  if (on_render) on_render();
  std::lock_guard lock(mutex);
  render_prerolls.push_back(preroll);
  return S_OK;
}

HRESULT Recorder::Notify(BMDNotifications, uint64_t, uint64_t) {
  std::lock_guard lock(mutex);
  ++notified;
  return S_OK;
}

std::vector<Recorder::Completion> Recorder::completions() const {
  std::lock_guard lock(mutex);
  // Returns a copy taken under the lock, so the caller can inspect it while the card keeps
  // calling.
  return completed;
}

std::vector<bool> Recorder::prerolls() const {
  std::lock_guard lock(mutex);
  return render_prerolls;
}

int Recorder::stops() const {
  std::lock_guard lock(mutex);
  return stopped;
}

int Recorder::notifications() const {
  std::lock_guard lock(mutex);
  return notified;
}

HRESULT TestPacket::GetBytes(BMDAncillaryPacketFormat format, const void** bytes, uint32_t* size) {
  // Only the byte format is served.
  if (format != bmdAncillaryPacketFormatUInt8) return E_NOTIMPL;
  *bytes = data.data();
  *size = static_cast<uint32_t>(data.size());
  return S_OK;
}

void Gate::open() {
  {
    // Set under the lock so a waiter cannot miss it between checking and waiting; waiters are
    // woken after unlocking.
    std::lock_guard lock(mutex);
    opened = true;
  }
  opened_cv.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex);
  // Returns at once if the gate is already open, since nothing closes it again.
  opened_cv.wait(lock, [&] { return opened; });
}

void expect_clear_waits_for_running_call(const std::function<void()>& clear, Gate& release,
                                         const std::atomic<bool>& in_callback) {
  std::atomic<bool> cleared{false};
  std::atomic<bool> callback_ran_past_clear{false};
  // The clear runs on its own thread because it must block while the callback is held at the gate.
  std::thread clearer([&] {
    clear();
    // Read right after clear returns: true means the callback was still running at that point.
    callback_ran_past_clear = in_callback.load();
    cleared = true;
  });
  // For 100 ms the clear must not return while the callback waits.
  EXPECT_FALSE(
      test_support::eventually([&] { return cleared.load(); }, std::chrono::milliseconds(100)));
  release.open();
  // Joined before returning, since the thread refers to locals of this function.
  clearer.join();
  EXPECT_FALSE(callback_ran_past_clear);
}

}  // namespace decklink_test
