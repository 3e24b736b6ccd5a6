#pragma once
// Private cache folders: created 0700, refused when owned by someone else
// or open to others.
#include <filesystem>

#include "tavlin/error.hpp"

namespace tavlin_3::store {

// Creates every missing component of `dir` with mode 0700 (existing parents
// are left as they are).
tavlin::Result<void> make_private_dirs(const std::filesystem::path& dir);

// make_private_dirs, then checks that `dir` itself is a real folder (not a
// link) owned by this user with no permissions for group or others.
tavlin::Result<void> check_private_dir(const std::filesystem::path& dir);

}  // namespace tavlin_3::store
