// The conversion to v210 beside a plain copy of its output size, the memory-bound floor; the
// pattern source's drawing of a frame, whole and over the frame before it (as into a recycled
// buffer); and the per-frame video path as the bridge runs it (capture, conversion, release)
// with its page faults.
//
// `ndi_bench --write-p216 WIDTH HEIGHT FRAMES FILE` writes that many pattern frames as raw P216
// instead, for comparisons with other converters.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/page_faults.h"
#include "platform/ndi/ndi_lib.h"
#include "platform/ndi/sim_network.h"
#include "platform/ndi/test_pattern.h"
#include "platform/ndi/v210_packer.h"

namespace {

struct Frames {
  Frames(int width, int height)
      : pattern(width, height),
        p216(pattern.frame_bytes()),
        v210(size_t(ndi_sim::v210_row_bytes(width)) * height) {
    pattern.render(0, p216.data());
    source.xres = width;
    source.yres = height;
    source.p_data = p216.data();
    source.line_stride_in_bytes = pattern.line_stride();
    destination.p_data = v210.data();
    destination.line_stride_in_bytes = int(ndi_sim::v210_row_bytes(width));
  }
  ndi_sim::TestPattern pattern;
  std::vector<uint8_t> p216;
  std::vector<uint8_t> v210;
  NDIlib_video_frame_v2_t source;
  NDIlib_video_frame_v2_t destination;
};

void report_bytes(benchmark::State& state, const Frames& frames) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames.v210.size()));
}

void BM_P216ToV210(benchmark::State& state) {
  Frames frames(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    NDIlib_util_P216_to_V210(&frames.source, &frames.destination);
    benchmark::DoNotOptimize(frames.v210.data());
    benchmark::ClobberMemory();
  }
  report_bytes(state, frames);
}

void BM_Memcpy(benchmark::State& state) {
  Frames frames(int(state.range(0)), int(state.range(1)));
  std::vector<uint8_t> copy(frames.v210.size(), 1);
  for (auto _ : state) {
    std::memcpy(frames.v210.data(), copy.data(), copy.size());
    benchmark::DoNotOptimize(frames.v210.data());
    benchmark::ClobberMemory();
  }
  report_bytes(state, frames);
}

void BM_Packer(benchmark::State& state, const ndi_sim::V210Packer* packer) {
  Frames frames(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    ndi_sim::convert_p216_to_v210(*packer, frames.source, frames.destination);
    benchmark::DoNotOptimize(frames.v210.data());
    benchmark::ClobberMemory();
  }
  report_bytes(state, frames);
}

// Frame after frame into one buffer: drawn whole, or only where it differs from the one before.
void BM_DrawFrame(benchmark::State& state, bool over_previous) {
  const ndi_sim::TestPattern pattern(int(state.range(0)), int(state.range(1)));
  std::vector<uint8_t> frame(pattern.frame_bytes());
  int64_t index = 0;
  pattern.render(index, frame.data());
  for (auto _ : state) {
    ++index;
    pattern.render(index, frame.data(),
                   over_previous ? std::optional<int64_t>(index - 1) : std::nullopt);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// A source at 1000 frames per second, so that most captures render a new frame.
void BM_CaptureConvertRelease(benchmark::State& state) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  const std::string name = "Bench " + std::to_string(width);
  ndi_sim::add_source(name, {width, height, 1000, 1});
  NDIlib_recv_create_v3_t settings;
  settings.source_to_connect_to.p_ndi_name = name.c_str();
  NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&settings);
  NDIlib_framesync_instance_t framesync = NDIlib_framesync_create(receiver);
  std::vector<uint8_t> v210(size_t(ndi_sim::v210_row_bytes(width)) * height);
  const auto once = [&] {
    NDIlib_video_frame_v2_t frame;
    NDIlib_framesync_capture_video(framesync, &frame, NDIlib_frame_format_type_progressive);
    NDIlib_video_frame_v2_t converted;
    converted.p_data = v210.data();
    converted.line_stride_in_bytes = int(ndi_sim::v210_row_bytes(width));
    NDIlib_util_P216_to_V210(&frame, &converted);
    NDIlib_framesync_free_video(framesync, &frame);
    return frame.timecode;
  };
  // Until the pool holds its buffers, and so that every timed capture has a frame to convert.
  int64_t previous = -1;
  for (int warm_up = 0; warm_up < 20;) {
    const int64_t timecode = once();
    warm_up += timecode != previous;
    previous = timecode;
  }
  bench_support::FaultCount faults(bench_support::FaultScope::thread);
  faults.start();
  int64_t frames = 0;
  for (auto _ : state) {
    const int64_t timecode = once();
    frames += timecode != previous;
    previous = timecode;
  }
  faults.stop();
  faults.report(state, "minor_faults_per_capture");
  state.counters["new_frames"] = double(frames);
  NDIlib_framesync_destroy(framesync);
  NDIlib_recv_destroy(receiver);
  ndi_sim::remove_source(name);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_P216ToV210)->Apply(sizes);
BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DrawFrame, whole, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DrawFrame, over_previous, true)->Apply(sizes);
BENCHMARK(BM_CaptureConvertRelease)->Apply(sizes)->UseRealTime();

int write_p216(int width, int height, int frames, const char* path) {
  const ndi_sim::TestPattern pattern(width, height);
  std::vector<uint8_t> frame(pattern.frame_bytes());
  std::ofstream out(path, std::ios::binary);
  for (int index = 0; index < frames && out; ++index) {
    pattern.render(index, frame.data());
    out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  }
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--write-p216") {
    return write_p216(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), argv[5]);
  }
  for (const ndi_sim::V210Packer& packer : ndi_sim::v210_packers()) {
    benchmark::RegisterBenchmark((std::string("BM_Packer/") + packer.name).c_str(), BM_Packer,
                                 &packer)
        ->Apply(sizes);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
