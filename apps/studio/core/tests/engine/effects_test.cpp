#include "tavlin_studio/engine/effects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "../fakes.hpp"
#include "tavlin/files.hpp"
#include "tavlin_studio/engine/effects/kernels.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1::engine {
namespace {

using namespace std::chrono_literals;
using tavlin_media::Frame;
using testing::Rig;
namespace fx = effects;

Frame noise(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f = Frame::make(w, h);
  std::mt19937 rng(seed);
  for (auto& b : f.data) b = uint8_t(rng());
  return f;
}

// ---- view ----------------------------------------------------------------------

TEST(ViewStage, ZoomPanAndCropAgainstThePlainSampling) {
  const uint32_t W = 64, H = 48;
  const Frame src = noise(W, H, 1);
  struct Case {
    fx::View v;
    std::function<std::optional<std::pair<uint32_t, uint32_t>>(uint32_t, uint32_t)> expect;  // dst -> src
  };
  const std::vector<Case> table = {
      // zoom 2 centred: the centre half fills the frame.
      {{2, 0.5f, 0.5f, {0, 0, 0, 0}},
       [](uint32_t x, uint32_t y) { return std::make_optional(std::make_pair(16 + x / 2, 12 + y / 2)); }},
      // zoom 2 at the corner: the window sticks to the top-left.
      {{2, 0, 0, {0, 0, 0, 0}},
       [](uint32_t x, uint32_t y) { return std::make_optional(std::make_pair(x / 2, y / 2)); }},
      // crop left a quarter: the left quarter is transparent, the rest unmoved.
      {{1, 0.5f, 0.5f, {0.25f, 0, 0, 0}},
       [](uint32_t x, uint32_t y) {
         return x < 16 ? std::nullopt : std::make_optional(std::make_pair(x, y));
       }},
      // zoom below 1 acts as 1: an identical copy.
      {{0.5f, 0.5f, 0.5f, {0, 0, 0, 0}},
       [](uint32_t x, uint32_t y) { return std::make_optional(std::make_pair(x, y)); }},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    Frame dst = Frame::make(W, H);
    fx::view(src.data, dst.data, W, H, table[i].v);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        auto from = table[i].expect(x, y);
        const auto want = from ? src.pixel(from->first, from->second) : tavlin_media::Rgba{0, 0, 0, 0};
        ASSERT_EQ(dst.pixel(x, y), want) << "case " << i << " at " << x << "," << y;
      }
  }
  EXPECT_TRUE(fx::view_applies({0.5f, 0.5f, 0.5f, {0, 0, 0, 0}}));
  EXPECT_FALSE(fx::view_applies({}));
  // A crop of 0.7 acts as 0.49.
  Frame a = Frame::make(W, H), b = Frame::make(W, H);
  fx::view(src.data, a.data, W, H, {1, 0.5f, 0.5f, {0.7f, 0, 0, 0}});
  fx::view(src.data, b.data, W, H, {1, 0.5f, 0.5f, {0.49f, 0, 0, 0}});
  EXPECT_EQ(a, b);
}

// ---- colour and LUT ------------------------------------------------------------------

TEST(ColorStage, MatchesThePlainFormula) {
  const uint32_t W = 16, H = 16;
  Frame f = noise(W, H, 2);
  const Frame src = f;
  fx::ColorCorrection cc{true, 0.05f, 1.2f, 0.8f, 1.5f, {1.1f, 1.0f, 0.9f}};
  fx::color(f.data, W, H, cc, nullptr);
  for (size_t i = 0; i < src.data.size(); i += 4) {
    float c[3] = {src.data[i] / 255.0f * 1.1f, src.data[i + 1] / 255.0f, src.data[i + 2] / 255.0f * 0.9f};
    const float L = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    for (int k = 0; k < 3; ++k) {
      float v = std::clamp(((c[k] - L) * 0.8f + L - 0.5f) * 1.2f + 0.5f + 0.05f, 0.0f, 1.0f);
      v = std::pow(v, 1 / 1.5f);
      ASSERT_NEAR(f.data[i + k], std::floor(v * 255 + 0.5f), 1) << i;
    }
    ASSERT_EQ(f.data[i + 3], src.data[i + 3]);
  }
}

