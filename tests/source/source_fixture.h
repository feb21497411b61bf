#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ndi/sim_network.h"
#include "source/frame_data.h"
#include "source/video_source.h"
#include "tests/support/stderr_capture.h"

namespace source_test {

// Discovery passes end at the latest 5 s after a change; the deadline leaves room for slow
// sanitized runs on a loaded machine.
inline constexpr std::chrono::seconds kDeadline{20};

// Every test starts on a network without sources or failures and reads standard error from
// before the video source is built.
class SourceTest : public testing::Test {
 protected:
  SourceTest() {
    setenv("NDI_SIM_SOURCES", "", 1);
    unsetenv("NDI_SIM_FAIL");
    ndi_sim::reset();
  }

  // Built for the rest of the process and kept reachable, as the program entry keeps its own.
  VideoSource& build_source() {
    static auto& built = *new std::vector<VideoSource*>;
    built.push_back(new VideoSource);
    return *built.back();
  }

  static bool captures(VideoSource& source, FrameData& frame) {
    return test_support::eventually([&] { return source.capture_video(frame); }, kDeadline);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = err.text();
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
      out.push_back(text.substr(begin, end - begin));
    }
    return out;
  }

  // What the connection thread wrote: every line but the discovery thread's announcements.
  std::vector<std::string> connection_lines() const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.rfind("source:", 0) != 0) out.push_back(line);
    }
    return out;
  }

  int count(const std::string& line) const {
    int n = 0;
    for (auto& each : lines()) n += each == line ? 1 : 0;
    return n;
  }

  bool wait_for_count(const std::string& line, int n) const {
    return test_support::eventually([&] { return count(line) >= n; }, kDeadline);
  }

  test_support::StderrCapture err;
};

}  // namespace source_test
