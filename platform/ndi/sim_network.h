#pragma once

// Control of the simulated network behind ndi_lib.h, for tests: which sources are on it and
// which runtime calls fail.

#include <string>

namespace ndi_sim {

struct SourceFormat {
  int width = 1920;
  int height = 1080;
  int rate_n = 25;
  int rate_d = 1;
};

// Appended to the discovery order.
void add_source(const std::string& name, SourceFormat format = {});
// Leaves the network: finders stop listing it and its receivers get no new frames.
void remove_source(const std::string& name);

enum class Failure { initialize, initialize_again, find_create, recv_create, framesync_create };
void set_failure(Failure failure, bool on);

// Back to the configuration read from the environment, with no injected failures.
void reset();

}  // namespace ndi_sim
