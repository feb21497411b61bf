#pragma once

// What the simulated network holds at start: its sources and the runtime calls told to fail,
// from the environment variables NDI_SIM_SOURCES and NDI_SIM_FAIL.

#include <set>
#include <string>
#include <vector>

#include "platform/ndi/sim_network.h"

namespace ndi_sim {

struct ConfiguredSource {
  std::string name;
  SourceFormat format;
  bool operator==(const ConfiguredSource&) const = default;
};

// Frame sizes up to 8192 x 8192 and rates up to 1000 frames per second, any fraction.
bool valid_format(const SourceFormat& format);

struct NetworkConfig {
  std::vector<ConfiguredSource> sources;
  std::set<Failure> failures;

  // sources: entries separated by ';', each NAME or NAME|WIDTHxHEIGHT@RATE, RATE a whole
  // number or a fraction N/D; null gives one demo source. failures: names separated by ','.
  // Empty entries are passed over; malformed ones are reported on standard error and skipped.
  static NetworkConfig parse(const char* sources, const char* failures);
  static NetworkConfig from_environment();
};

}  // namespace ndi_sim
