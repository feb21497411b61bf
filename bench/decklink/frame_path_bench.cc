// The virtual card's frame path at 2160p: CreateVideoFrame, buffer access and
// ScheduleVideoFrame with the pixels copied in, against a plain copy of the same bytes, with
// the minor page faults per frame beside the time. And the capture checksum of one frame,
// against a copy of it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench/support/page_faults.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/crc32.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/sim_control.h"

namespace {

using bench_support::FaultCount;
using bench_support::FaultScope;

constexpr int32_t width = 3840;
constexpr int32_t height = 2160;
constexpr int32_t row_bytes = (width + 47) / 48 * 128;
constexpr size_t frame_bytes = size_t{row_bytes} * height;
// Frames the application keeps in flight, as a paced output does.
constexpr int in_flight_limit = 3;

// Counts the frames the card has not yet given back.
class Completions final : public ComObject<IDeckLinkVideoOutputCallback> {
 public:
  HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame*, BMDOutputFrameCompletionResult) override {
    {
      std::lock_guard lock(mutex);
      --in_flight;
    }
    changed.notify_one();
    return S_OK;
  }
  HRESULT ScheduledPlaybackHasStopped() override { return S_OK; }

  void scheduled() {
    std::lock_guard lock(mutex);
    ++in_flight;
  }
  void wait_below(int limit) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return in_flight < limit; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
};

struct BenchCard {
  CComPtr<IDeckLinkOutput> output;
  CComPtr<Completions> completions;
  std::vector<uint8_t> source = std::vector<uint8_t>(frame_bytes, 0x5A);
};

// Plays frames whose display time is long past, so that each comes back at once.
void schedule_one(BenchCard& card) {
  CComPtr<IDeckLinkMutableVideoFrame> frame;
  card.output->CreateVideoFrame(width, height, row_bytes, bmdFormat10BitYUV, bmdFrameFlagDefault,
                                &frame);
  CComQIPtr<IDeckLinkVideoBuffer> buffer(frame);
  void* bytes = nullptr;
  buffer->StartAccess(bmdBufferAccessWrite);
  buffer->GetBytes(&bytes);
  std::memcpy(bytes, card.source.data(), frame_bytes);
  buffer->EndAccess(bmdBufferAccessWrite);
  if (card.output->ScheduleVideoFrame(frame, 0, 1000, 50000) == S_OK) card.completions->scheduled();
}

BenchCard& bench_card() {
  static BenchCard& card = []() -> BenchCard& {
    decklink_sim::configure({true, {{u"Bench", {"2160p50"}}}, {}});
    auto* c = new BenchCard;
    CComPtr<IDeckLinkIterator> iterator;
    CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                     reinterpret_cast<void**>(&iterator));
    CComPtr<IDeckLink> deck_link;
    iterator->Next(&deck_link);
    c->output = CComQIPtr<IDeckLinkOutput>(deck_link);
    c->completions.Attach(new Completions);
    c->output->SetScheduledFrameCompletionCallback(c->completions);
    c->output->EnableVideoOutput(bmdMode4K2160p50, bmdVideoOutputVANC);
    c->output->StartScheduledPlayback(1000000, 50000, 1.0);
    // Grows the card's buffer pool to the frames a paced output can hold at once (in flight,
    // being filled, being released), as the first seconds of playout do.
    {
      std::vector<CComPtr<IDeckLinkMutableVideoFrame>> held(in_flight_limit + 3);
      for (auto& frame : held) {
        c->output->CreateVideoFrame(width, height, row_bytes, bmdFormat10BitYUV,
                                    bmdFrameFlagDefault, &frame);
      }
    }
    for (int i = 0; i < 20; ++i) {
      c->completions->wait_below(in_flight_limit);
      schedule_one(*c);
    }
    return *c;
  }();
  return card;
}

void BM_ScheduleFrame2160p(benchmark::State& state) {
  BenchCard& card = bench_card();
  FaultCount faults(FaultScope::process);
  for (auto _ : state) {
    state.PauseTiming();
    card.completions->wait_below(in_flight_limit);
    faults.start();
    state.ResumeTiming();
    schedule_one(card);
    faults.stop();
  }
  faults.report(state, "minor_faults_per_frame");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_bytes));
}
BENCHMARK(BM_ScheduleFrame2160p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy2160p(benchmark::State& state) {
  std::vector<uint8_t> source(frame_bytes, 0x5A);
  std::vector<uint8_t> destination(frame_bytes, 0);
  FaultCount faults(FaultScope::process);
  for (auto _ : state) {
    faults.start();
    std::memcpy(destination.data(), source.data(), frame_bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    faults.stop();
  }
  faults.report(state, "minor_faults_per_frame");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_bytes));
}
BENCHMARK(BM_Memcpy2160p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checksum that the capture takes of every frame, timed beside a copy of the same frame in
// each iteration, so that crc_per_memcpy compares the two under the same load.
void BM_CaptureCrc2160p(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> frame(frame_bytes, 0x5A);
  std::vector<uint8_t> copy(frame_bytes, 0);
  Clock::duration crc_time{};
  Clock::duration copy_time{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(decklink_sim::crc32(frame));
    const Clock::time_point checked = Clock::now();
    std::memcpy(copy.data(), frame.data(), frame_bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const Clock::time_point copied = Clock::now();
    crc_time += checked - start;
    copy_time += copied - checked;
    state.SetIterationTime(std::chrono::duration<double>(checked - start).count());
  }
  state.counters["crc_per_memcpy"] =
      std::chrono::duration<double>(crc_time) / std::chrono::duration<double>(copy_time);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_bytes));
}
BENCHMARK(BM_CaptureCrc2160p)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