TEST(Lut, ParseTable) {
  auto id = tavlin::files::read_file(TAVLIN_SOURCE_DIR "/apps/studio/core/tests/luts/identity2.cube");
  ASSERT_TRUE(id);
  auto lut = fx::Lut::parse(*id);
  ASSERT_TRUE(lut) << to_string(lut.error());
  EXPECT_EQ(lut->size, 2u);
  EXPECT_EQ(lut->table[1], (std::array<float, 3>{1, 0, 0}));  // red fastest

  struct Row {
    std::string text;
    std::optional<size_t> entries;  // none: refused
  };
  const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  const std::vector<Row> table = {
      {"LUT_3D_SIZE 2\n" + eight, 8},
      {"LUT_3D_SIZE 2\r\n" + eight, 8},
      {"LUT_3D_SIZE +2\n" + eight, 8},
      {"LUT_3D_SIZE 2\n0 0\n0 0 0 0\n" + eight, 8},  // two and four numbers: ignored
      {"LUT_3D_SIZE 2\n0 x 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", 8},  // a word among three
      {"LUT_3D_SIZE 2\n" + eight.substr(0, eight.size() - 6), std::nullopt},             // seven entries
      {"LUT_3D_SIZE 1\n0 0 0\n", std::nullopt},
      {eight, std::nullopt},  // no size
      {"LUT_3D_SIZE\n" + eight, std::nullopt},
      {"LUT_3D_SIZE two\n" + eight, std::nullopt},
      {"LUT_3D_SIZE 257\n", std::nullopt},
  };
  for (const auto& row : table) {
    auto r = fx::Lut::parse(row.text);
    if (row.entries) {
      ASSERT_TRUE(r) << row.text << to_string(r.error());
      EXPECT_EQ(r->table.size(), *row.entries);
    } else {
      EXPECT_FALSE(r) << row.text;
    }
  }
  EXPECT_EQ(to_string(fx::Lut::parse("LUT_3D_SIZE 2\n0 0 0\n").error()), "not a 3D .cube LUT");
}

TEST(ColorStage, IdentityLutKeepsColoursAndInvertInverts) {
  const uint32_t W = 8, H = 8;
  const Frame src = noise(W, H, 3);
  auto id = fx::Lut::parse(
      *tavlin::files::read_file(TAVLIN_SOURCE_DIR "/apps/studio/core/tests/luts/identity2.cube"));
  auto inv = fx::Lut::parse(
      *tavlin::files::read_file(TAVLIN_SOURCE_DIR "/apps/studio/core/tests/luts/invert2.cube"));
  ASSERT_TRUE(id && inv);
  Frame a = src, b = src;
  fx::color(a.data, W, H, {}, &*id);
  fx::color(b.data, W, H, {}, &*inv);
  for (size_t i = 0; i < src.data.size(); ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(a.data[i], src.data[i]);
      continue;
    }
    ASSERT_NEAR(a.data[i], src.data[i], 1);
    ASSERT_NEAR(b.data[i], 255 - src.data[i], 1);
  }
}

// The colour pass against a per-pixel model written out in the same float
// steps: the row kernels (vectorised or not) must give these exact bytes.
fx::Lut random_lut(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.2f, 1.2f);
  fx::Lut lut{n, {}};
  lut.table.resize(size_t(n) * n * n);
  for (auto& e : lut.table) e = {d(rng), d(rng), d(rng)};
  return lut;
}

