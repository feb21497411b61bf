/*
 * Builds the driver's configuration either from what a test passed to configure or, failing that,
 * from environment variables, and hands it over through take_config. One mutex guards the slot
 * behind both calls, and once take_config has run, configure throws. Card names are converted from
 * UTF-8 to UTF-16 with malformed text rejected, and every mode name is checked against the display
 * mode table.
 */
#include "platform/decklink/driver_config.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/decklink/display_mode_table.h"
#include "platform/decklink/process_stop.h"
#include "platform/split.h"

namespace decklink_sim {

namespace {

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  auto fail = [&] {
    throw std::invalid_argument("card name is not UTF-8: \"" + std::string(text) + "\"");
  };
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Lead bytes C0 and C1 would only begin overlong forms, and F5 upward would pass U+10FFFF, so
    // they count as invalid, as do stray continuation bytes.
    const int extra = lead < 0x80                   ? 0
                      : lead >= 0xC2 && lead < 0xE0 ? 1
                      : lead >= 0xE0 && lead < 0xF0 ? 2
                      : lead >= 0xF0 && lead < 0xF5 ? 3
                                                    : -1;
    // At least extra bytes must follow the lead: at the last byte of text with extra 1, size − i
    // is 1 and the check fails.
    if (extra < 0 || text.size() - i <= size_t(extra)) fail();
    // The lead keeps 0x3F >> extra of its bits: é is C3 A9, 0xC3 & 0x1F is 0x03, and 0x03 << 6 |
    // 0x29 gives U+00E9.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) fail();
      c = c << 6 | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, such as E0 80 80 decoding to 0, which is below 0x800, as well as
    // code points past U+10FFFF and surrogates.
    if (c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) fail();
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after subtracting 0x10000; its top ten bits, 0x3D, give 0xD83D and
      // its low ten, 0x200, give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return out;
}

std::vector<std::string> all_modes() {
  std::vector<std::string> names;
  for (const DisplayModeInfo& mode : display_mode_table()) names.emplace_back(mode.name);
  return names;
}

Config config_from_environment() {
  Config config;
  const char* driver = std::getenv("DECKLINK_SIM_DRIVER");
  // Only the exact value "absent" removes the driver; an unset variable or any other value leaves
  // it present.
  config.driver_present = !(driver && std::string_view(driver) == "absent");
  const char* devices = std::getenv("DECKLINK_SIM_DEVICES");
  config.devices = devices ? parse_device_list(devices)
                           : std::vector<DeviceSpec>{{u"DeckLink Virtual", all_modes()}};
  if (const char* capture = std::getenv("DECKLINK_SIM_CAPTURE")) config.capture_dir = capture;
  return config;
}

struct ConfigSlot {
  std::mutex mutex;
  std::optional<Config> configured;
  bool taken = false;
};

ConfigSlot& config_slot() {
  static ConfigSlot& slot = *new ConfigSlot;
  return slot;
}

}  // namespace

// Entries are split on ';', each a UTF-8 name optionally followed by '|' and comma-separated
// modes: "A|1080p25,720p50;B" gives card A two modes and card B all of them.
std::vector<DeviceSpec> parse_device_list(std::string_view text) {
  std::vector<DeviceSpec> devices;
  if (text.empty()) return devices;
  for (const std::string_view entry : sim_env::split(text, ';')) {
    if (entry.empty()) continue;
    const size_t bar = entry.find('|');
    DeviceSpec device{utf16_from_utf8(entry.substr(0, bar)), {}};
    if (bar == std::string_view::npos) {
      device.modes = all_modes();
    } else if (bar + 1 < entry.size()) {
      const std::vector<std::string_view> modes = sim_env::split(entry.substr(bar + 1), ',');
      device.modes.assign(modes.begin(), modes.end());
    }
    devices.push_back(std::move(device));
  }
  // Throws std::invalid_argument for an unknown mode name, as utf16_from_utf8 does for a malformed
  // name.
  check_config({true, devices, {}});
  return devices;
}

void check_config(const Config& config) {
  for (const DeviceSpec& device : config.devices) {
    for (const std::string& mode : device.modes) {
      if (!find_display_mode(mode)) {
        throw std::invalid_argument("unknown display mode \"" + mode + "\"");
      }
    }
  }
}

Config take_config() {
  ConfigSlot& slot = config_slot();
  std::lock_guard lock(slot.mutex);
  // Set on the environment path too, so a later configure is refused either way.
  slot.taken = true;
  if (slot.configured) return *slot.configured;
  try {
    return config_from_environment();
  } catch (const std::invalid_argument& e) {
    // A misconfigured test run must not pass as a run without cards.
    stop_process(std::string("DECKLINK_SIM_DEVICES: ") + e.what());
  }
}

void configure(const Config& config) {
  ConfigSlot& slot = config_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.taken) throw std::logic_error("the DeckLink driver is already in use");
  check_config(config);
  // Stored only after the check passes; until the driver takes it, a later configure replaces it.
  slot.configured = config;
}

std::vector<std::string> all_mode_names() { return all_modes(); }

}  // namespace decklink_sim
