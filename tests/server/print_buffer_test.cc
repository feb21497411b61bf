/*
 * Checks that print_buffer, called at once from two threads on their own buffers, writes each
 * message to standard error as one whole line and never mixes it with the other thread's output.
 * Each thread fills a flat_buffer with one message and prints it 20000 times. The test then splits
 * the captured text at line feeds, counts the whole messages and collects any other line as torn.
 */
#include "server/print_buffer.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stderr_capture.h"

namespace {

// Echoes from two connections at once: every line on the console is one whole message.
TEST(PrintBuffer, EchoesOfTwoThreadsNeverShareALine) {
  constexpr int per_thread = 20000;
  // The explicit length 30 keeps the NUL and the byte after it in the string: 28 bytes of text
  // with two TABs, then those two.
  const std::string messages[] = {std::string("setsink\t1080p25\tNo Such Card\0\x01", 30),
                                  "getsources"};
  test_support::StderrCapture err;
  std::vector<std::thread> connections;
  for (const std::string& message : messages) {
    connections.emplace_back([&message] {
      boost::beast::flat_buffer buffer;
      buffer.commit(
          boost::asio::buffer_copy(buffer.prepare(message.size()), boost::asio::buffer(message)));
      for (int i = 0; i < per_thread; ++i) print_buffer(buffer);
    });
  }
  for (std::thread& connection : connections) connection.join();

  std::map<std::string, int> counts;
  std::vector<std::string> torn;
  const std::string text = err.text();
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = text.substr(begin, end - begin);
    if (line == messages[0] || line == messages[1]) {
      ++counts[line];
    } else {
      torn.push_back(line);
    }
  }
  // begin reaches the end of the text only if the text ends in a line feed, with no partial line
  // after it.
  EXPECT_EQ(begin, text.size()) << "the text ends in a line feed";
  EXPECT_EQ(counts[messages[0]], per_thread);
  EXPECT_EQ(counts[messages[1]], per_thread);
  EXPECT_TRUE(torn.empty()) << torn.size()
                            << " torn lines, the first: " << testing::PrintToString(torn.front());
}

}  // namespace
