#pragma once
// Pieces of the playlist loop that tests check on their own.
#include <cstdint>
#include <filesystem>

namespace tavlin_media::input::playlist {

// Whether an item is shown as a still picture: its extension (after the last
// dot of the file name; a name whose only dot is its first character has
// none) is png, jpg, jpeg, bmp, gif or webp in any ASCII case.
bool is_picture_item(const std::filesystem::path& item);

// The item shown at position p of a list of `count` items (count > 0):
// p modulo count as a non-negative remainder.
size_t item_at(int64_t p, size_t count);

}  // namespace tavlin_media::input::playlist
