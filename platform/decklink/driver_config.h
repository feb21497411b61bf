#pragma once

// The virtual driver's configuration: set by a test through configure(), or read from the
// environment when the driver is first used.

#include <string_view>
#include <vector>

#include "platform/decklink/sim_control.h"

namespace decklink_sim {

// The cards of DECKLINK_SIM_DEVICES: "NAME" (every mode) or "NAME|MODE,MODE,..." (those
// modes; none after a bare "|"), separated by ";". Throws std::invalid_argument for a name
// that is not UTF-8 or a mode outside the table.
std::vector<DeviceSpec> parse_device_list(std::string_view text);

// Throws std::invalid_argument for a mode outside the table.
void check_config(const Config& config);

// The configuration the driver starts with: the one given to configure(), or else the one the
// environment describes. Marks the driver as in use: configure() refuses from then on.
Config take_config();

}  // namespace decklink_sim
