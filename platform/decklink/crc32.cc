#include "platform/decklink/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace decklink_sim {

namespace {

// Slicing by sixteen: table k advances the CRC of a byte by k further zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < t.size(); ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  }
  return t;
}

constexpr Tables tables = make_tables();

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t c = 0xFFFFFFFFu;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 16; p += 16, n -= 16) {
    uint32_t w[4];
    std::memcpy(w, p, sizeof w);
    w[0] ^= c;
    c = 0;
    for (int k = 0; k < 4; ++k) {
      const int t = 15 - 4 * k;
      c ^= tables[t][w[k] & 0xFF] ^ tables[t - 1][(w[k] >> 8) & 0xFF] ^
           tables[t - 2][(w[k] >> 16) & 0xFF] ^ tables[t - 3][w[k] >> 24];
    }
  }
  for (; n > 0; ++p, --n) c = tables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace decklink_sim
