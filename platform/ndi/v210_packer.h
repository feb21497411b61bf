#pragma once

// P216 to v210 packing: a portable reference and x86-64 vector versions chosen at run time,
// which produce the same bytes.

#include <cstdint>
#include <span>

#include "platform/ndi/ndi_lib.h"

namespace ndi_sim {

// Packs one row of width pixels: width luma samples and 2 * ceil(width / 2) interleaved Cb, Cr
// samples (little-endian 16-bit, the value in the high bits) into v210_row_bytes(width) bytes.
using V210RowPacker = void (*)(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* out);

struct V210Packer {
  const char* name;
  V210RowPacker pack_row;
};

// The packers this processor can run: the portable one first, the fastest last.
std::span<const V210Packer> v210_packers();

// Bytes of one v210 row: whole groups of 48 pixels in 128 bytes.
int64_t v210_row_bytes(int width);

// The conversion behind NDIlib_util_P216_to_V210, with the given packer.
void convert_p216_to_v210(const V210Packer& packer, const NDIlib_video_frame_v2_t& source,
                          NDIlib_video_frame_v2_t& destination);

}  // namespace ndi_sim
