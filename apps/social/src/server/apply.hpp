#pragma once
#include <cstdint>
#include <string_view>

#include "model/state.hpp"

namespace server {

// Runs one of the fifteen named moderation operations on the locked state.
// False (and no change at all) for an unknown name; an id that matches no
// comment still counts as applied.
bool apply(model::State& state, std::string_view op, uint64_t id);

}  // namespace server
