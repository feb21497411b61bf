#include "platform/ndi/test_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ndi_test {
namespace {

// A buffer that held frame `held` and is drawn over with frame `index` must equal frame `index`
// drawn into a buffer of garbage, whatever lies between the two: neighbours, the same frame, a
// frame with the same picture a period later, a jump across a whole bar, a step backwards, and
// the wrap at the end of the period.
TEST(NdiTestPattern, DrawingOverAnEarlierFrameGivesTheFrameDrawnAnew) {
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{1920, 1080}, Size{99, 17}, Size{5, 3}}) {
    // The picture repeats (at least) after as many frames as the even width has pixels; a bar
    // is an eighth of it wide and moves 4 pixels a frame.
    const int64_t repeat = (size.width + 1) / 2 * 2;
    const struct {
      int64_t held;
      int64_t index;
    } cases[] = {{0, 1},
                 {6, 8},
                 {10, 10},
                 {3, 3 + repeat},
                 {0, repeat / 16 + 1},
                 {40, 5},
                 {repeat - 1, repeat + 1},
                 {repeat * 5 - 2, repeat * 5 + 3}};
    const ndi_sim::TestPattern pattern(size.width, size.height);
    for (const auto& [held, index] : cases) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ": frame " << index
                                      << " over frame " << held);
      std::vector<uint8_t> expected(pattern.frame_bytes(), 0xA5);
      pattern.render(index, expected.data());
      std::vector<uint8_t> other_garbage(pattern.frame_bytes(), 0x5A);
      pattern.render(index, other_garbage.data());
      ASSERT_EQ(other_garbage, expected) << "a new frame is drawn whole";

      std::vector<uint8_t> recycled(pattern.frame_bytes(), 0x5A);
      pattern.render(held, recycled.data());
      pattern.render(index, recycled.data(), held);
      ASSERT_EQ(recycled, expected);
    }
  }
}

}  // namespace
}  // namespace ndi_test
