#include "tavlin_media/title_card.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tavlin_media/image.hpp"

using namespace tavlin_media;
namespace fs = std::filesystem;

namespace {

// The default bar colour (16, 20, 32) at alpha 220 blended over transparent
// black: each channel * 220 / 255.
constexpr Rgba kBar{13, 17, 27, 220};
constexpr Rgba kAccent{47, 124, 246, 255};

struct Box {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // exclusive ends; empty when x0 >= x1
  bool contains(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  int64_t width() const { return x1 - x0; }
  int64_t height() const { return y1 - y0; }
};

// Bounding box of the pixels equal to `c`.
Box box_of(const Frame& f, Rgba c) {
  Box b{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      if (f.pixel(x, y) == c) {
        b.x0 = std::min<int64_t>(b.x0, x);
        b.y0 = std::min<int64_t>(b.y0, y);
        b.x1 = std::max<int64_t>(b.x1, x + 1);
        b.y1 = std::max<int64_t>(b.y1, y + 1);
      }
  return b;
}

// Bounding box of pixels inside `area` that differ from `background`.
Box ink_in(const Frame& f, Box area, Rgba background) {
  Box b{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (int64_t y = area.y0; y < area.y1; ++y)
    for (int64_t x = area.x0; x < area.x1; ++x)
      if (f.pixel(uint32_t(x), uint32_t(y)) != background) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

// Every pixel outside the boxes is fully transparent.
void expect_clear_outside(const Frame& f, std::initializer_list<Box> boxes) {
  size_t stray = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      bool inside = false;
      for (const Box& b : boxes) inside = inside || b.contains(x, y);
      if (!inside && f.pixel(x, y)[3] != 0) ++stray;
    }
  EXPECT_EQ(stray, 0u);
}

fs::path write_png(const std::string& name, const Frame& f) {
  const fs::path dir = fs::path(TAVLIN_BINARY_DIR) / "media_frame_tests_cards";
  fs::create_directories(dir);
  auto png = image::encode_png(f);
  EXPECT_TRUE(png);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
  return dir / name;
}

}  // namespace

TEST(TitleCard, DefaultLowerThirdAt1080) {
  const Frame f = title::render(TitleSpec{}, 1920, 1080);
  ASSERT_EQ(f.width, 1920u);
  ASSERT_EQ(f.height, 1080u);
  // Bar: left edge 134, bottom edge 950, height = 80 (one 64 px line at
  // 1.25) + 2 * 24.
  const Box bar = box_of(f, kBar);
  EXPECT_EQ(bar.x0, 134);
  EXPECT_EQ(bar.y1, 950);
  EXPECT_EQ(bar.y0, 950 - 128);
  const int64_t tw = bar.width() - 48;  // Bw = Tw + 2P
  EXPECT_GT(tw, 100);
  EXPECT_LT(tw, 400);
  // The bar's own pixels are bar-coloured around the text: its padding rows
  // and columns.
  for (int64_t x = bar.x0; x < bar.x1; ++x) {
    EXPECT_EQ(f.pixel(uint32_t(x), uint32_t(bar.y0)), kBar);
    EXPECT_EQ(f.pixel(uint32_t(x), uint32_t(bar.y1 - 1)), kBar);
  }
  // Accent: 10 px, immediately left of the bar, the bar's full height.
  const Box accent = box_of(f, kAccent);
  EXPECT_EQ(accent.x0, 124);
  EXPECT_EQ(accent.x1, 134);
  EXPECT_EQ(accent.y0, bar.y0);
  EXPECT_EQ(accent.y1, 950);
  // White text inside the padded text area (a few pixels of glyph overhang
  // allowed), and some fully covered white pixels.
  const Box ink = ink_in(f, bar, kBar);
  EXPECT_GE(ink.x0, bar.x0 + 24 - 3);
  EXPECT_LE(ink.x1, bar.x0 + 24 + tw + 3);
  EXPECT_GE(ink.y0, bar.y0 + 24);
  EXPECT_LE(ink.y1, bar.y0 + 24 + 80);
  EXPECT_GT(box_of(f, {255, 255, 255, 255}).width(), 0);
  expect_clear_outside(f, {bar, accent});
}

TEST(TitleCard, LayoutsAt720) {
  // s = 2/3: P = 16, A = 6, one headline line = floor(53.3) = 53.
  TitleSpec spec;
  const Frame lower = title::render(spec, 1280, 720);
  const Box bar = box_of(lower, kBar);
  EXPECT_EQ(bar.x0, 89);   // floor(0.07 * 1280)
  EXPECT_EQ(bar.y1, 633);  // floor(0.88 * 720)
  EXPECT_EQ(bar.height(), 53 + 32);
  const Box accent = box_of(lower, kAccent);
  EXPECT_EQ(accent.x0, 83);
  EXPECT_EQ(accent.x1, 89);

  for (TitleLayout layout : {TitleLayout::Centered, TitleLayout::TopBanner}) {
    spec.layout = layout;
    const Frame f = title::render(spec, 1280, 720);
    const Box b = box_of(f, kBar);
    const Box line = box_of(f, kAccent);
    // The bar (including its accent line) is centred: x = (W - Bw) / 2.
    const int64_t bw = line.width();
    EXPECT_EQ(line.x0, (1280 - bw) / 2) << int(layout);
    EXPECT_EQ(b.x0, line.x0);
    EXPECT_EQ(b.x1, line.x1);
    const int64_t bh = 85;
    const int64_t y = layout == TitleLayout::Centered ? (720 - bh) / 2 : 43;  // floor(0.06 * 720)
    EXPECT_EQ(b.y0, y) << int(layout);
    // A 3 px accent line along the bottom edge, inside the bar.
    EXPECT_EQ(line.y0, y + bh - 3) << int(layout);
    EXPECT_EQ(line.y1, y + bh) << int(layout);
    EXPECT_EQ(b.y1, y + bh - 3);
    expect_clear_outside(f, {b, line});
  }
}

TEST(TitleCard, SublineGrowsTheBarUpwardsAndBlankSublineIsAbsent) {
  TitleSpec spec;
  spec.subline = "   ";
  EXPECT_EQ(title::render(spec, 1920, 1080), title::render(TitleSpec{}, 1920, 1080));
  spec.subline = "Second line";
  const Frame f = title::render(spec, 1920, 1080);
  const Box bar = box_of(f, kBar);
  // Th = 80 + floor(47.5) + 6.
  EXPECT_EQ(bar.y1, 950);
  EXPECT_EQ(bar.y0, 950 - (133 + 48));
  // Subline ink sits below the headline's line box.
  const Box sub_area{bar.x0, bar.y0 + 24 + 80 + 6, bar.x1, bar.y1};
  const Box sub_ink = ink_in(f, sub_area, kBar);
  EXPECT_GT(sub_ink.width(), 0);
  EXPECT_LE(sub_ink.y1, bar.y0 + 24 + 133);
}

TEST(TitleCard, SublineShadeOfTheTextColour) {
  struct Case {
    std::array<uint8_t, 3> text;
    Rgba shade;
  };
  for (const Case& c : {Case{{255, 255, 255}, {216, 216, 216, 255}}, Case{{100, 50, 7}, {85, 42, 5, 255}}}) {
    TitleSpec spec;
    spec.text_rgb = c.text;
    spec.headline = "H";
    spec.subline = "IIIIIIII llllllll";
    spec.bar_rgba = {0, 0, 0, 0};
    const Frame f = title::render(spec, 1920, 1080);
    // Fully covered glyph pixels carry the colour exactly: the headline's
    // in text_rgb, the subline's in the shade, and nothing else is opaque
    // apart from the accent.
    size_t head = 0, sub = 0, other = 0;
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x) {
        const Rgba p = f.pixel(x, y);
        if (p[3] != 255 || p == kAccent) continue;
        if (p == Rgba{c.text[0], c.text[1], c.text[2], 255})
          ++head;
        else if (p == c.shade)
          ++sub;
        else
          ++other;
      }
    EXPECT_GT(head, 50u);
    EXPECT_GT(sub, 50u);
    EXPECT_EQ(other, 0u);
  }
}

TEST(TitleCard, CentredBlocksAndLeftAlignedLowerThird) {
  TitleSpec spec;
  spec.headline = "A much wider headline";
  spec.subline = "ab";
  spec.layout = TitleLayout::Centered;
  const Frame c = title::render(spec, 1920, 1080);
  const Box bar = box_of(c, kBar);
  EXPECT_NEAR(bar.x0 + bar.x1, 1920, 1);
  const Box sub = ink_in(c, {bar.x0, bar.y0 + 24 + 86, bar.x1, bar.y1}, kBar);
  // The narrow subline is centred under the headline, inside the bar.
  EXPECT_NEAR(sub.x0 + sub.x1, bar.x0 + bar.x1, 8);

  spec.layout = TitleLayout::LowerThird;
  const Frame l = title::render(spec, 1920, 1080);
  const Box lbar = box_of(l, kBar);
  const Box head = ink_in(l, {lbar.x0, lbar.y0, lbar.x1, lbar.y0 + 24 + 80}, kBar);
  const Box lsub = ink_in(l, {lbar.x0, lbar.y0 + 24 + 86, lbar.x1, lbar.y1}, kBar);
  // Both start at the same left edge (glyph side bearings aside).
  EXPECT_NEAR(head.x0, lbar.x0 + 24, 6);
  EXPECT_NEAR(lsub.x0, lbar.x0 + 24, 6);
}

TEST(TitleCard, AvatarIsAStretchedCircleLeftOfTheText) {
  // 40 x 20: columns 0-9 red, 10-29 green, 30-39 blue. Stretched to the
  // 80 px square the red and blue bands are 20 px wide; a centre crop would
  // show only green.
  Frame pic = Frame::make(40, 20);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      uint8_t* p = pic.row(y) + x * 4;
      p[x < 10 ? 0 : x < 30 ? 1 : 2] = 255;
      p[3] = 255;
    }
  TitleSpec spec;
  spec.avatar = write_png("avatar.png", pic).string();
  const Frame with = title::render(spec, 1920, 1080);
  const Frame without = title::render(TitleSpec{}, 1920, 1080);
  const Box bar = box_of(with, kBar), plain = box_of(without, kBar);
  EXPECT_EQ(bar.x0, 134);
  EXPECT_EQ(bar.width(), plain.width() + 80 + 24);  // + Th + P
  EXPECT_EQ(bar.y0, plain.y0);
  // Circle of diameter 80 at (x + 24, y + 24).
  const uint32_t cx = uint32_t(bar.x0 + 24), cy = uint32_t(bar.y0 + 24);
  EXPECT_EQ(with.pixel(cx + 10, cy + 40), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(with.pixel(cx + 40, cy + 40), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(with.pixel(cx + 70, cy + 40), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(with.pixel(cx + 40, cy + 1), (Rgba{0, 255, 0, 255}));
  // Corners of the square are outside the circle: bar colour.
  EXPECT_EQ(with.pixel(cx, cy), kBar);
  EXPECT_EQ(with.pixel(cx + 79, cy + 79), kBar);
  EXPECT_EQ(with.pixel(cx + 2, cy + 2), kBar);
  // The soft rim: the pixel on the circle's edge is a mix.
  const Rgba rim = with.pixel(cx, cy + 40);
  EXPECT_NE(rim, kBar);
  EXPECT_NE(rim, (Rgba{255, 0, 0, 255}));
  // The text moved right by Th + P: no ink before the circle's right side.
  const Box ink = ink_in(with, {cx + 80, bar.y0, bar.x1, bar.y1}, kBar);
  EXPECT_GE(ink.x0, cx + 80 + 24 - 3);
}

TEST(TitleCard, UnreadableAvatarGivesThePlainCard) {
  const Frame plain = title::render(TitleSpec{}, 1280, 720);
  const fs::path junk = write_png("junk.png", Frame::make(1, 1)).parent_path() / "not-a-picture.png";
  std::ofstream(junk) << "not a png";
  for (std::string path : {std::string("/nonexistent/face.png"), junk.string(), std::string("")}) {
    TitleSpec spec;
    spec.avatar = path;
    EXPECT_EQ(title::render(spec, 1280, 720), plain) << path;
  }
}

TEST(TitleCard, TransparentBarStillDrawsAccentAndText) {
  TitleSpec spec;
  spec.bar_rgba = {255, 0, 0, 0};
  const Frame f = title::render(spec, 1920, 1080);
  EXPECT_EQ(box_of(f, Rgba{0, 0, 0, 0}).width(), 1920);  // plenty of clear pixels
  const Box accent = box_of(f, kAccent);
  EXPECT_EQ(accent.x0, 124);
  EXPECT_EQ(accent.y1, 950);
  // Nothing red anywhere; the bar area holds only text pixels.
  size_t text = 0;
  for (uint32_t y = uint32_t(accent.y0); y < 950; ++y)
    for (uint32_t x = 134; x < 600; ++x) {
      const Rgba p = f.pixel(x, y);
      EXPECT_FALSE(p[0] > 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
      if (p[3] > 0) ++text;
    }
  EXPECT_GT(text, 100u);
}

TEST(TitleCard, LongHeadlineWrapsAndTheBarGrowsUpwards) {
  TitleSpec spec;
  spec.headline.clear();
  for (int i = 0; i < 12; ++i) spec.headline += "Headline ";
  const Frame f = title::render(spec, 1920, 1080);
  const Box bar = box_of(f, kBar);
  EXPECT_EQ(bar.y1, 950);
  const int64_t th = bar.height() - 48;
  EXPECT_GE(th, 160);
  EXPECT_EQ(th % 80, 0);
  EXPECT_LE(bar.width(), 1536 + 48);  // wrapped at 0.8 * W
}

TEST(TitleCard, ColourEmojiKeepsItsColours) {
  TitleSpec spec;
  spec.headline = "\xF0\x9F\x98\x80";  // grinning face
  spec.bar_rgba = {0, 0, 0, 0};
  const Frame f = title::render(spec, 1920, 1080);
  size_t yellow = 0;
  for (uint32_t y = 800; y < 950; ++y)
    for (uint32_t x = 134; x < 400; ++x) {
      const Rgba p = f.pixel(x, y);
      if (p[3] == 255 && p[0] > 200 && p[1] > 120 && p[2] < 100) ++yellow;
    }
  EXPECT_GT(yellow, 100u);
}

TEST(TitleCard, EmptySizesAndConcurrentCalls) {
  EXPECT_TRUE(title::render(TitleSpec{}, 0, 1080).data.empty());
  EXPECT_TRUE(title::render(TitleSpec{}, 1920, 0).data.empty());
  const Frame tiny = title::render(TitleSpec{}, 16, 9);
  EXPECT_EQ(tiny.data.size(), 16u * 9 * 4);

  const Frame want = title::render(TitleSpec{}, 640, 360);
  std::vector<std::thread> threads;
  std::vector<Frame> got(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = title::render(TitleSpec{}, 640, 360); });
  for (auto& t : threads) t.join();
  for (const Frame& g : got) EXPECT_EQ(g, want);
}

// Sizes with a zero or a one on either side: every layout, with and without
// a subline, gives a frame of exactly the asked size (nothing drawn into an
// empty one) and never fails.
TEST(TitleCard, ZeroAndOnePixelSizes) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{0, 0},    {0, 1},    {1, 0}, {1, 1},
                                                 {1, 1080}, {1920, 1}, {2, 2}};
  for (const TitleLayout layout : {TitleLayout::LowerThird, TitleLayout::Centered, TitleLayout::TopBanner})
    for (const char* subline : {"", "second line"})
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << " layout " << int(layout) << " '" << subline << "'");
        TitleSpec spec;
        spec.layout = layout;
        spec.subline = subline;
        const Frame f = title::render(spec, w, h);
        EXPECT_EQ(f.width, w);
        EXPECT_EQ(f.height, h);
        EXPECT_EQ(f.data.size(), size_t(w) * h * 4);
      }
}
