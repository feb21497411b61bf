#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

// A test name made from a text parameter: gtest takes letters, digits and '_' only, so every
// other character becomes '_'.
inline std::string param_name(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace test_support
