#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/ndi_lib.h"

class FrameData;

// The video source behind its facade: keeps the list of NDI source names current, keeps one
// receiver with its frame synchroniser connected to the source chosen last, and hands out that
// source's current frame and audio. Built once and never destroyed; its threads never end
// (unless a finder cannot be created).
class VideoSourceImpl {
 public:
  VideoSourceImpl();

  // Throws std::system_error when a thread cannot be started; the discovery thread may run
  // then, so the object must live on.
  void start_threads();
  void find_sources_loop();
  void connection_loop();
  // Takes up a newly requested name; true when the name differs from the one taken up before.
  bool update_source_name();
  // One connection attempt; the caller holds receiver_mutex.
  void connect_to_source(NDIlib_find_instance_t& finder);
  // Passes the connection thread has begun; tells an idle thread from one that spins.
  std::uint64_t connection_passes() const;

  std::vector<std::string> get_sources();
  void set_source(const std::string& name);

  bool capture_video(FrameData& frame);
  // A block of sample_frames x 16 samples from array new; the caller frees it.
  std::int32_t* capture_audio(std::int32_t sample_frames, std::int32_t* delivered);

 private:
  std::unique_ptr<std::thread> connection_thread;
  std::unique_ptr<std::thread> finder_thread;
  // The connection thread's own, with need_connect: the name it connects for.
  std::string source_name;
  // Guarded by names_mutex, with source_names.
  std::string requested_source_name;
  std::mutex names_mutex;
  // Guards receiver and framesync; every capture holds it for the whole capture and
  // conversion. Last in the lock order: the sink's device mutex, then an output's state
  // mutex, then receiver_mutex. names_mutex is never held together with it.
  std::mutex receiver_mutex;
  std::vector<std::string> source_names;
  bool need_connect = false;
  NDIlib_recv_instance_t receiver = nullptr;
  NDIlib_framesync_instance_t framesync = nullptr;
  std::atomic<std::uint64_t> connection_pass_count{0};
};
