#pragma once
// PNG exports: one still of the title fully shown, or the numbered frames of
// its whole animation at 30 frames per second.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include <tavlin/error.hpp>
#include <tavlin_media/frame.hpp>
#include <tavlin_media/template.hpp>

namespace tavlin_5::export_ {

// Creates `folder/<base>`, `folder/<base> 2`, … : the first name that does
// not exist yet, made with mkdir so that two exports never get the same
// folder. The folder itself is created with its parents.
tavlin::Result<std::filesystem::path> make_export_folder(const std::filesystem::path& folder,
                                                         std::string_view base);

// Renders and writes frame_00001.png … into `target` (which exists);
// the number of frames written or the error text. Blocking.
std::variant<uint64_t, std::string> export_sequence(const tavlin_media::Template& t,
                                                    const tavlin_media::FieldValues& values,
                                                    const std::filesystem::path& target, int64_t base_ms);

// Writes the still of the template to `path` (PNG).
tavlin::Result<void> export_still(const tavlin_media::Template& t, const tavlin_media::FieldValues& values,
                                  const std::filesystem::path& path);

// Writes a drawn 1920 x 1080 still; a frame of any other size (a render
// that came back short) is refused and nothing is written.
tavlin::Result<void> write_still(const tavlin_media::Frame& frame, const std::filesystem::path& path);

}  // namespace tavlin_5::export_
