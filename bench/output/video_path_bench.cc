// The output thread's video path for one frame, as the output thread runs it: capture_video of
// the source's current frame (a new pixel buffer, the conversion to v210, the buffer's release
// once scheduled) and schedule_frame on the virtual card (a frame from the card's memory, one
// flat copy, the tally packet), each pass after the wait for a free slot. Beside it its two
// floors, the conversion alone and a copy of the frame, each run back to back (hot caches) and
// paced like the output thread, one frame's pause between passes. Minor page faults per frame
// stand beside the times, on the thread that does the work and in the whole process.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/page_faults.h"
#include "output/deck_link_output_device.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"
#include "platform/decklink/sim_control.h"
#include "platform/ndi/ndi_lib.h"
#include "platform/ndi/sim_network.h"
#include "platform/ndi/test_pattern.h"
#include "source/frame_data.h"
#include "source/video_source.h"

namespace {

// One frame at 50 frames per second.
constexpr auto frame_pause = std::chrono::milliseconds(20);

// The faults of the thread that does the work and of the whole process.
struct Faults {
  bench_support::FaultCount thread{bench_support::FaultScope::thread};
  bench_support::FaultCount process{bench_support::FaultScope::process};

  void start() {
    thread.start();
    process.start();
  }
  void stop() {
    thread.stop();
    process.stop();
  }
};

struct Format {
  int width;
  int height;
  BMDDisplayMode mode;
};

Format format_of(const benchmark::State& state) {
  return state.range(0) == 1080 ? Format{1920, 1080, bmdModeHD1080p50}
                                : Format{3840, 2160, bmdMode4K2160p50};
}

std::string source_name(const Format& format) { return "Bench " + std::to_string(format.height); }

// The parts as the program builds them, for the life of the process: a video source on the
// simulated network, which has one source per size, and one output on the virtual card.
struct System {
  System() {
    decklink_sim::configure({true, {{u"Bench", {"1080p50", "2160p50"}}}, {}});
    // The simulated network renders a source's frame inside the capture that first asks for
    // it, work that a real runtime does on threads of its own: one new frame a second keeps it
    // out of nearly every measured pass.
    for (const Format& format :
         {Format{1920, 1080, bmdModeHD1080p50}, Format{3840, 2160, bmdMode4K2160p50}}) {
      ndi_sim::add_source(source_name(format), {format.width, format.height, 1, 1});
    }
    video_source = new VideoSource;
    CComPtr<IDeckLinkIterator> iterator;
    CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                     reinterpret_cast<void**>(&iterator));
    CComPtr<IDeckLink> deckLink;
    iterator->Next(&deckLink);
    device.Attach(new DeckLinkOutputDevice(deckLink));
    if (!device->init()) throw std::runtime_error("the virtual card is not usable");
  }

  // Plays the format's source on the output, uncounted, until the card's memory and the heap
  // have reached their steady state: a second's worth of frames in a row that touched no fresh
  // page anywhere in the process. The first frames of a new size fill the card's buffer pool
  // and the heap with fresh pages once; that is the warm-up, not the path's cost per frame.
  void play(const Format& format) {
    video_source->set_source(source_name(format));
    device->stop_output();
    device->request_abort();
    if (!device->enable_output(format.mode, bmdFormat10BitYUV)) {
      throw std::runtime_error("the virtual card refused the mode");
    }
    constexpr int steady_frames = 50;
    constexpr int most_frames = 10 * steady_frames;
    int quiet = 0;
    for (int played = 0; quiet < steady_frames && played < most_frames;) {
      device->wait_for_free_slot();
      const long faults_before = bench_support::minor_faults(bench_support::FaultScope::process);
      FrameData frame_data;
      if (!video_source->capture_video(frame_data) || frame_data.width != format.width) continue;
      device->schedule_frame(frame_data, tally_data, vanc_data, vanc_data_mutex);
      ++played;
      const bool fresh_pages =
          bench_support::minor_faults(bench_support::FaultScope::process) != faults_before;
      quiet = fresh_pages ? 0 : quiet + 1;
    }
  }

