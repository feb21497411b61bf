#include "platform/decklink/crc32.h"

#include <isa-l/crc.h>

namespace decklink_sim {

uint32_t crc32(std::span<const uint8_t> bytes) {
  // The reflected IEEE CRC, whose seed 0 gives zip's value.
  return crc32_gzip_refl(0, bytes.data(), bytes.size());
}

}  // namespace decklink_sim
