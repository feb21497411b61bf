#pragma once

#include <array>
#include <cstdint>

// Output channel i carries input channel map[i]; every entry is 0 to 15.
using ChannelMap = std::array<std::uint8_t, 16>;