  // One pass of the output thread after its wait for a free slot.
  bool pass() {
    FrameData frame_data;
    if (!video_source->capture_video(frame_data)) return false;
    device->schedule_frame(frame_data, tally_data, vanc_data, vanc_data_mutex);
    return true;
  }

  VideoSource* video_source;
  CComPtr<DeckLinkOutputDevice> device;
  const std::string tally_data = "tally\x01";
  std::list<std::string> vanc_data;
  std::mutex vanc_data_mutex;
};

System& system_under_test() {
  static System& system = *new System;
  return system;
}

void report(benchmark::State& state, const Faults& faults, int64_t frame_bytes) {
  faults.thread.report(state, "faults_per_frame");
  faults.process.report(state, "process_faults_per_frame");
  state.SetBytesProcessed(int64_t(state.iterations()) * frame_bytes);
}

void pause_if_paced(benchmark::State& state) {
  if (state.range(1) == 0) return;
  state.PauseTiming();
  std::this_thread::sleep_for(frame_pause);
  state.ResumeTiming();
}

// The wait for a free slot keeps real time and is left out of the time.
void BM_VideoPath(benchmark::State& state) {
  const Format format = format_of(state);
  System& system = system_under_test();
  system.play(format);
  Faults faults;
  int64_t missed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    system.device->wait_for_free_slot();
    faults.start();
    state.ResumeTiming();
    missed += system.pass() ? 0 : 1;
    faults.stop();
  }
  state.counters["frames_missed"] = double(missed);
  report(state, faults, int64_t(v210_row_bytes(format.width)) * format.height);
}

void BM_Conversion(benchmark::State& state) {
  const Format format = format_of(state);
  const ndi_sim::TestPattern pattern(format.width, format.height);
  std::vector<uint8_t> p216(pattern.frame_bytes());
  pattern.render(0, p216.data());
  std::vector<uint8_t> v210(size_t(v210_row_bytes(format.width)) * format.height);
  NDIlib_video_frame_v2_t source;
  source.xres = format.width;
  source.yres = format.height;
  source.p_data = p216.data();
  source.line_stride_in_bytes = pattern.line_stride();
  NDIlib_video_frame_v2_t converted;
  converted.p_data = v210.data();
  converted.line_stride_in_bytes = v210_row_bytes(format.width);
  Faults faults;
  for (auto _ : state) {
    pause_if_paced(state);
    faults.start();
    NDIlib_util_P216_to_V210(&source, &converted);
    benchmark::DoNotOptimize(v210.data());
    benchmark::ClobberMemory();
    faults.stop();
  }
  report(state, faults, int64_t(v210.size()));
}

void BM_FrameCopy(benchmark::State& state) {
  const Format format = format_of(state);
  const std::vector<uint8_t> source(size_t(v210_row_bytes(format.width)) * format.height, 0x5A);
  std::vector<uint8_t> destination(source.size(), 0);
  Faults faults;
  for (auto _ : state) {
    pause_if_paced(state);
    faults.start();
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
    faults.stop();
  }
  report(state, faults, int64_t(source.size()));
}

// Floors: {height, paced}.
BENCHMARK(BM_Conversion)
    ->ArgsProduct({{1080, 2160}, {0, 1}})
    ->ArgNames({"height", "paced"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameCopy)
    ->ArgsProduct({{1080, 2160}, {0, 1}})
    ->ArgNames({"height", "paced"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VideoPath)
    ->Arg(1080)
    ->Arg(2160)
    ->ArgName("height")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("NDI_SIM_SOURCES", "", 1);
  benchmark::Initialize(&argc, argv);
  // On a thread of its own, as the output thread is: the heap serves such a thread from an
  // arena other than the main thread's, which gives memory back to the system by other rules.
  std::thread([] { benchmark::RunSpecifiedBenchmarks(); }).join();
  benchmark::Shutdown();
  return 0;
}
