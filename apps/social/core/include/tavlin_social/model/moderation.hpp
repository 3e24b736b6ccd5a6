#pragma once
#include <cstdint>
#include <string_view>

#include "tavlin_social/model/state.hpp"

namespace tavlin_4::model {

// Runs one of the fifteen named moderation operations on the locked state.
// False (and no change at all) for an unknown name; an id that matches no
// comment still counts as applied.
bool apply(State& state, std::string_view op, uint64_t id);

}  // namespace tavlin_4::model
