/*
 * Two threads started by start_threads run beside the capture callers. The discovery thread
 * replaces source_names on each pass under names_mutex. The connection thread takes up the name
 * set_source last stored and, holding receiver_mutex, replaces the receiver and its frame
 * synchroniser. capture_video and capture_audio hold the same mutex while they read through the
 * synchroniser, so a reconnection cannot destroy it during a capture. Each thread creates and
 * keeps its own finder.
 */
#include "source/video_source_impl.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "source/frame_data.h"

namespace {

constexpr std::uint32_t kDiscoveryWaitMs = 5000;
constexpr auto kIdlePass = std::chrono::milliseconds(100);
constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 16;
constexpr const char* kReceiverName = "tarvek";

}  // namespace

VideoSourceImpl::VideoSourceImpl() {
  if (!NDIlib_initialize()) std::cerr << "failed to initialize ndi lib\n";
}

void VideoSourceImpl::start_threads() {
  finder_thread = std::make_unique<std::thread>(&VideoSourceImpl::find_sources_loop, this);
  connection_thread = std::make_unique<std::thread>(&VideoSourceImpl::connection_loop, this);
}

void VideoSourceImpl::find_sources_loop() {
  NDIlib_find_instance_t finder = NDIlib_find_create_v2(nullptr);
  if (finder == nullptr) {
    std::cerr << "failed to create ndi finder\n";
    return;
  }
  // Announces list positions: a line only for a position beyond the longest list seen so far.
  std::uint32_t printed_count = 0;
  for (;;) {
    NDIlib_find_wait_for_sources(finder, kDiscoveryWaitMs);
    std::vector<std::string> current_names;
    std::uint32_t no_sources = 0;
    const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &no_sources);
    for (std::uint32_t i = 0; i < no_sources; ++i) {
      current_names.emplace_back(sources[i].p_ndi_name);
      // With lists of 2, then 1, then 3 sources, lines come for positions 1 and 2, then none, then
      // position 3 alone; a new name at a position already announced gets no line.
      if (printed_count < i + 1) {
        std::cerr << "source:" + current_names.back() + "\n";
        printed_count = i + 1;
      }
    }
    // Locked only for the swap, after the discovery wait, so get_sources never waits out the
    // five-second wait.
    std::lock_guard lock(names_mutex);
    source_names = std::move(current_names);
  }
}

void VideoSourceImpl::connection_loop() {
  NDIlib_find_instance_t finder = NDIlib_find_create_v2(nullptr);
  if (finder == nullptr) {
    std::cerr << "failed to create ndi finder\n";
    return;
  }
  for (;;) {
    connection_pass_count.fetch_add(1, std::memory_order_relaxed);
    // With no name taken up, each pass starts with this sleep, so the idle thread makes about ten
    // passes a second; a connected source sleeps further down instead.
    if (source_name.empty()) std::this_thread::sleep_for(kIdlePass);
    if (update_source_name()) {
      std::cerr << "Need to find a source\n";
      // Stays set until a receiver is created, so a name not yet discovered, or a failed creation,
      // is tried again on every later pass, with no sleep of this loop between them.
      need_connect = true;
    }
    if (need_connect) {
      std::lock_guard lock(receiver_mutex);
      connect_to_source(finder);
    } else if (!source_name.empty()) {
      std::this_thread::sleep_for(kIdlePass);
    }
  }
}

bool VideoSourceImpl::update_source_name() {
  std::lock_guard lock(names_mutex);
  // requested_source_name is written by set_source from other threads, hence the lock; source_name
  // is only read and written on this thread.
  if (source_name == requested_source_name) return false;
  source_name = requested_source_name;
  return true;
}

