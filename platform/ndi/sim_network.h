#pragma once

// Control of the simulated network behind ndi_lib.h, for tests: which sources are on it and
// which runtime calls fail.
//
// On its first use the runtime reads two environment variables, once:
// - NDI_SIM_SOURCES: sources separated by ';', in discovery order, each NAME or
//   NAME|WIDTHxHEIGHT@RATE (RATE whole, or a fraction such as 30000/1001; at most 8192 x 8192 and
//   1000 frames per second; default 1920x1080@25). Unset: one source, "Demo Pattern". Empty: no
//   source. Malformed entries are reported on standard error and skipped.
// - NDI_SIM_FAIL: failures to inject, separated by ',': initialize (every NDIlib_initialize
//   fails), initialize-again (every call after the first fails), find-create, recv-create,
//   framesync-create.
//
// Every source sends, in real time from the moment it joins, a P216 test pattern (test_pattern.h)
// and 16 channels of audio at any rate asked for: channel c (0 to 15) carries a 1 kHz square
// wave of amplitude (c + 1) / 32, which is +-(c + 1) * 2^26 as 32-bit integers at reference
// level 0. Each source gets its own URL, "127.0.0.1:" and a port number.

#include <string>

namespace ndi_sim {

struct SourceFormat {
  int width = 1920;
  int height = 1080;
  int rate_n = 25;
  int rate_d = 1;
  bool operator==(const SourceFormat&) const = default;
};

// Appended to the discovery order; a format out of range is reported and not added.
void add_source(const std::string& name, SourceFormat format = {});
// Every source of that name leaves the network: finders stop listing it and its receivers get
// no new frames.
void remove_source(const std::string& name);

enum class Failure { initialize, initialize_again, find_create, recv_create, framesync_create };
void set_failure(Failure failure, bool on);

// Back to the configuration read from the environment: its sources join anew (those on the
// network leave), failures set by set_failure are dropped in favour of NDI_SIM_FAIL's, and
// NDIlib_initialize counts its calls from zero again.
void reset();

}  // namespace ndi_sim
