// The output device's per-frame work: schedule_frame of a 2160p frame on the virtual card,
// paced as the output thread paces it, against a plain copy of the same bytes (hot, and under
// the output's conditions: a pause of one frame between copies into one of the card's rotating
// buffers); and the channel remap of one audio callback. Minor page faults per call, on the
// calling thread, stand beside the times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/page_faults.h"
#include "output/deck_link_output_device.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/sim_control.h"
#include "source/frame_data.h"

namespace {

constexpr int32_t width = 3840;
constexpr int32_t height = 2160;
constexpr int32_t row_bytes = v210_row_bytes(width);
constexpr size_t frame_bytes = size_t{row_bytes} * height;

using bench_support::FaultCount;
using bench_support::FaultScope;

// The faults of the thread that does the work, card's pool included; the card's own threads
// fault on their own account.
constexpr FaultScope fault_scope = FaultScope::thread;

FrameData& source_frame() {
  static FrameData& frame = []() -> FrameData& {
    auto* f = new FrameData;
    f->width = width;
    f->height = height;
    auto* pixels = new uint8_t[frame_bytes];
    std::memset(pixels, 0x5A, frame_bytes);
    f->set_buffer(pixels, row_bytes);
    return *f;
  }();
  return frame;
}

struct BenchOutput {
  CComPtr<DeckLinkOutputDevice> device;
  std::string tally_data = "tally\x01";
  std::list<std::string> vanc_data;
  std::mutex vanc_data_mutex;

  void schedule() {
    device->schedule_frame(source_frame(), tally_data, vanc_data, vanc_data_mutex);
  }
};

// An output enabled at 2160p60 on the virtual card, past its first frames: the card's frame
// memory has grown to what a paced output holds at once.
BenchOutput& bench_output() {
  static BenchOutput& output = []() -> BenchOutput& {
    decklink_sim::configure({true, {{u"Bench", {"2160p60"}}}, {}});
    auto* o = new BenchOutput;
    CComPtr<IDeckLinkIterator> iterator;
    CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                     reinterpret_cast<void**>(&iterator));
    CComPtr<IDeckLink> deckLink;
    iterator->Next(&deckLink);
    o->device.Attach(new DeckLinkOutputDevice(deckLink));
    if (!o->device->init() || !o->device->enable_output(bmdMode4K2160p60, bmdFormat10BitYUV)) {
      throw std::runtime_error("the virtual card refused the output");
    }
    for (int i = 0; i < 30; ++i) {
      o->device->wait_for_free_slot();
      o->schedule();
    }
    return *o;
  }();
  return output;
}

// Waiting for a free slot keeps real time and is left out; the time is schedule_frame's.
void BM_ScheduleFrame2160p(benchmark::State& state) {
  BenchOutput& output = bench_output();
  FaultCount faults(fault_scope);
  for (auto _ : state) {
    state.PauseTiming();
    output.device->wait_for_free_slot();
    faults.start();
    state.ResumeTiming();
    output.schedule();
    faults.stop();
  }
  faults.report(state, "minor_faults_per_frame");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame_bytes));
}
BENCHMARK(BM_ScheduleFrame2160p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy2160p(benchmark::State& state) {
  const FrameData& source = source_frame();
  std::vector<uint8_t> destination(frame_bytes, 0);
  FaultCount faults(fault_scope);
  for (auto _ : state) {
    faults.start();
    std::memcpy(destination.data(), source.buffer, frame_bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    faults.stop();
  }
  faults.report(state, "minor_faults_per_frame");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame_bytes));
}
BENCHMARK(BM_Memcpy2160p)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the output thread copies: after sleeping for a frame, into a buffer last written several
// frames ago.
void BM_Memcpy2160pPacedRotating(benchmark::State& state) {
  const FrameData& source = source_frame();
  std::vector<std::vector<uint8_t>> destinations(6, std::vector<uint8_t>(frame_bytes, 0));
  size_t next = 0;
  FaultCount faults(fault_scope);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(16683));
    std::vector<uint8_t>& destination = destinations[next++ % destinations.size()];
    faults.start();
    state.ResumeTiming();
    std::memcpy(destination.data(), source.buffer, frame_bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    faults.stop();
  }
  faults.report(state, "minor_faults_per_frame");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame_bytes));
}
BENCHMARK(BM_Memcpy2160pPacedRotating)->Unit(benchmark::kMillisecond)->UseRealTime();

// One audio callback's remap at 25 frames per second: the block is allocated and freed as in
// the callback.
void BM_RemapChannels(benchmark::State& state) {
  const auto sample_frames = static_cast<int32_t>(state.range(0));
  std::vector<int32_t> input(size_t(sample_frames) * 16);
  std::mt19937 random(1);
  for (int32_t& sample : input) sample = int32_t(random());
  ChannelMap map;
  for (int ch = 0; ch < 16; ++ch) map[ch] = uint8_t(15 - ch);
  FaultCount faults(fault_scope);
  for (auto _ : state) {
    faults.start();
    int32_t* output = DeckLinkOutputDevice::remap_channels(input.data(), sample_frames, map);
    benchmark::DoNotOptimize(output);
    delete[] output;
    faults.stop();
  }
  faults.report(state, "minor_faults_per_call");
  state.SetItemsProcessed(int64_t(state.iterations()) * sample_frames);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size() * sizeof(int32_t)));
}
BENCHMARK(BM_RemapChannels)->Arg(3840);

}  // namespace

BENCHMARK_MAIN();
