/*
 * Joins an error's chain in stored order; an empty chain gives "".
 */
#include "tavlin/error.hpp"

namespace tavlin {

std::string Error::to_string() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace tavlin
