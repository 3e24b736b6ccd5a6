#pragma once
// Paths in the update step: what a file dialog's answer becomes, and how a
// path reads in a notice.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tavlin/utf8.hpp>

#include "tavlin_titles/app/message.hpp"

namespace tavlin_5 {

// The message for the first picked path, or for none when the dialog was
// cancelled: make(message::Path) -> Message.
Message first_path(std::vector<fs::path> paths, auto make) {
  message::Path p;
  if (!paths.empty()) p = std::move(paths.front());
  return make(std::move(p));
}

// A path as the operator reads it (lossy UTF-8).
inline std::string display(const fs::path& p) { return tavlin::utf8::lossy(p.native()); }

// Templates, their files and the live link's JSON hold picture paths as
// UTF-8 text, so a chosen picture whose path is not valid UTF-8 is refused
// then, with this notice, instead of failing each Save and each live
// request later.
inline std::optional<std::string> picture_path_refusal(const fs::path& p) {
  if (tavlin::utf8::valid(p.native())) return std::nullopt;
  return "This picture cannot be used: its path is not valid UTF-8 (" + display(p) + ")";
}

}  // namespace tavlin_5
