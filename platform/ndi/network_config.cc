/*
 * Turns the two environment strings into a NetworkConfig. Source entries split on ';' become names
 * with formats, and failure names split on ',' become Failure values. An entry that does not parse
 * is reported on standard error and dropped, while the other entries still apply. Formats are read
 * as digit-only integers and then checked by valid_format, the same range check that add_source
 * applies at runtime.
 */
#include "platform/ndi/network_config.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/split.h"

namespace ndi_sim {
namespace {

constexpr int kMaxSide = 8192;
constexpr int kMaxFramesPerSecond = 1000;

// Digits only: no sign, no blanks.
std::optional<int> parse_positive(std::string_view text) {
  int value = 0;
  // The digit check rejects signs and blanks, which from_chars would not reject on its own (it
  // accepts a leading '-').
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for int fails with result_out_of_range; zero is rejected here, so "0" fails.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// WIDTHxHEIGHT@RATE
std::optional<SourceFormat> parse_format(std::string_view text) {
  const size_t x = text.find('x');
  const size_t at = text.find('@');
  // Both use the first occurrence, and 'x' must come before '@': in "1920x1080@25", x is 4 and at
  // is 9, while "25@1920x1080" is rejected.
  if (x == std::string_view::npos || at == std::string_view::npos || at < x) return std::nullopt;
  const auto width = parse_positive(text.substr(0, x));
  const auto height = parse_positive(text.substr(x + 1, at - x - 1));
  const std::string_view rate = text.substr(at + 1);
  const size_t slash = rate.find('/');
  const auto rate_n = parse_positive(rate.substr(0, slash));
  // Without a slash the denominator is 1, so "25" is 25/1; "30000/1001" gives 30000 over 1001.
  const auto rate_d = slash == std::string_view::npos ? std::optional<int>(1)
                                                      : parse_positive(rate.substr(slash + 1));
  if (!width || !height || !rate_n || !rate_d) return std::nullopt;
  const SourceFormat format{*width, *height, *rate_n, *rate_d};
  if (!valid_format(format)) return std::nullopt;
  return format;
}

std::optional<ConfiguredSource> parse_source(std::string_view entry) {
  // The last '|' is used, so the name may contain bars: "A|B|1280x720@50" is named "A|B". An entry
  // without a bar gets the default format.
  const size_t bar = entry.rfind('|');
  if (bar == std::string_view::npos) return ConfiguredSource{std::string(entry), SourceFormat{}};
  const auto format = parse_format(entry.substr(bar + 1));
  // A bar at position 0 would leave an empty name, as in "|1280x720@50".
  if (bar == 0 || !format) return std::nullopt;
  return ConfiguredSource{std::string(entry.substr(0, bar)), *format};
}

std::optional<Failure> parse_failure(std::string_view name) {
  static constexpr std::pair<std::string_view, Failure> kNames[] = {
      {"initialize", Failure::initialize},
      {"initialize-again", Failure::initialize_again},
      {"find-create", Failure::find_create},
      {"recv-create", Failure::recv_create},
      {"framesync-create", Failure::framesync_create},
  };
  for (const auto& [known, failure] : kNames) {
    // Names must match exactly, case included.
    if (name == known) return failure;
  }
  return std::nullopt;
}

}  // namespace

bool valid_format(const SourceFormat& format) {
  return format.width > 0 && format.width <= kMaxSide && format.height > 0 &&
         format.height <= kMaxSide && format.rate_n > 0 && format.rate_d > 0 &&
         int64_t{format.rate_n} <= int64_t{format.rate_d} * kMaxFramesPerSecond;
}

NetworkConfig NetworkConfig::parse(const char* sources, const char* failures) {
  NetworkConfig config;
  if (sources == nullptr) {
    // An unset variable gives one demo source; a set but empty one yields only empty entries,
    // which are skipped.
    config.sources.push_back({"Demo Pattern", SourceFormat{}});
  } else {
    for (const std::string_view entry : sim_env::split(sources, ';')) {
      if (entry.empty()) continue;
      if (const auto source = parse_source(entry)) {
        config.sources.push_back(*source);
      } else {
        std::cerr << "NDI_SIM_SOURCES: skipping malformed source \"" << entry
                  << "\" (expected NAME or NAME|WIDTHxHEIGHT@RATE)\n";
      }
    }
  }
  if (failures != nullptr) {
    for (const std::string_view name : sim_env::split(failures, ',')) {
      if (name.empty()) continue;
      if (const auto failure = parse_failure(name)) {
        config.failures.insert(*failure);
      } else {
        std::cerr << "NDI_SIM_FAIL: skipping unknown failure \"" << name << "\"\n";
      }
    }
  }
  return config;
}

NetworkConfig NetworkConfig::from_environment() {
  return parse(std::getenv("NDI_SIM_SOURCES"), std::getenv("NDI_SIM_FAIL"));
}

}  // namespace ndi_sim
