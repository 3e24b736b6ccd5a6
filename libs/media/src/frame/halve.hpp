#pragma once
// Exact halving of a picture in both directions, one output row at a time:
// every output pixel is the truncated channel-wise mean of its 2 x 2 block.
// The vector forms give the same bytes as the plain one; halve_row uses the
// widest the processor has, and tests run each form against the plain one.
#include <cstdint>

namespace tavlin_media::detail {

enum class HalvePath { Plain, Sse2, Avx2 };

// Whether this processor (and build) runs `path`.
bool halve_path_available(HalvePath path);

// w pixels of d from 2w pixels of each of rows r0 and r1.
void halve_row(uint8_t* d, const uint8_t* r0, const uint8_t* r1, uint32_t w);
// The same through one chosen form, which must be available.
void halve_row_with(HalvePath path, uint8_t* d, const uint8_t* r0, const uint8_t* r1, uint32_t w);

}  // namespace tavlin_media::detail