void VideoSourceImpl::connect_to_source(NDIlib_find_instance_t& finder) {
  // The old receiver goes before the search, so a request for a name that is not found leaves
  // nothing connected, and captures then return false or silence.
  if (receiver != nullptr) {
    // A receiver may stand without a frame synchroniser when its creation gave none.
    if (framesync != nullptr) NDIlib_framesync_destroy(framesync);
    NDIlib_recv_destroy(receiver);
    framesync = nullptr;
    receiver = nullptr;
  }

  std::uint32_t no_sources = 0;
  const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &no_sources);
  const NDIlib_source_t* found = nullptr;
  for (std::uint32_t i = 0; i < no_sources && found == nullptr; ++i) {
    if (source_name == sources[i].p_ndi_name) found = &sources[i];
  }
  if (found == nullptr) return;

  std::cerr << "Found source:" + source_name + "\n";
  NDIlib_recv_create_v3_t create_desc;
  create_desc.source_to_connect_to = *found;
  create_desc.color_format = NDIlib_recv_color_format_best;
  create_desc.bandwidth = NDIlib_recv_bandwidth_highest;
  create_desc.allow_video_fields = false;
  create_desc.p_ndi_recv_name = kReceiverName;
  receiver = NDIlib_recv_create_v3(&create_desc);
  if (receiver == nullptr) return;

  framesync = NDIlib_framesync_create(receiver);
  std::cerr << "Receiver created\n";
  need_connect = false;
}

std::uint64_t VideoSourceImpl::connection_passes() const {
  return connection_pass_count.load(std::memory_order_relaxed);
}

std::vector<std::string> VideoSourceImpl::get_sources() {
  std::lock_guard lock(names_mutex);
  return source_names;
}

void VideoSourceImpl::set_source(const std::string& name) {
  std::lock_guard lock(names_mutex);
  requested_source_name = name;
}

bool VideoSourceImpl::capture_video(FrameData& frame) {
  NDIlib_video_frame_v2_t video_frame;
  std::lock_guard lck(receiver_mutex);
  if (framesync == nullptr) return false;

  NDIlib_framesync_capture_video(framesync, &video_frame, NDIlib_frame_format_type_progressive);
  // No frame yet from the synchroniser: nothing is allocated, and the record keeps its previous
  // size and buffer.
  if (video_frame.xres == 0) return false;

  frame.width = video_frame.xres;
  frame.height = video_frame.yres;
  NDIlib_video_frame_v2_t converted_frame;
  // At 1920 wide, (1920 + 47) / 48 gives 40 groups of 128 bytes, 5120 bytes a row; 1080 rows make
  // 5,529,600 bytes.
  converted_frame.line_stride_in_bytes = v210_row_bytes(video_frame.xres);
  const std::int64_t size = static_cast<std::int64_t>(converted_frame.line_stride_in_bytes) *
                            static_cast<std::int64_t>(video_frame.yres);
  auto* pixels = new std::uint8_t[static_cast<std::size_t>(size)];
  converted_frame.p_data = pixels;
  NDIlib_util_P216_to_V210(&video_frame, &converted_frame);
  NDIlib_framesync_free_video(framesync, &video_frame);
  // The record adopts the converted pixels and frees its previous buffer; the library's frame has
  // already been given back.
  frame.set_buffer(pixels, converted_frame.line_stride_in_bytes);
  return true;
}

std::int32_t* VideoSourceImpl::capture_audio(std::int32_t sample_frames, std::int32_t* delivered) {
  NDIlib_audio_frame_v2_t audio_frame;
  NDIlib_audio_frame_interleaved_32s_t integer_frame;
  integer_frame.reference_level = 0;
  // A negative request would make the allocation throw on the driver's audio thread.
  const std::int32_t wanted = std::max(sample_frames, 0);
  // Zeroed, so that the block is silence wherever no source fills it.
  auto* block = new std::int32_t[static_cast<std::size_t>(static_cast<std::int64_t>(wanted) *
                                                          kAudioChannels)]();
  integer_frame.p_data = block;

  std::lock_guard lck(receiver_mutex);
  if (framesync == nullptr) {
    // Silence keeps the output's audio continuous until a source is connected.
    *delivered = wanted;
    return block;
  }
  NDIlib_framesync_capture_audio(framesync, &audio_frame, kAudioSampleRate, kAudioChannels, wanted);
  NDIlib_util_audio_to_interleaved_32s_v2(&audio_frame, &integer_frame);
  NDIlib_framesync_free_audio(framesync, &audio_frame);
  *delivered = integer_frame.no_samples;
  return block;
}
