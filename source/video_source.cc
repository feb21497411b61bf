#include "source/video_source.h"

#include <memory>
#include <stdexcept>

#include "platform/ndi/ndi_lib.h"
#include "source/video_source_impl.h"

VideoSource::VideoSource() {
  // Freed here only while no thread can hold it; once the threads start it lives for ever.
  auto owned_impl = std::make_unique<VideoSourceImpl>();
  if (!NDIlib_initialize()) throw std::runtime_error("Failed to configure ndi");
  impl = owned_impl.release();
  impl->start_threads();
}

std::vector<std::string> VideoSource::get_sources() { return impl->get_sources(); }

void VideoSource::set_source(const std::string& name) { impl->set_source(name); }

bool VideoSource::capture_video(FrameData& frame) { return impl->capture_video(frame); }

std::int32_t* VideoSource::capture_audio(std::int32_t sample_frames, std::int32_t* delivered) {
  return impl->capture_audio(sample_frames, delivered);
}
