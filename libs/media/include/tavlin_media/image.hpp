#pragma once
// Still-picture decoding to RGBA frames and PNG encoding.
// PNG: libspng; JPEG: TurboJPEG; WebP: libwebp; GIF (first frame), BMP and
// TGA: stb_image. Every decoder reads the header first and refuses pictures
// over the pixel cap before allocating anything for the pixels.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"

namespace tavlin_media::image {

enum class Format { Png, Jpeg, Webp, Gif, Bmp, Tga };

// 64 Mpx: larger than any camera or screenshot the suite meets, small
// enough that a hostile header cannot make us allocate gigabytes.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// From the file name's extension, case-insensitive: png, jpg/jpeg, webp,
// gif, bmp, tga. Nothing for any other (or no) extension.
std::optional<Format> format_from_extension(const std::filesystem::path& path);
// From the first bytes (PNG, JPEG, WebP, GIF, BMP signatures; TGA has none).
std::optional<Format> sniff(std::span<const uint8_t> bytes);
std::string_view format_name(Format format);

// Decodes bytes of the given format to an 8-bit straight-alpha RGBA frame.
tavlin::Result<Frame> decode(std::span<const uint8_t> bytes, Format format, uint64_t max_pixels = kMaxPixels);
// Decodes bytes whose format is recognised from the content.
tavlin::Result<Frame> decode_any(std::span<const uint8_t> bytes, uint64_t max_pixels = kMaxPixels);
// Reads and decodes a file, choosing the decoder by its extension. Errors do
// not include the path; callers add it as context when they show it.
tavlin::Result<Frame> decode_file(const std::filesystem::path& path, uint64_t max_pixels = kMaxPixels);

// PNG bytes (8-bit RGBA) of a frame. Fails for an empty frame.
tavlin::Result<std::vector<uint8_t>> encode_png(const Frame& frame);

}  // namespace tavlin_media::image
