/*
 * Exercises the image decoders and the PNG encoder by building small pictures in memory and
 * comparing the decoded RGBA pixels or error texts with known values. The helpers supply the
 * input: a gradient frame, a JPEG compressor, a hand-laid BMP, and a CRC and big-endian writer for
 * patching PNG headers. Exact formats are compared for equality and JPEG within a tolerance, while
 * forged headers, noise and truncated data must come back as errors. The tests share no state in
 * memory; the last one works in a directory under the build tree that survives between runs.
 */
#include "tavlin_media/image.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace tavlin_media;
using namespace tavlin_media::image;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Bitwise CRC-32 in the reflected form that PNG chunks use, with the register starting at all ones
// and inverted at the end.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Gives each channel its own pattern, so swapped channels or mixed-up rows and columns show in a
// comparison. Values wrap modulo 256: pixel (12, 6) is {204, 174, 10, 219}, while x = 16 gives red
// 272 - 256 = 16. Alpha stays above zero up to x = 84, so the widths used here contain no fully
// transparent pixel.
Frame gradient(uint32_t w, uint32_t h) {
  Frame f = Frame::make(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = f.row(y) + x * 4;
      p[0] = uint8_t(x * 17);
      p[1] = uint8_t(y * 29);
      p[2] = uint8_t(x ^ y);
      p[3] = uint8_t(255 - x * 3);
    }
  return f;
}

// Alpha is dropped, as JPEG has no such channel. Full chroma resolution (4:4:4) and quality 95
// keep the colour error small enough for a tight tolerance.
std::vector<uint8_t> jpeg_of(const Frame& f) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long len = 0;
  // Pitch 0 means rows are packed at width * 4 bytes. With `out` null the library allocates the
  // buffer, which is why it goes back through tjFree. ASSERT_EQ can't be used here because it
  // needs a function returning void.
  EXPECT_EQ(tjCompress2(tj, f.data.data(), int(f.width), 0, int(f.height), TJPF_RGBA, &out, &len, TJSAMP_444,
                        95, 0),
            0);
  std::vector<uint8_t> v(out, out + len);
  tjFree(out);
  tjDestroy(tj);
  return v;
}

// A 2 x 2 BMP, 24 bits, rows bottom-up padded to 4 bytes.
std::vector<uint8_t> bmp_2x2(int32_t width = 2, int32_t height = 2) {
  // 14 bytes of file header plus 40 of info header, then two rows of 2 * 3 = 6 bytes, each padded
  // to 8. Width and height alter only the header fields; the pixel data stays at 16 bytes, which
  // lets a caller declare a picture far larger than its data.
  std::vector<uint8_t> b(54 + 16, 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  le32(2, uint32_t(b.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, uint32_t(width));
  le32(22, uint32_t(height));
  b[26] = 1;
  b[28] = 24;
  le32(34, 16);
  // Bottom row: blue, green; top row: red, white (BGR order).
  const uint8_t px[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
  std::copy(px, px + 16, b.begin() + 54);
  return b;
}

}  // namespace

TEST(Image, FormatFromExtensionAndSniff) {
  struct Ext {
    const char* path;
    std::optional<Format> want;
  };
  // Matching ignores case and needs a real extension: a bare "png" has no dot and yields nothing.
  const Ext exts[] = {{"a.png", Format::Png},   {"/x/b.JPG", Format::Jpeg}, {"c.jpeg", Format::Jpeg},
                      {"d.WebP", Format::Webp}, {"e.gif", Format::Gif},     {"f.bmp", Format::Bmp},
                      {"g.tga", Format::Tga},   {"h.txt", std::nullopt},    {"png", std::nullopt},
                      {"", std::nullopt}};
  for (const Ext& e : exts) EXPECT_EQ(format_from_extension(e.path), e.want) << e.path;

  struct Sig {
    std::string bytes;
    std::optional<Format> want;
  };
  // RIFF alone isn't enough for WebP, since WAVE uses the same container; the tag after the four
  // size bytes decides. A signature cut short must not match.
  const Sig sigs[] = {{"\x89PNG\r\n\x1a\nrest", Format::Png},
                      {"\xff\xd8\xff\xe0", Format::Jpeg},
                      {"RIFF\1\2\3\4WEBPVP8 ", Format::Webp},
                      {"GIF89a..", Format::Gif},
                      {"BM......", Format::Bmp},
                      {"RIFF\1\2\3\4WAVE", std::nullopt},
                      {"\x89PN", std::nullopt},
                      {"", std::nullopt}};
  for (const Sig& s : sigs) EXPECT_EQ(sniff(bytes_of(s.bytes)), s.want) << s.bytes;
}

TEST(Image, PngRoundTripIsExact) {
  const Frame f = gradient(13, 7);
  auto png = encode_png(f);
  ASSERT_TRUE(png) << png.error().to_string();
  EXPECT_EQ(sniff(*png), Format::Png);
  auto back = decode(*png, Format::Png);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, f);
  auto any = decode_any(*png);
  ASSERT_TRUE(any);
  EXPECT_EQ(*any, f);
  // A frame without pixels can't be encoded and must give an error.
  EXPECT_FALSE(encode_png(Frame::make(0, 3)));
}

TEST(Image, JpegDecodesToOpaqueRgba) {
  const Frame f = Frame::solid(16, 8, {200, 40, 90, 255});
  auto got = decode(jpeg_of(f), Format::Jpeg);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->width, 16u);
  ASSERT_EQ(got->height, 8u);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const Rgba p = got->pixel(x, y);
      // JPEG is lossy, so colours may drift by a few steps, but the alpha filled in by the decoder
      // must be exactly 255.
      EXPECT_NEAR(p[0], 200, 3);
      EXPECT_NEAR(p[1], 40, 3);
      EXPECT_NEAR(p[2], 90, 3);
      EXPECT_EQ(p[3], 255);
    }
}

