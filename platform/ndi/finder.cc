/*
 * Serves discovery by asking the Network, with this finder's seen marker, for changes and for
 * listings.
 */
#include "platform/ndi/finder.h"

#include <chrono>

namespace ndi_sim {

Finder::Finder(Network& network) : network(network) {}

bool Finder::wait_for_sources(uint32_t timeout_in_ms) {
  return network.wait_for_change(seen, Clock::now() + std::chrono::milliseconds(timeout_in_ms));
}

const NDIlib_source_t* Finder::current_sources(uint32_t& count) {
  // The entries point into these strings, so reassigning them frees the previous call's names.
  listed = network.listing(seen);
  entries.clear();
  for (const Network::Listing& source : listed) {
    entries.push_back({source.name.c_str(), source.url.c_str()});
  }
  count = static_cast<uint32_t>(entries.size());
  return entries.data();
}

}  // namespace ndi_sim
