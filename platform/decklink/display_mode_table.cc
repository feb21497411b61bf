/*
 * Holds the one static table of known display modes and looks its entries up by exact name. The
 * array's declared count must match its entries: with fewer initializers, the remaining entries
 * would be left zeroed.
 */
#include "platform/decklink/display_mode_table.h"

#include <algorithm>
#include <array>

namespace decklink_sim {

namespace {

// Interlaced modes count whole frames (two fields) per frame duration.
constexpr std::array<DisplayModeInfo, 23> table = {{
    {bmdModeNTSC, "NTSC", 720, 486, 1001, 30000},
    {bmdModePAL, "PAL", 720, 576, 1000, 25000},
    {bmdModeHD720p50, "720p50", 1280, 720, 1000, 50000},
    {bmdModeHD720p5994, "720p59.94", 1280, 720, 1001, 60000},
    {bmdModeHD720p60, "720p60", 1280, 720, 1000, 60000},
    {bmdModeHD1080i50, "1080i50", 1920, 1080, 1000, 25000},
    {bmdModeHD1080i5994, "1080i59.94", 1920, 1080, 1001, 30000},
    {bmdModeHD1080p2398, "1080p23.98", 1920, 1080, 1001, 24000},
    {bmdModeHD1080p24, "1080p24", 1920, 1080, 1000, 24000},
    {bmdModeHD1080p25, "1080p25", 1920, 1080, 1000, 25000},
    {bmdModeHD1080p2997, "1080p29.97", 1920, 1080, 1001, 30000},
    {bmdModeHD1080p30, "1080p30", 1920, 1080, 1000, 30000},
    {bmdModeHD1080p50, "1080p50", 1920, 1080, 1000, 50000},
    {bmdModeHD1080p5994, "1080p59.94", 1920, 1080, 1001, 60000},
    {bmdModeHD1080p6000, "1080p60", 1920, 1080, 1000, 60000},
    {bmdMode4K2160p2398, "2160p23.98", 3840, 2160, 1001, 24000},
    {bmdMode4K2160p24, "2160p24", 3840, 2160, 1000, 24000},
    {bmdMode4K2160p25, "2160p25", 3840, 2160, 1000, 25000},
    {bmdMode4K2160p2997, "2160p29.97", 3840, 2160, 1001, 30000},
    {bmdMode4K2160p30, "2160p30", 3840, 2160, 1000, 30000},
    {bmdMode4K2160p50, "2160p50", 3840, 2160, 1000, 50000},
    {bmdMode4K2160p5994, "2160p59.94", 3840, 2160, 1001, 60000},
    {bmdMode4K2160p60, "2160p60", 3840, 2160, 1000, 60000},
}};

}  // namespace

// A view over the table in its declared order, which is the order all_modes and a default card's
// mode list follow; a mode's rate is time_scale over frame_duration, so 1080i50's 25000/1000 gives
// 25 whole frames, which are its 50 fields.
std::span<const DisplayModeInfo> display_mode_table() { return table; }

const DisplayModeInfo* find_display_mode(std::string_view name) {
  // Compares the whole name, case-sensitively: "1080p60" finds bmdModeHD1080p6000, while "PAL "
  // with its trailing space finds nothing.
  auto it = std::ranges::find(table, name, &DisplayModeInfo::name);
  return it == table.end() ? nullptr : &*it;
}

}  // namespace decklink_sim
