#pragma once
// Files embedded into a library at build time (see tavlin_embed in CMake).
#include <span>
#include <string_view>

namespace tavlin {

struct EmbeddedFile {
  std::string_view name;  // path relative to the embedded folder, "/" separated
  std::string_view data;
};

// The file called name, or nullptr.
inline const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const auto& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace tavlin
