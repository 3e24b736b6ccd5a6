#pragma once
// The QR code of an invite link as a picture: error correction level M,
// 8 px modules and a quiet zone of 32 px (four modules) on every side.
#include <string_view>

#include "tavlin_media/frame.hpp"

namespace call::app {

inline constexpr uint32_t QR_MODULE_PX = 8;
inline constexpr uint32_t QR_QUIET_PX = 32;

// Opaque RGBA, side = modules × 8 + 64; a single white pixel when the text
// cannot be encoded.
tavlin_media::Frame qr_picture(std::string_view text);

}  // namespace call::app
