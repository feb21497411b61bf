#pragma once

// The display modes the virtual cards know: codes, names, sizes and frame rates.

#include <span>
#include <string_view>

#include "platform/decklink/decklink_api.h"

namespace decklink_sim {

struct DisplayModeInfo {
  BMDDisplayMode code;
  std::string_view name;
  long width;
  long height;
  BMDTimeValue frame_duration;
  BMDTimeScale time_scale;
};

std::span<const DisplayModeInfo> display_mode_table();
// Null for a name outside the table.
const DisplayModeInfo* find_display_mode(std::string_view name);

}  // namespace decklink_sim
