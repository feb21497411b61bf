#pragma once

// A discovery handle on the simulated network. Each finder is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ndi/ndi_lib.h"
#include "platform/ndi/network.h"

namespace ndi_sim {

class Finder {
 public:
  explicit Finder(Network& network);

  // Returns true as soon as the sources differ from those this finder last saw, at its last call
  // or (at first) an empty list; false at the time-out.
  bool wait_for_sources(uint32_t timeout_in_ms);

  // The sources in discovery order; the array stays valid until the next call of this function
  // on this finder.
  const NDIlib_source_t* current_sources(uint32_t& count);

 private:
  Network& network;
  std::optional<uint64_t> seen;
  std::vector<Network::Listing> listed;
  std::vector<NDIlib_source_t> entries;
};

}  // namespace ndi_sim
