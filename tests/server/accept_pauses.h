#pragma once

// What the listener may write on standard error while every accept fails.

#include <chrono>

namespace test_support {

// The most "accept:" lines in `failing_for`. The pauses between accepts double from 5 ms to 1 s,
// which allows nine failures in their first 1.3 s and one a second after; the rest is room for
// a late reading.
inline int most_failed_accepts(std::chrono::steady_clock::duration failing_for) {
  return 12 + static_cast<int>(std::chrono::ceil<std::chrono::seconds>(failing_for).count());
}

}  // namespace test_support