std::array<uint8_t, 3> color_model(const uint8_t* p, const fx::ColorCorrection& cc, const fx::Lut* lut) {
  float c[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  if (cc.enabled) {
    for (int k = 0; k < 3; ++k) c[k] *= cc.gain[k];
    const float L = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    const float inv_gamma = 1.0f / std::max(cc.gamma, 0.05f);
    for (auto& v : c) {
      v = clamp01(((v - L) * cc.saturation + L - 0.5f) * cc.contrast + 0.5f + cc.brightness);
      if (inv_gamma != 1.0f) v = std::pow(v, inv_gamma);
    }
  }
  if (lut) {
    const uint32_t N = lut->size;
    float t[3];
    size_t i[3];
    for (int k = 0; k < 3; ++k) {
      const float q = clamp01(c[k]) * float(N - 1);
      i[k] = std::min<size_t>(size_t(q), N - 2);
      t[k] = q - float(i[k]);
    }
    float o[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k) {
      const int dr = k & 1, dg = (k >> 1) & 1, db = k >> 2;
      const float w = (dr ? t[0] : 1 - t[0]) * (dg ? t[1] : 1 - t[1]) * (db ? t[2] : 1 - t[2]);
      const auto& e = lut->table[(i[0] + dr) + (i[1] + dg) * N + (i[2] + db) * size_t(N) * N];
      for (int ch = 0; ch < 3; ++ch) o[ch] += w * e[ch];
    }
    std::copy(o, o + 3, c);
  }
  std::array<uint8_t, 3> out;
  for (int k = 0; k < 3; ++k) out[k] = uint8_t(clamp01(c[k]) * 255.0f + 0.5f);
  return out;
}

TEST(ColorStage, KernelsGiveTheModelsExactBytes) {
  // Padded tables take the one-load-a-corner kernel, bare ones the gathers.
  const fx::Lut lut5 = random_lut(5, 11), lut2 = random_lut(2, 13);
  fx::Lut lut17 = random_lut(17, 12), lut17_bare = lut17;
  lut17.pad();
  fx::Lut lut5p = lut5, lut2p = lut2;
  lut5p.pad();
  lut2p.pad();
  ASSERT_EQ(lut17.padded.size(), lut17.table.size());
  struct Case {
    uint32_t w, h;
    fx::ColorCorrection cc;
    const fx::Lut* lut;
  };
  const fx::ColorCorrection sat{true, 0.0f, 1.0f, 1.2f, 1.0f, {1.0f, 1.0f, 1.0f}};
  const fx::ColorCorrection all{true, -0.05f, 1.3f, 0.7f, 2.2f, {1.2f, 0.9f, 1.05f}};
  const Case cases[] = {
      {203, 7, {}, &lut17},   {37, 5, sat, &lut17}, {8, 3, all, &lut5},        {3, 2, sat, &lut2},
      {129, 4, all, nullptr}, {64, 40, sat, &lut5}, {203, 7, {}, &lut17_bare}, {37, 5, sat, &lut17_bare},
      {61, 9, all, &lut5p},   {19, 4, sat, &lut2p},
  };
  uint32_t seed = 20;
  for (const Case& c : cases) {
    Frame f = noise(c.w, c.h, seed++);
    // Exact grey, black and white pixels hit the table's cell edges.
    for (uint32_t x = 0; x < std::min<uint32_t>(c.w, 3); ++x)
      std::memset(f.row(0) + 4 * x, x * 127 + x / 2, 3);
    const Frame src = f;
    fx::color(f.data, c.w, c.h, c.cc, c.lut);
    // Out of place into a frame holding other bytes: the same result, alpha too.
    std::vector<uint8_t> into(src.data.size(), 0x5A);
    fx::color_into(src.data, into, c.w, c.h, c.cc, c.lut);
    ASSERT_EQ(into, f.data) << c.w;
    for (size_t i = 0; i < src.data.size(); i += 4) {
      const auto want = color_model(&src.data[i], c.cc, c.lut);
      ASSERT_EQ(f.data[i], want[0]) << c.w << " at " << i;
      ASSERT_EQ(f.data[i + 1], want[1]) << c.w << " at " << i;
      ASSERT_EQ(f.data[i + 2], want[2]) << c.w << " at " << i;
      ASSERT_EQ(f.data[i + 3], src.data[i + 3]);
    }
  }
}

// ---- blur ---------------------------------------------------------------------------

TEST(BoxPass, MatchesANaiveWindowAverage) {
  const uint32_t W = 37, H = 23;
  const Frame src = noise(W, H, 4);
  for (bool horizontal : {true, false})
    for (uint32_t r : {1u, 3u, 40u}) {
      Frame f = src;
      std::vector<uint8_t> scratch;
      fx::box_pass(f.data, W, H, r, horizontal, scratch);
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
          for (int c = 0; c < 4; ++c) {
            uint32_t sum = 0;
            for (int64_t k = -int64_t(r); k <= int64_t(r); ++k) {
              const int64_t n = horizontal ? W : H;
              const int64_t at = std::clamp<int64_t>((horizontal ? x : y) + k, 0, n - 1);
              sum += horizontal ? src.pixel(uint32_t(at), y)[c] : src.pixel(x, uint32_t(at))[c];
            }
            ASSERT_EQ(f.pixel(x, y)[c], sum / (2 * r + 1)) << horizontal << " r" << r << " " << x << "," << y;
          }
    }
}

// Random pictures of several shapes (widths not a multiple of 8, rows not a
// multiple of the row blocks, rows wider than a column chunk) and radii on
// both sides of the 16-bit sums' limit, against the plain window average.
// Half the bytes are 255 so window sums come near their largest value,
// where an inexact division would first show.
TEST(BoxPass, IntoMatchesThePlainAverageOnRandomPictures) {
  struct Case {
    uint32_t w, h;
  };
  const Case shapes[] = {{1, 1}, {7, 3}, {8, 8}, {67, 9}, {70, 41}, {9, 300}};
  const uint32_t radii[] = {1, 2, 4, 7, 31, 64, 127, 128, 129, 300};
  std::mt19937 rng(77);
  for (const Case& c : shapes) {
    Frame src = noise(c.w, c.h, c.w * 31 + c.h);
    for (auto& b : src.data)
      if (rng() & 1) b = 255;
    for (uint32_t r : radii)
      for (bool horizontal : {true, false}) {
        std::vector<uint8_t> out(src.data.size(), 0xAB);
        fx::box_pass_into(src.data, out, c.w, c.h, r, horizontal);
        const int64_t n = horizontal ? c.w : c.h;
        for (uint32_t y = 0; y < c.h; ++y)
          for (uint32_t x = 0; x < c.w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
              uint32_t sum = 0;
              for (int64_t k = -int64_t(r); k <= int64_t(r); ++k) {
                const uint32_t at = uint32_t(std::clamp<int64_t>((horizontal ? x : y) + k, 0, n - 1));
                sum += horizontal ? src.pixel(at, y)[ch] : src.pixel(x, at)[ch];
              }
              ASSERT_EQ(out[(size_t(y) * c.w + x) * 4 + ch], sum / (2 * r + 1))
                  << c.w << "x" << c.h << " r" << r << " h" << horizontal << " at " << x << "," << y;
            }
      }
  }
}

// The blur in bands (widths a multiple of 8, radii with 16-bit sums) and
// the pass-by-pass fallback both equal six plain passes; band edges fall
// inside the taller pictures, and 1-row and 300-row pictures clamp at both
// ends of a band.
TEST(BoxPass, BlurIsThreePairsOfPasses) {
  struct Case {
    uint32_t w, h;
  };
  const Case shapes[] = {{75, 41}, {64, 41}, {16, 300}, {8, 1}, {200, 130}};
  for (const Case& c : shapes) {
    const Frame src = noise(c.w, c.h, c.w + c.h);
    for (uint32_t r : {1u, 4u, 5u, 13u, 200u}) {
      Frame a = src, b = src;
      std::vector<uint8_t> out(src.data.size()), scratch;
      fx::blur(a.data, out, c.w, c.h, r);
      for (int i = 0; i < 3; ++i) {
        fx::box_pass(b.data, c.w, c.h, r, true, scratch);
        fx::box_pass(b.data, c.w, c.h, r, false, scratch);
      }
      ASSERT_EQ(out, b.data) << c.w << "x" << c.h << " r" << r;
      // Keyed on the way out: the same as keying the blurred picture after.
      fx::ChromaKey key;
      key.enabled = true;
      key.color = {out[0], out[1], out[2]};  // a colour the picture has, so some pixels clear
      Frame keyed_src = src;
      std::vector<uint8_t> keyed(src.data.size());
      fx::blur(keyed_src.data, keyed, c.w, c.h, r, &key);
      fx::chroma(b.data, c.w, c.h, key);
      ASSERT_EQ(keyed, b.data) << "keyed " << c.w << "x" << c.h << " r" << r;
    }
  }
}

// Colour riding on the blur's first pass gives the bytes of the colour
// stage followed by the blur and the key, and leaves the source alone.
TEST(BoxPass, ColourRidesOnTheBlur) {
  fx::Lut lut = random_lut(9, 21);
  lut.pad();
  const fx::ColorCorrection all{true, -0.05f, 1.3f, 0.7f, 2.2f, {1.2f, 0.9f, 1.05f}};
  struct Look {
    fx::ColorCorrection cc;
    const fx::Lut* lut;
  };
  const Look looks[] = {{all, &lut}, {all, nullptr}, {{}, &lut}};
  struct Case {
    uint32_t w, h;
  };
  const Case shapes[] = {{75, 41}, {64, 41}, {16, 300}, {8, 1}, {200, 130}, {1920, 9}};
  const fx::ChromaKey key{true};
  for (const Case& c : shapes) {
    const Frame src = noise(c.w, c.h, c.w * 3 + c.h);
    for (const Look& look : looks)
      for (uint32_t r : {1u, 4u, 13u, 200u})
        for (const fx::ChromaKey* k : {static_cast<const fx::ChromaKey*>(nullptr), &key}) {
          std::vector<uint8_t> coloured(src.data.size()), want(src.data.size());
          fx::color_into(src.data, coloured, c.w, c.h, look.cc, look.lut);
          fx::blur(coloured, want, c.w, c.h, r, k);
          std::vector<uint8_t> scratch(src.data.size(), 7), got(src.data.size(), 9);
          Frame kept = src;
          fx::color_blur(kept.data, scratch, got, c.w, c.h, look.cc, look.lut, r, k);
          ASSERT_EQ(got, want) << c.w << "x" << c.h << " r" << r << " key " << (k != nullptr);
          ASSERT_EQ(kept.data, src.data);
        }
  }
}

TEST(BoxPass, RadiusTable) {
  EXPECT_FALSE(fx::blur_applies(0.4f));
  EXPECT_EQ(fx::blur_radius(1.0f, 720), 1u);
  EXPECT_EQ(fx::blur_radius(10.0f, 1080), 10u);
  EXPECT_EQ(fx::blur_radius(0.6f, 100), 1u);
  EXPECT_EQ(fx::blur_radius(1e30f, 1080), fx::kMaxBlurRadius);
}

// ---- chroma --------------------------------------------------------------------------

TEST(ChromaStage, KeyColourGoesClearAndSpillIsReduced) {
  Frame f = Frame::make(3, 1);
  const tavlin_media::Rgba key{0, 177, 64, 255}, far{200, 220, 40, 255}, blue{10, 20, 240, 255};
  std::memcpy(f.row(0), key.data(), 4);
  std::memcpy(f.row(0) + 4, far.data(), 4);
  std::memcpy(f.row(0) + 8, blue.data(), 4);
  fx::chroma(f.data, 3, 1, fx::ChromaKey{true});
  EXPECT_EQ(f.pixel(0, 0), (tavlin_media::Rgba{0, 177, 64, 0}));
  // Far from the key: alpha kept, green pulled towards the mean of red and blue.
  const float g = 220 / 255.0f, o = (200 / 255.0f + 40 / 255.0f) / 2;
  EXPECT_EQ(f.pixel(1, 0)[3], 255);
  EXPECT_EQ(f.pixel(1, 0)[1], uint8_t(std::floor((g - 0.6f * (g - o) * 0.5f) * 255)));
  EXPECT_EQ(f.pixel(1, 0)[0], 200);
  EXPECT_EQ(f.pixel(2, 0), blue);  // green not above the mean: bytes unchanged
  Frame g0 = Frame::make(1, 1);
  std::memcpy(g0.row(0), far.data(), 4);
  fx::chroma(g0.data, 1, 1, fx::ChromaKey{true, {0, 177, 64}, 0.32f, 0.12f, 0.0f});
  EXPECT_EQ(g0.pixel(0, 0), far);  // spill 0 changes alpha only
}

// The chroma pass against the per-pixel steps written out plainly, on noise
// (most pixels far from the key) and on pixels near the key.
TEST(ChromaStage, KernelsGiveTheModelsExactBytes) {
  const fx::ChromaKey keys[] = {
      fx::ChromaKey{true},
      {true, {0, 177, 64}, 0.1f, 0.5f, 1.7f},
      {true, {20, 40, 220}, 0.3f, 0.2f, 0.6f},  // blue key: blue is the spill channel
      {true, {0, 177, 64}, 0.32f, 0.12f, 0.0f},
      {true, {128, 128, 128}, 0.0f, 0.0f, 0.9f},
  };
  std::mt19937 rng(40);
  for (const auto& key : keys) {
    const uint32_t W = 67, H = 9;
    Frame f = noise(W, H, uint32_t(rng()));
    for (uint32_t y = 0; y < H; y += 2)  // rows close to the key colour
      for (uint32_t x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          f.row(y)[4 * x + c] = uint8_t(std::clamp<int>(key.color[c] + int(rng() % 41) - 20, 0, 255));
    const Frame src = f;
    fx::chroma(f.data, W, H, key);
    const float kr = key.color[0] / 255.0f, kg = key.color[1] / 255.0f, kb = key.color[2] / 255.0f;
    const float cbk = -0.1146f * kr - 0.3854f * kg + 0.5f * kb, crk = 0.5f * kr - 0.4542f * kg - 0.0458f * kb;
    const float thr = std::clamp(key.similarity, 0.0f, 1.0f) * 0.4f;
    const float soft = std::clamp(key.smoothness, 0.001f, 1.0f) * 0.3f;
    const int ch = kg >= kb ? 1 : 2, other = ch == 1 ? 2 : 1;
    size_t cleared = 0, spilled = 0;
    for (size_t i = 0; i < src.data.size(); i += 4) {
      const uint8_t* p = &src.data[i];
      float c[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
      const float cb = -0.1146f * c[0] - 0.3854f * c[1] + 0.5f * c[2];
      const float cr = 0.5f * c[0] - 0.4542f * c[1] - 0.0458f * c[2];
      const float d = std::sqrt((cb - cbk) * (cb - cbk) + (cr - crk) * (cr - crk));
      const float k = std::clamp((d - thr) / soft, 0.0f, 1.0f);
      uint8_t want[4] = {p[0], p[1], p[2], uint8_t(std::clamp(float(p[3]) * k, 0.0f, 255.0f))};
      cleared += want[3] == 0;
      if (k > 0 && key.spill > 0) {
        const float o = (c[0] + c[other]) / 2.0f;
        if (c[ch] > o) c[ch] = c[ch] - key.spill * (c[ch] - o) * (1.0f - 0.5f * k), ++spilled;
        for (int j = 0; j < 3; ++j) want[j] = uint8_t(std::clamp(c[j], 0.0f, 1.0f) * 255.0f);
      }
      for (int j = 0; j < 4; ++j) ASSERT_EQ(f.data[i + j], want[j]) << "pixel " << i / 4 << " channel " << j;
    }
    EXPECT_GT(cleared, 0u);  // the case reaches the key and the kept side both
    if (key.spill > 0) {
      EXPECT_GT(spilled, 0u);
    }
  }
}

// ---- instruction-set paths -----------------------------------------------------------

// Every path this processor runs gives the plain path's bytes, stage by
// stage, on random pictures at the widths where 8- and 16-pixel vectors and
// the blur's row blocks and bands begin and end. (The plain path itself is
// held to the formulas by the tests above, through whichever path is best.)
TEST(Kernels, EveryPathGivesThePlainBytes) {
  using fx::detail::Isa;
  std::vector<Isa> paths;
  for (Isa i : {Isa::Plain, Isa::V3, Isa::V4})
    if (i <= fx::detail::best_isa()) paths.push_back(i);
  // The path in use comes back however the test ends.
  struct Restore {
    Isa before = fx::detail::isa();
    ~Restore() { fx::detail::use_isa(before); }
  } restore;
  fx::detail::use_isa(Isa::V4);  // never above what the processor runs
  EXPECT_EQ(fx::detail::isa(), fx::detail::best_isa());
  fx::Lut padded = random_lut(17, 3), bare = random_lut(5, 4);
  padded.pad();
  const fx::ColorCorrection all{true, -0.05f, 1.3f, 0.7f, 2.2f, {1.2f, 0.9f, 1.05f}};
  const fx::ColorCorrection sat{true, 0.0f, 1.0f, 1.2f, 1.0f, {1.0f, 1.0f, 1.0f}};
  const fx::ChromaKey key{true, {0, 177, 64}, 0.5f, 0.3f, 0.8f};
  struct Shape {
    uint32_t w, h;
  };
  const Shape shapes[] = {{1, 1},  {7, 3},   {8, 2},   {15, 5},   {16, 9},   {17, 4},
                          {31, 3}, {33, 50}, {64, 41}, {65, 130}, {72, 300}, {200, 131}};
  // Everything the stages make of one picture on the path in use.
  auto run = [&](const Frame& src) {
    std::vector<std::vector<uint8_t>> out;
    const uint32_t w = src.width, h = src.height;
    using Look = std::pair<fx::ColorCorrection, const fx::Lut*>;
    for (const auto& [cc, lut] : {Look{all, &padded}, Look{sat, &bare}, Look{all, nullptr}}) {
      std::vector<uint8_t> o(src.data.size());
      fx::color_into(src.data, o, w, h, cc, lut);
      out.push_back(std::move(o));
    }
    out.push_back(src.data);
    fx::chroma(out.back(), w, h, key);
    for (uint32_t r : {1u, 5u, 13u, 140u}) {
      for (bool horizontal : {true, false}) {
        std::vector<uint8_t> o(src.data.size());
        fx::box_pass_into(src.data, o, w, h, r, horizontal);
        out.push_back(std::move(o));
      }
      for (const fx::ChromaKey* k : {static_cast<const fx::ChromaKey*>(nullptr), &key}) {
        std::vector<uint8_t> scratch = src.data, o(src.data.size());
        fx::blur(scratch, o, w, h, r, k);
        out.push_back(std::move(o));
        std::vector<uint8_t> o2(src.data.size());
        fx::color_blur(src.data, scratch, o2, w, h, all, &padded, r, k);
        out.push_back(std::move(o2));
      }
    }
    return out;
  };
  uint32_t seed = 500;
  for (const Shape& s : shapes) {
    Frame src = noise(s.w, s.h, seed++);
    for (uint32_t y = 0; y < s.h; y += 3)  // rows near the key colour, so keying clears some
      for (uint32_t x = 0; x < s.w; ++x) src.row(y)[4 * x + 1] = uint8_t(160 + (x * 7 + y) % 40);
    fx::detail::use_isa(Isa::Plain);
    const auto want = run(src);
    for (Isa path : paths) {
      fx::detail::use_isa(path);
      ASSERT_EQ(fx::detail::isa(), path);
      const auto got = run(src);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "path " << int(path) << " " << s.w << "x" << s.h << " result " << i;
    }
  }
}

// ---- the processed picture -------------------------------------------------------------

TEST(Processed, NoEffectsPassesTheRawPictureUncopied) {
  Rig rig;
  const auto a = rig.add("a", {1, 2, 3, 255});
  ASSERT_TRUE(rig.engine->start_output_with(tavlin_media::output::target::Record{"/a.mp4"}, {},
                                            OutputFeed::of_input(a)));
  rig.tick();
  EXPECT_EQ(rig.output(0)->last_frame, rig.input(0)->latest_frame());
}

// Program, preview and an overlay with effects are worked side by side in
// one tick: each must come out as the stages give it one at a time, and be
// the one picture every place of the tick shows.
TEST(Processed, SideBySideGivesEachInputItsOwnStages) {
  Rig rig;
  const auto& v = rig.engine->shared()->video;
  std::vector<InputId> ids;
  std::vector<Frame> raw;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(rig.add(std::string(1, char('a' + i)), {0, 0, 0, 255}));
    raw.push_back(noise(v.width, v.height, 50 + i));
    rig.input(size_t(i))->set_frame(tavlin_media::share(Frame(raw.back())));
    auto cfg = rig.engine->input_configs()[size_t(i)];
    cfg.effects.color.enabled = true;
    cfg.effects.color.gain = {1.0f, 0.8f + 0.1f * float(i), 1.1f};
    cfg.effects.blur = float(2 + 3 * i);
    cfg.effects.chroma.enabled = i != 1;
    cfg.overlay_position = OverlayPosition::TopLeft;
    rig.engine->update_input(ids.back(), cfg);
  }
  rig.engine->transition(TransitionKind::Cut, 0ns);  // a on program
  rig.engine->set_preview(ids[1]);
  rig.engine->toggle_overlay(0, ids[2]);
  for (InputId id : ids)
    ASSERT_TRUE(rig.engine->start_output_with(tavlin_media::output::target::Record{"/a.mp4"}, {},
                                              OutputFeed::of_input(id)));
  rig.tick();
  rig.tick();
  const auto cfgs = rig.engine->input_configs();
  for (size_t i = 0; i < 3; ++i) {
    Frame want = raw[i];
    const auto& e = cfgs[i].effects;
    fx::color(want.data, v.width, v.height, e.color, nullptr);
    std::vector<uint8_t> scratch;
    const uint32_t r = fx::blur_radius(e.blur, v.height);
    for (int k = 0; k < 3; ++k) {
      fx::box_pass(want.data, v.width, v.height, r, true, scratch);
      fx::box_pass(want.data, v.width, v.height, r, false, scratch);
    }
    if (e.chroma.enabled) fx::chroma(want.data, v.width, v.height, e.chroma);
    const FramePtr got = rig.output(i)->last_frame;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, want.data) << "input " << i;
  }
  EXPECT_EQ(rig.mixer->preview(), rig.output(1)->last_frame);
}

TEST(Processed, KeptAcrossTicksOnlyWhilePictureAndEffectsStay) {
  Rig rig;
  const auto a = rig.add("a", {200, 100, 50, 255});
  auto cfg = rig.engine->input_configs()[0];
  cfg.effects.color.enabled = true;
  cfg.effects.color.gain = {0.5f, 1, 1};
  rig.engine->update_input(a, cfg);
  ASSERT_TRUE(rig.engine->start_output_with(tavlin_media::output::target::Record{"/a.mp4"}, {},
                                            OutputFeed::of_input(a)));
  rig.tick();
  const FramePtr first = rig.output(0)->last_frame;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixel(3, 3), (tavlin_media::Rgba{100, 100, 50, 255}));
  rig.tick();
  EXPECT_EQ(rig.output(0)->last_frame, first);  // same picture, same effects: not worked again

  // A new picture from the input, even with the same bytes' size, is processed.
  const auto& v = rig.engine->shared()->video;
  rig.input(0)->set_frame(tavlin_media::share(Frame::solid(v.width, v.height, {20, 40, 60, 255})));
  rig.tick();
  const FramePtr second = rig.output(0)->last_frame;
  EXPECT_NE(second, first);
  EXPECT_EQ(second->pixel(0, 0), (tavlin_media::Rgba{10, 40, 60, 255}));

  // Changed effects on the same picture are applied at once.
  cfg.effects.color.gain = {1, 0, 1};
  rig.engine->update_input(a, cfg);
  rig.tick();
  EXPECT_EQ(rig.output(0)->last_frame->pixel(0, 0), (tavlin_media::Rgba{20, 0, 60, 255}));

  // Effects switched off: the raw picture again.
  cfg.effects.color.enabled = false;
  rig.engine->update_input(a, cfg);
  rig.tick();
  EXPECT_EQ(rig.output(0)->last_frame, rig.input(0)->latest_frame());
}