TEST(Image, LosslessWebpIsExact) {
  const Frame f = gradient(9, 5);
  uint8_t* out = nullptr;
  const size_t len =
      WebPEncodeLosslessRGBA(f.data.data(), int(f.width), int(f.height), int(f.stride()), &out);
  // Must stay ahead of the copy: a length of 0 signals failure, and `out` would then hold no
  // picture.
  ASSERT_GT(len, 0u);
  std::vector<uint8_t> webp(out, out + len);
  WebPFree(out);
  auto got = decode(webp, Format::Webp);
  ASSERT_TRUE(got) << got.error().to_string();
  // Lossless WebP may change the colour of fully transparent pixels only.
  EXPECT_EQ(*got, f);
}

TEST(Image, StbFormats) {
  auto bmp = decode(bmp_2x2(), Format::Bmp);
  ASSERT_TRUE(bmp) << bmp.error().to_string();
  EXPECT_EQ(bmp->pixel(0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(bmp->pixel(1, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(bmp->pixel(0, 1), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(bmp->pixel(1, 1), (Rgba{0, 255, 0, 255}));

  // Uncompressed 32-bit TGA, 1 x 2, origin top-left (descriptor bit 5).
  const std::vector<uint8_t> tga = {0,
                                    0,
                                    2,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    2,
                                    0,
                                    32,
                                    0x28,
                                    /* BGRA */ 10,
                                    20,
                                    30,
                                    40,
                                    50,
                                    60,
                                    70,
                                    80};
  auto t = decode(tga, Format::Tga);
  ASSERT_TRUE(t) << t.error().to_string();
  // Stored order is BGRA, so the bytes 10, 20, 30, 40 come out as {30, 20, 10, 40}.
  EXPECT_EQ(t->pixel(0, 0), (Rgba{30, 20, 10, 40}));
  EXPECT_EQ(t->pixel(0, 1), (Rgba{70, 60, 50, 80}));

  // The classic 1 x 1 transparent GIF.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
      "\x00\x00\x00\x00"
      "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
      43);
  auto g = decode(bytes_of(gif), Format::Gif);
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ(g->width, 1u);
  EXPECT_EQ(g->pixel(0, 0)[3], 0);
}

TEST(Image, PixelCapIsCheckedBeforeDecoding) {
  // Headers that promise huge pictures over almost no data: the cap must
  // answer, not the decoder (which would first try to allocate gigabytes).
  auto png = encode_png(Frame::solid(1, 1, {1, 2, 3, 4}));
  ASSERT_TRUE(png);
  std::vector<uint8_t> big_png = *png;
  put_be32(big_png.data() + 16, 60000);  // IHDR width
  put_be32(big_png.data() + 20, 60000);  // IHDR height
  // The chunk CRC covers the 4-byte type and 13 bytes of IHDR data, 17 bytes from offset 12, and
  // is stored right after them at 29. It has to be recomputed after both size fields change, or a
  // bad checksum could be reported in place of the cap.
  put_be32(big_png.data() + 29, crc32(big_png.data() + 12, 17));

  std::vector<uint8_t> big_jpeg = jpeg_of(Frame::solid(8, 8, {0, 0, 0, 255}));
  // Starts after the two-byte SOI marker; the bound keeps the writes up to i + 8 inside the
  // buffer.
  for (size_t i = 2; i + 8 < big_jpeg.size(); ++i)
    if (big_jpeg[i] == 0xFF && big_jpeg[i + 1] == 0xC0) {  // SOF0: height, width at +5, +7
      big_jpeg[i + 5] = big_jpeg[i + 7] = 0xFF;            // 65280 x 65280, under the format's own limit
      big_jpeg[i + 6] = big_jpeg[i + 8] = 0x00;
      break;
    }
  const auto big_bmp = bmp_2x2(40000, 40000);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Format format;
  };
  const Case cases[] = {
      {"png", big_png, Format::Png}, {"jpeg", big_jpeg, Format::Jpeg}, {"bmp", big_bmp, Format::Bmp}};
  for (const Case& c : cases) {
    auto r = decode(c.bytes, c.format);
    ASSERT_FALSE(r) << c.name;
    // The default cap equals 8192 * 8192. Even the smallest forgery, the BMP at 40000 * 40000 =
    // 1.6 billion pixels, is far above it.
    EXPECT_NE(r.error().to_string().find("over the limit of 67108864 pixels"), std::string::npos)
        << c.name << ": " << r.error().to_string();
  }
  // A smaller cap applies to a picture that is otherwise fine.
  auto small = decode(*encode_png(gradient(10, 10)), Format::Png, 99);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().to_string(), "picture of 10 x 10 pixels is over the limit of 99 pixels");
}

TEST(Image, GarbageAndTruncationAreErrors) {
  auto png = *encode_png(gradient(30, 20));
  std::vector<uint8_t> cut(png.begin(), png.begin() + png.size() / 2);
  const auto jpeg = jpeg_of(gradient(30, 20));
  // Twenty bytes hold little more than the opening markers, so no image data follows.
  std::vector<uint8_t> jpeg_head(jpeg.begin(), jpeg.begin() + 20);
  // A fixed seed gives the same noise on each run, which matters because the bytes must not happen
  // to match a signature.
  std::mt19937 rng(4);
  std::vector<uint8_t> noise(300);
  for (auto& b : noise) b = uint8_t(rng());
  for (Format f : {Format::Png, Format::Jpeg, Format::Webp, Format::Gif, Format::Bmp, Format::Tga}) {
    EXPECT_FALSE(decode({}, f)) << format_name(f);
    EXPECT_FALSE(decode(noise, f)) << format_name(f);
  }
  EXPECT_FALSE(decode(cut, Format::Png));
  EXPECT_FALSE(decode(jpeg_head, Format::Jpeg));
  // The format passed in is binding: valid PNG bytes are refused when JPEG is asked for.
  EXPECT_FALSE(decode(png, Format::Jpeg));
  auto unknown = decode_any(noise);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown picture format");
}

TEST(Image, DecodeFile) {
  const fs::path dir = fs::path(TAVLIN_BINARY_DIR) / "media_frame_tests_images";
  fs::create_directories(dir);
  const Frame f = gradient(5, 4);
  {
    auto png = *encode_png(f);
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before it is read back.
    std::ofstream(dir / "pic.PNG", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(dir / "pic.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  auto ok = decode_file(dir / "pic.PNG");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, f);
  auto missing = decode_file(dir / "none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  // The content is a valid PNG, yet the unknown extension alone makes this fail, so decode_file
  // doesn't fall back to sniffing.
  auto unknown = decode_file(dir / "pic.dat");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown picture format");
  // The .png name gets the directory past the extension check, leaving the file type as the reason
  // for refusal.
  fs::create_directories(dir / "folder.png");
  EXPECT_EQ(decode_file(dir / "folder.png").error().to_string(), "not a regular file");
  // A FIFO nobody writes to: opening it must not wait for a writer.
  fs::remove(dir / "pipe.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(decode_file(dir / "pipe.png").error().to_string(), "not a regular file");
}
