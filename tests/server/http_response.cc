/*
 * Looks up header fields of an HttpResponse by name, ignoring letter case. field returns the first
 * match's value, or an empty string when none matches, and count counts the matches.
 */
#include "tests/server/http_response.h"

#include <algorithm>
#include <cctype>

namespace test_support {

namespace {

// Names of different lengths never match. Each character is converted through unsigned char before
// tolower.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::string HttpResponse::field(std::string_view name) const {
  const auto it =
      std::ranges::find_if(fields, [&](const auto& f) { return same_name(f.first, name); });
  return it == fields.end() ? std::string() : it->second;
}

std::size_t HttpResponse::count(std::string_view name) const {
  return std::ranges::count_if(fields, [&](const auto& f) { return same_name(f.first, name); });
}

}  // namespace test_support
