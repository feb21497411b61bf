#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FrameData;
class VideoSourceImpl;

// The video source as the rest of the system sees it: source discovery, the choice of
// source, and the two pull operations. Built once and never destroyed.
class VideoSource {
 public:
  // Throws std::runtime_error("Failed to configure ndi") when the NDI runtime cannot be
  // initialised; no thread has been started then. Throws std::system_error when a thread
  // cannot be started; the discovery thread may run then.
  VideoSource();

  std::vector<std::string> get_sources();
  void set_source(const std::string& name);
  bool capture_video(FrameData& frame);
  // Returns a block of sample_frames x 16 samples from array new; the caller frees it.
  std::int32_t* capture_audio(std::int32_t sample_frames, std::int32_t* delivered);

 private:
  VideoSourceImpl* impl;
};
