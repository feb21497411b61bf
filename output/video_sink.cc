/*
 * Forwards each public call to a VideoSinkImpl; constructing it starts the output thread, and the
 * device catalogue is built under the device mutex before the constructor returns.
 */
#include "output/video_sink.h"

#include "output/video_sink_impl.h"

VideoSink::VideoSink(VideoSource& video_source) : impl(new VideoSinkImpl(video_source)) {
  impl->enumerate_devices();
}

void VideoSink::print_sinks(std::ostream& os) { impl->print_sinks(os); }

std::string VideoSink::set_sink(const std::string& mode, const std::string& name) {
  return impl->set_sink(mode, name);
}

void VideoSink::set_channels(const ChannelMap& map) { impl->set_channels(map); }

void VideoSink::set_vanc(const std::string& payload) { impl->set_vanc(payload); }
