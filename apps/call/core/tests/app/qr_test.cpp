/*
 * Checks the picture that qr_picture makes of a link: its size and border from a few pixels, then
 * its content by letting the external zbarimg tool decode it from a temporary PPM file. The second
 * test covers text too long to encode.
 */
#include "tavlin_call/app/qr.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tavlin_test/shell.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace call::app {
namespace {

// Writes the picture as a binary PPM, which zbarimg reads.
void write_ppm(const tavlin_media::Frame& f, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  // A frame pixel takes four bytes and PPM wants three, so the alpha byte is left out.
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) out.write(reinterpret_cast<const char*>(f.row(y) + x * 4), 3);
}

TEST(QrPicture, SideFollowsTheModulesAndZbarReadsBackTheLink) {
  const std::string link = "https://192.168.1.20:8443/?r=AbCdEfGhIj&s=2&t=0123456789abcdef0123";
  tavlin_media::Frame f = qr_picture(link);
  ASSERT_EQ(f.width, f.height);
  // The white border is 32 pixels on each side and a module is 8 pixels wide, so 21 modules give a
  // side of 21 * 8 + 64 = 232.
  ASSERT_EQ((f.width - 64) % 8, 0u);
  const uint32_t modules = (f.width - 64) / 8;
  EXPECT_GE(modules, 21u);
  // Quiet zone white, the finder pattern's corner black.
  EXPECT_EQ(f.pixel(31, 31), (tavlin_media::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(f.pixel(32, 32), (tavlin_media::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(f.pixel(39, 39), (tavlin_media::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(f.pixel(f.width - 1, f.height - 1), (tavlin_media::Rgba{255, 255, 255, 255}));

  tavlin_test::TempDir dir("call-qr");
  write_ppm(f, dir.path() / "qr.ppm");
  std::string read = tavlin_test::run(
      "zbarimg --quiet --raw " + tavlin_test::shell_quote((dir.path() / "qr.ppm").string()) + " 2>/dev/null");
  // The newline is added by zbarimg after the decoded text.
  EXPECT_EQ(read, link + "\n") << "zbarimg comes with zbar-tools";
}

TEST(QrPicture, TextTooLongForAnyVersionGivesOneWhitePixel) {
  tavlin_media::Frame f = qr_picture(std::string(8000, 'x'));
  EXPECT_EQ(f.width, 1u);
  EXPECT_EQ(f.height, 1u);
  EXPECT_EQ(f.pixel(0, 0), (tavlin_media::Rgba{255, 255, 255, 255}));
}

}  // namespace
}  // namespace call::app
