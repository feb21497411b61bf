#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "output/video_sink.h"
#include "server/api_server.h"
#include "source/video_source.h"
#include "tests/support/private_network.h"
#include "tests/support/stderr_capture.h"

namespace test_support {

// A test process of its own network, with standard error captured from the start.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }

  // Builds the control server on the fake facades, as the program's entry does. Like the
  // program's, these objects are never destroyed (statics keep them reachable).
  static ApiServer* start_server() {
    video_source = new VideoSource;
    video_sink = new VideoSink(*video_source);
    api_server = new ApiServer(video_source, video_sink);
    return api_server;
  }

  StderrCapture stderr_capture;

  static inline VideoSource* video_source = nullptr;
  static inline VideoSink* video_sink = nullptr;
  static inline ApiServer* api_server = nullptr;
};

// A control server listening on 127.0.0.1:9999, served by its one worker thread.
class ServerTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    start_server();
  }
};

}  // namespace test_support
