/*
 * Tests FrameData's buffer ownership and the v210 row-size rule with buffers from array new, the
 * way the capture hands them over. Leaks and double frees are caught by the sanitizer's checks at
 * exit, while allocated_size compares exact allocation sizes only where the sanitizer records
 * them.
 */
#include "source/frame_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "tests/source/allocation.h"

namespace {

using source_test::allocated_size;

// A buffer from array new, as the capture hands it over, filled with a counting pattern.
std::uint8_t* pattern_buffer(std::int64_t size, std::uint8_t first = 0) {
  auto* pixels = new std::uint8_t[static_cast<std::size_t>(size)];
  // Values wrap at 256 because the element is a byte, so a 128-byte buffer from 0 ends with 127.
  std::iota(pixels, pixels + size, first);
  return pixels;
}

struct RowCase {
  std::int32_t width;
  std::int32_t row_bytes;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << "width " << c.width; }

class RowRule : public testing::TestWithParam<RowCase> {};

// Rows hold whole groups of 48 pixels at 128 bytes each: width 1280 needs 27 groups, so 3456
// bytes, and width 49 needs 2 groups, so 256.
TEST_P(RowRule, PadsEveryRowToWhole48PixelGroups) {
  EXPECT_EQ(v210_row_bytes(GetParam().width), GetParam().row_bytes);
}

INSTANTIATE_TEST_SUITE_P(Widths, RowRule,
                         testing::Values(RowCase{1, 128}, RowCase{47, 128}, RowCase{48, 128},
                                         RowCase{49, 256}, RowCase{720, 1920}, RowCase{1280, 3456},
                                         RowCase{1920, 5120}, RowCase{2048, 5504},
                                         RowCase{3840, 10240}),
                         [](const testing::TestParamInfo<RowCase>& info) {
                           return "Width" + std::to_string(info.param.width);
                         });

TEST(FrameData, StartsEmpty) {
  const FrameData frame;
  EXPECT_EQ(frame.width, 0);
  EXPECT_EQ(frame.height, 0);
  EXPECT_EQ(frame.row_bytes, 0);
  EXPECT_EQ(frame.buffer, nullptr);
}

TEST(FrameData, SetBufferFreesTheOldBufferAndKeepsTheSizesTheCallerSet) {
  FrameData frame;
  frame.width = 48;
  frame.height = 2;
  // set_buffer takes row_bytes from its argument but keeps width and height as the caller set
  // them.
  frame.set_buffer(pattern_buffer(256), 128);
  frame.width = 96;
  frame.height = 3;
  auto* second = pattern_buffer(768);
  // The first buffer is freed here; the leak check at exit would report it otherwise.
  frame.set_buffer(second, 256);
  EXPECT_EQ(frame.buffer, second);
  EXPECT_EQ(frame.row_bytes, 256);
  EXPECT_EQ(frame.width, 96);
  EXPECT_EQ(frame.height, 3);
}

TEST(FrameData, CopyToCopiesExactlyRowBytesTimesHeight) {
  FrameData frame;
  frame.width = 1920;
  frame.height = 1080;
  // 5120 bytes per row times 1080 rows gives 5,529,600.
  frame.set_buffer(pattern_buffer(5'529'600, 7), v210_row_bytes(1920));
  ASSERT_EQ(frame.buffer_size(), 5'529'600);

  constexpr std::uint8_t kUntouched = 0xEE;
  // 64 extra sentinel bytes past the frame reveal any copy that writes beyond row_bytes times
  // height.
  std::vector<std::uint8_t> destination(5'529'600 + 64, kUntouched);
  frame.copy_to(destination.data());
  EXPECT_TRUE(std::equal(frame.buffer, frame.buffer + 5'529'600, destination.begin()));
  EXPECT_EQ(std::count(destination.begin() + 5'529'600, destination.end(), kUntouched), 64);
}

TEST(FrameData, TakeFromMovesTheBufferAndLeavesTheOtherRecordItsSizes) {
  FrameData from;
  from.width = 1280;
  from.height = 720;
  auto* pixels = pattern_buffer(3456 * 720);
  from.set_buffer(pixels, 3456);

  FrameData to;
  to.height = 1;
  // This 128-byte buffer must be freed when take_from replaces it, or the leak check fails.
  to.set_buffer(pattern_buffer(128), 128);  // freed by take_from
  to.take_from(from);

  EXPECT_EQ(to.width, 1280);
  EXPECT_EQ(to.height, 720);
  EXPECT_EQ(to.row_bytes, 3456);
  EXPECT_EQ(to.buffer, pixels);
  // Only the buffer moves; the source keeps its sizes but owns nothing, so destroying both records
  // frees the pixels once.
  EXPECT_EQ(from.buffer, nullptr);
  EXPECT_EQ(from.width, 1280);
  EXPECT_EQ(from.height, 720);
  EXPECT_EQ(from.row_bytes, 3456);
  // Both records are destroyed here: a buffer freed twice stops the sanitized run.
}

TEST(FrameData, TakeFromItselfKeepsTheBuffer) {
  FrameData frame;
  frame.height = 1;
  auto* pixels = pattern_buffer(128);
  frame.set_buffer(pixels, 128);
  // Taking from itself must neither free nor null the buffer, and reading byte 127 afterwards
  // would trip the sanitizer if it had been freed.
  frame.take_from(frame);
  EXPECT_EQ(frame.buffer, pixels);
  EXPECT_EQ(frame.buffer[127], 127);
}

TEST(FrameData, CopyFromAllocatesItsOwnBufferOfRowBytesTimesHeight) {
  const std::vector<std::uint8_t> source(256 * 3, 0x5A);
  FrameData frame;
  frame.width = 49;
  frame.height = 3;
  frame.set_buffer(pattern_buffer(128 * 3), 128);  // freed by copy_from
  // The new buffer is row_bytes times height, 256 times 3 gives 768 bytes, and the old 384-byte
  // one is freed.
  frame.copy_from(source.data(), 256);

  EXPECT_EQ(frame.row_bytes, 256);
  EXPECT_NE(frame.buffer, source.data());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), frame.buffer));
  if (const auto size = allocated_size(frame.buffer)) {
    EXPECT_EQ(*size, 256u * 3u);
  }
}

}  // namespace
