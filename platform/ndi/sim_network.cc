/*
 * Each control call forwards to the process-wide Network, so the first call also builds it from
 * the environment.
 */
#include "platform/ndi/sim_network.h"

#include "platform/ndi/network.h"

namespace ndi_sim {

void add_source(const std::string& name, SourceFormat format) {
  Network::instance().add_source(name, format);
}

void remove_source(const std::string& name) { Network::instance().remove_source(name); }

void set_failure(Failure failure, bool on) { Network::instance().set_failure(failure, on); }

void reset() { Network::instance().reset(); }

}  // namespace ndi_sim
