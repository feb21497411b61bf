#pragma once

// CRC-32 (the polynomial of Ethernet and zip), fast enough for a 2160p frame per frame period
// on the completion thread.

#include <cstdint>
#include <span>

namespace decklink_sim {

uint32_t crc32(std::span<const uint8_t> bytes);

}  // namespace decklink_sim
