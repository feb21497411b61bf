#pragma once

#include <cstdint>

namespace test_support {

// The bytes that every thread of the test process has asked of the global operator new (its
// unaligned forms) so far: the server tests replace the operator, so that a test can bound what
// handling one message allocates.
std::uint64_t allocated_bytes();

}  // namespace test_support
