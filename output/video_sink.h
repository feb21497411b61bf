#pragma once

#include <ostream>
#include <string>

#include "output/channel_map.h"

class VideoSource;
class VideoSinkImpl;

// The DeckLink playout as the rest of the system sees it. Built once and never destroyed;
// its constructor returns once the device catalogue is complete.
class VideoSink {
 public:
  // Throws std::system_error when the output thread cannot be started.
  explicit VideoSink(VideoSource& video_source);

  void print_sinks(std::ostream& os);
  std::string set_sink(const std::string& mode, const std::string& name);
  void set_channels(const ChannelMap& map);
  void set_vanc(const std::string& payload);

 private:
  VideoSinkImpl* impl;
};
