#pragma once

// CRC-32 (the polynomial of Ethernet and zip), by ISA-L's carry-less multiply: well under a
// frame copy's time for a 2160p frame.

#include <cstdint>
#include <span>

namespace decklink_sim {

uint32_t crc32(std::span<const uint8_t> bytes);

}  // namespace decklink_sim
