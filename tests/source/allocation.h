#pragma once

#include <cstddef>
#include <optional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace source_test {

// The exact size asked for a heap block, where the sanitizer's allocator keeps it; elsewhere
// unknown, and the size checks that use it are skipped.
inline std::optional<std::size_t> allocated_size(const void* p) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_allocated_size(p);
#else
  (void)p;
  return std::nullopt;
#endif
}

}  // namespace source_test
