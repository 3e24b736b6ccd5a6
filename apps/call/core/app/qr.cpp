// Invite links drawn as QR codes.
#include "tavlin_call/app/qr.hpp"

#include <qrcodegen/qrcodegen.hpp>

#include <cstring>
#include <exception>
#include <string>

namespace call::app {

// Turns a text into a square black-on-white picture of its QR code. The library picks the code's
// size to suit the text, and each dark module becomes a solid block of pixels. A text that cannot
// be encoded gives a single white pixel, so the caller gets a frame either way.
tavlin_media::Frame qr_picture(std::string_view text) {
  using qrcodegen::QrCode;
  const tavlin_media::Rgba white{255, 255, 255, 255};
  std::optional<QrCode> code;
  try {
    code = QrCode::encodeText(std::string(text).c_str(), QrCode::Ecc::MEDIUM);
  } catch (const std::exception&) {  // too long for any version
    return tavlin_media::Frame::solid(1, 1, white);
  }
  const auto modules = uint32_t(code->getSize());
  // The quiet border counts on both sides: 21 modules give 21 * QR_MODULE_PX + 2 * QR_QUIET_PX.
  const uint32_t side = modules * QR_MODULE_PX + 2 * QR_QUIET_PX;
  tavlin_media::Frame frame = tavlin_media::Frame::solid(side, side, white);
  static constexpr uint8_t black[4] = {0, 0, 0, 255};
  for (uint32_t y = 0; y < modules; ++y)
    for (uint32_t x = 0; x < modules; ++x) {
      if (!code->getModule(int(x), int(y))) continue;
      for (uint32_t dy = 0; dy < QR_MODULE_PX; ++dy) {
        uint8_t* row =
            frame.row(QR_QUIET_PX + y * QR_MODULE_PX + dy) + size_t(QR_QUIET_PX + x * QR_MODULE_PX) * 4;
        for (uint32_t dx = 0; dx < QR_MODULE_PX; ++dx) std::memcpy(row + dx * 4, black, 4);
      }
    }
  return frame;
}

}  // namespace call::app
