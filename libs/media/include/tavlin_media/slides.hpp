#pragma once
// Slide decks to pictures: LibreOffice converts a presentation to PDF and
// Poppler's pdftoppm renders each page to a PNG at the output width, once;
// the pictures are kept in a private cache folder (mode 0700, under the
// user's cache folder) so the same deck at the same size starts at once the
// next time.
//
// Cache folder of one deck at one size: "<stem>-<mtime s>-<width>x<height>"
// inside the cache root. It is rendered into a temporary folder beside it and
// renamed into place only when complete, so a folder that exists is whole.
// Outside programs run without a shell, with a time limit, in a process
// group of their own that is killed when the input stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavlin/error.hpp"

namespace tavlin_media::slides {

namespace fs = std::filesystem;

// The names tried for each program, in order, and their time limits.
struct Programs {
  std::vector<std::string> office{"soffice", "libreoffice"};
  std::vector<std::string> pdftoppm{"pdftoppm"};
  std::chrono::seconds office_limit{180};
  std::chrono::seconds pdftoppm_limit{120};
};

// $XDG_CACHE_HOME/tavlin/slides (or ~/.cache/...), created 0700.
tavlin::Result<fs::path> cache_root();

// The name of a deck's cache folder at one size (no I/O beyond reading the
// deck's modification time, 0 when it cannot be read).
std::string cache_name(const fs::path& deck, uint32_t width, uint32_t height);

// The page pictures of the deck at width x height, in page order, never
// empty. `stop`, when given, ends a running conversion (its programs are
// killed) with the error "stopped".
tavlin::Result<std::vector<fs::path>> render_slides(const fs::path& deck, uint32_t width, uint32_t height,
                                                    const std::atomic<bool>* stop = nullptr,
                                                    const Programs& programs = {});

// Entries of `folder` whose name ends in ".png" (a name whose only dot is its
// first character has no extension), sorted by path. Unreadable folders and
// entries give nothing; never fails.
std::vector<fs::path> list_pngs(const fs::path& folder);

// The first of `names` that is found: a name starting with "/" when an entry
// exists there, any other in a folder of PATH (as itself or with ".exe").
std::optional<std::string> tool(const std::vector<std::string>& names);

}  // namespace tavlin_media::slides
