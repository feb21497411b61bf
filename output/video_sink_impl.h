#pragma once

// The controller of the DeckLink playout: holds the catalogue of usable outputs with their
// display modes, selects and enables the output that the client names, keeps the client's
// ancillary payloads until a frame takes them, and runs the output thread, which pulls frames
// from the video source and schedules them on the active output. Built once and never
// destroyed.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "output/channel_map.h"
#include "output/deck_link_output_device.h"
#include "platform/com/com_ptr.h"
#include "platform/decklink/decklink_api.h"

class VideoSource;

class VideoSinkImpl {
 public:
  // Starts the output thread, which waits until an output is selected. Throws std::system_error
  // when the thread cannot be started.
  explicit VideoSinkImpl(VideoSource& video_source);

  // Called once, before the control server starts.
  void enumerate_devices();
  // Takes no lock: the catalogue never changes once enumerate_devices has returned.
  void print_sinks(std::ostream& os);

  // Returns the reply: "ok", "Mode is not supported" or "Failed to enable decklink output".
  std::string set_sink(const std::string& mode, const std::string& name);
  void set_channels(const ChannelMap& map);
  void set_vanc(const std::string& payload);

 private:
  bool enumerate_modes(DeckLinkOutputDevice* device, std::vector<std::string>& modes);
  void output_loop();
  // The active output, carrying one counted reference that the caller gives back.
  DeckLinkOutputDevice* wait_for_active_device();
  int32_t* pull_audio(int32_t sample_frames, int32_t* delivered);

  // Lock order: device_mutex, then an output's schedule mutex and state mutex, then the video
  // source's receiver mutex; set_sink holds device_mutex while it stops, enables and primes an
  // output.
  // vanc_data_mutex is never held together with device_mutex.

  // Guarded by device_mutex, with the device lists and display_modes below.
  int32_t active_device;
  std::mutex device_mutex;
  // Guarded by device_mutex; parallel, in enumeration order. Filled once by
  // enumerate_devices and never changed afterwards.
  std::vector<std::string> device_names;
  std::vector<CComPtr<DeckLinkOutputDevice>> devices;
  std::vector<std::vector<std::string>> device_modes;
  VideoSource& video_source;
  // Never joined and never freed: the thread runs until the process ends.
  std::thread* output_thread;
  // Guarded by device_mutex.
  std::map<std::string, BMDDisplayMode> display_modes;
  // Guarded by vanc_data_mutex, which the active output also takes while it turns them into
  // packets.
  std::list<std::string> vanc_data;
  std::mutex vanc_data_mutex;
  std::string tally_data;
  // With device_mutex: notified each time set_sink changes active_device.
  std::condition_variable device_cv;
};
