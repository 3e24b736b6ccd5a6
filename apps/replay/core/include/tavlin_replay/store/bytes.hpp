#pragma once
// The stored form of one item (a JPEG picture or one tick of 16-bit PCM
// sound): a shared immutable byte block, so storing, reading from memory
// and saving a moment only change reference counts.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tavlin_3::store {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
inline Bytes make_bytes(std::vector<uint8_t> v) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

}  // namespace tavlin_3::store