TEST(Processed, LutIsReadOffTheMixerThreadAndCachedForGood) {
  const tavlin_test::TempDir temp("studio-lut");
  const auto dir = temp.path();
  const auto path = dir / "invert.cube";
  std::filesystem::copy_file(TAVLIN_SOURCE_DIR "/apps/studio/core/tests/luts/invert2.cube", path,
                             std::filesystem::copy_options::overwrite_existing);
  Rig rig;
  const auto a = rig.add("a", {10, 20, 30, 255});
  auto cfg = rig.engine->input_configs()[0];
  cfg.effects.lut = path;
  rig.engine->update_input(a, cfg);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.tick();
  // Shown without the table until the worker has read it.
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), (tavlin_media::Rgba{10, 20, 30, 255}));
  rig.mixer->luts().wait_idle();
  rig.tick();
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), (tavlin_media::Rgba{245, 235, 225, 255}));
  std::filesystem::remove_all(dir);
  rig.tick();
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), (tavlin_media::Rgba{245, 235, 225, 255}));
  // A broken file: no table, other effects still apply.
  cfg.effects.lut = dir / "missing.cube";
  cfg.effects.color.enabled = true;
  cfg.effects.color.gain = {0, 1, 1};
  rig.engine->update_input(a, cfg);
  rig.tick();
  rig.mixer->luts().wait_idle();
  rig.tick();
  EXPECT_EQ(rig.mixer->program()->pixel(0, 0), (tavlin_media::Rgba{0, 20, 30, 255}));
}

