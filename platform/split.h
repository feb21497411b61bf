#pragma once

// The stand-ins read lists from their environment variables: one splitter for both.

#include <string_view>
#include <vector>

namespace sim_env {

// Every field in order, empty ones included; the views point into text.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace sim_env
