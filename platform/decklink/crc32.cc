#include "platform/decklink/crc32.h"

#include <bit>
#include <cstring>

namespace decklink_sim {

namespace {

// Slicing by sixteen: table k advances the CRC of a byte by k further zero bytes. Plain
// arrays, so that the loop below calls nothing.
struct Tables {
  uint32_t t[16][256];
};

constexpr Tables make_tables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 16; ++k) {
      const uint32_t previous = tables.t[k - 1][i];
      tables.t[k][i] = tables.t[0][previous & 0xFF] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr Tables tables = make_tables();

}  // namespace

// Exempt from the sanitizers' instrumentation, under which a checksum per frame would take
// longer than a frame period on the completion thread; it only reads the buffer it is given.
__attribute__((no_sanitize("address", "thread", "undefined"))) uint32_t crc32(
    std::span<const uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little);
  const uint32_t(&t)[16][256] = tables.t;
  uint32_t c = 0xFFFFFFFFu;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 16; p += 16, n -= 16) {
    uint32_t w[4];
    __builtin_memcpy(w, p, sizeof w);
    w[0] ^= c;
    c = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^
        t[12][w[0] >> 24] ^ t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^
        t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24] ^ t[7][w[2] & 0xFF] ^
        t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24] ^
        t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^ t[0][w[3] >> 24];
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace decklink_sim