TEST(Processed, LayersSubmixAndTheirLimits) {
  Rig rig({100, 100, 30});
  const auto base = rig.add("base", {0, 0, 0, 255});
  std::vector<InputId> layer_ids;
  for (int i = 0; i < 5; ++i)
    layer_ids.push_back(rig.add("l" + std::to_string(i), {uint8_t(50 * (i + 1)), 0, 0, 255}));
  auto cfg = rig.engine->input_configs()[0];
  cfg.layers.push_back({"base", {0, 0, 1, 1}});  // itself: skipped
  for (int i = 0; i < 5; ++i) cfg.layers.push_back({"l" + std::to_string(i), {0.2f * i, 0, 0.2f, 0.2f}});
  rig.engine->update_input(base, cfg);
  rig.engine->transition(TransitionKind::Cut, 0ns);
  rig.tick();
  auto p = rig.mixer->program();
  // Only four layers are used: the self layer counts as one of them.
  EXPECT_EQ(p->pixel(5, 50), (tavlin_media::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p->pixel(5, 5)[0], 50);
  EXPECT_EQ(p->pixel(45, 5)[0], 150);
  EXPECT_EQ(p->pixel(65, 5)[0], 0);
  EXPECT_EQ(p->pixel(85, 5)[0], 0);

  auto mix = InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
  mix.name = "mix";
  mix.submix = SubMix{{"l0", "l2"}, 1};
  const auto m = rig.engine->add_input(mix);
  rig.engine->set_preview(m);
  rig.tick();
  EXPECT_EQ(rig.mixer->preview()->pixel(50, 50)[0], 150);
  mix.submix->active = 2;  // past the end: no picture, preview black
  rig.engine->update_input(m, mix);
  rig.tick();
  EXPECT_EQ(rig.mixer->preview()->pixel(50, 50), (tavlin_media::Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace tavlin_1::engine
