/*
 * Draws small overlay scenes and checks single pixels, pixel counts and the key computed from the
 * same inputs. A scene owns the style, comments and pictures, and in() passes them to draw,
 * draw_layer and key. draw shows the overlay on the checkerboard, while draw_layer leaves the
 * pixels around it clear, which makes edges and margins testable. The scenes use a fixed accent in
 * place of the platform's, so its exact colour can be searched for.
 */
#include "tavlin_social/render/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavlin_4::render {
namespace {

model::Comment comment(uint64_t id, std::string author, std::string text) {
  model::Comment c;
  c.id = id;
  c.platform = model::Platform::Twitch;
  c.author = std::move(author);
  c.text = std::move(text);
  return c;
}

// The tests change these fields between drawings and call in() again each time, so two results
// differ just by the fields changed in between.
struct Scene {
  style::OverlayStyle style;
  std::optional<model::Comment> on_air;
  std::vector<model::Comment> queue;
  Pictures pictures;
  Inputs in() const { return {style, on_air, queue, pictures}; }
};

// Platform accent and platform label are off, so the accent reaches the pixels as given and the
// platform adds no colour of its own.
Scene solid_accent(style::Kind kind, style::Position position, style::Rgb accent = {250, 10, 10}) {
  Scene s;
  s.style.kind = kind;
  s.style.position = position;
  s.style.platform_accent = false;
  s.style.accent = accent;
  s.style.show_platform = false;
  s.on_air = comment(1, "Ana Lima", "Hello there");
  return s;
}

// Full alpha, so a comparison matches solid pixels; a blended edge pixel has other values and does
// not count.
Rgba opaque(style::Rgb c) { return {c[0], c[1], c[2], 255}; }
const Rgba CLEAR{0, 0, 0, 0};

int count(const Frame& f, auto pred) {
  int n = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) n += pred(f.pixel(x, y)) ? 1 : 0;
  return n;
}

TEST(Preview, SizesOutsideTheRangeDrawLikeItsEnds) {
  struct Case {
    uint32_t size, like;
  } cases[] = {{20, 50}, {0, 50}, {300, 200}, {1000, 200}};
  for (auto kind : {style::Kind::LowerThird, style::Kind::Bubble, style::Kind::Ticker})
    for (const auto& c : cases) {
      Scene a = solid_accent(kind, style::Position::BottomLeft), b = a;
      a.style.size = c.size;
      b.style.size = c.like;
      EXPECT_EQ(draw(a.in()), draw(b.in())) << c.size;
      EXPECT_NE(key(a.in()), key(b.in()));  // the key still sees the stored size
    }
  // The scale is the size divided by 300 after limiting it to 50..200: 20 becomes 50 and gives
  // 1/6, 100 gives 1/3, 300 becomes 200 and gives 2/3.
  EXPECT_FLOAT_EQ(scale(20), 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(scale(100), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(scale(300), 2.0f / 3.0f);
}

TEST(Preview, NothingToShowGivesTheBareCheckerboard) {
  const Frame board = checkerboard();
  // The squares are 20 px wide. A pixel is CHECKER when x / 20 + y / 20, in whole numbers, is
  // even: (20, 0) gives 1 and is CANVAS, (20, 20) gives 2.
  EXPECT_EQ(board.pixel(0, 0), CHECKER);
  EXPECT_EQ(board.pixel(20, 0), CANVAS);
  EXPECT_EQ(board.pixel(20, 20), CHECKER);
  EXPECT_EQ(board.pixel(639, 359), CHECKER);  // (17 + 31) even
  for (auto kind : {style::Kind::LowerThird, style::Kind::Bubble, style::Kind::Ticker}) {
    Scene s = solid_accent(kind, style::Position::BottomLeft);
    s.on_air.reset();
    EXPECT_EQ(draw(s.in()), board);
  }
  // The ticker draws the queue even with nothing on air.
  Scene t = solid_accent(style::Kind::Ticker, style::Position::BottomLeft);
  t.on_air.reset();
  t.queue.push_back(comment(5, "Bo", "queued"));
  EXPECT_NE(draw(t.in()), board);
}

TEST(Preview, TickerBarStripesAndAvatars) {
  Scene s = solid_accent(style::Kind::Ticker, style::Position::BottomCenter);
  for (uint64_t i = 0; i < 10; ++i) s.queue.push_back(comment(10 + i, "Name", "queued comment"));
  const Frame layer = draw_layer(s.in());
  const Rgba C = opaque(s.style.accent);
  // 24 rows high at the bottom.
  EXPECT_EQ(layer.pixel(0, 335), CLEAR);
  for (uint32_t y = 336; y < 360; ++y) {
    EXPECT_EQ(layer.pixel(0, y), BAR) << y;
    EXPECT_EQ(layer.pixel(4, y), C) << y;  // the first stripe, 1 px wide
    EXPECT_EQ(layer.pixel(5, y), BAR) << y;
  }
  // The first avatar (16 px, initials on the accent) starts at x = 8.
  EXPECT_EQ(layer.pixel(7, 348), BAR);
  // The rim is blended, so ranges are checked here. Row 348 is the middle of the bar, where the 16
  // px circle reaches furthest left; (16, 341) below lies inside its top edge, above the initials.
  const Rgba edge = layer.pixel(8, 348);  // the circle's rim, nearly covered
  EXPECT_GT(edge[0], 240);
  EXPECT_LT(edge[1], 20);
  EXPECT_GT(edge[3], 250);
  EXPECT_EQ(layer.pixel(16, 341), C);
  // At the top: the same bar from row 0.
  s.style.position = style::Position::TopRight;
  const Frame top = draw_layer(s.in());
  EXPECT_EQ(top.pixel(0, 0), BAR);
  EXPECT_EQ(top.pixel(0, 23), BAR);
  EXPECT_EQ(top.pixel(0, 24), CLEAR);
}

TEST(Preview, LowerThirdPlacement) {
  const Rgba C = opaque({250, 10, 10});
  Scene s = solid_accent(style::Kind::LowerThird, style::Position::BottomLeft);
  const Frame bl = draw_layer(s.in());
  EXPECT_EQ(bl.pixel(37, 327), CLEAR);
  // The margins mirror each other on the 640 x 360 canvas: 38 px at the left matches the right
  // edge at 640 - 38 = 602, and 32 px at the bottom puts the first free row at 360 - 32 = 328.
  EXPECT_EQ(bl.pixel(38, 327), C);      // the stripe starts at x = 38
  EXPECT_EQ(bl.pixel(38, 328), CLEAR);  // and ends 32 px above the bottom
  s.style.position = style::Position::TopRight;
  const Frame tr = draw_layer(s.in());
  EXPECT_EQ(tr.pixel(601, 32), BAR);
  EXPECT_EQ(tr.pixel(602, 32), CLEAR);  // right edge at x = 602
  EXPECT_EQ(tr.pixel(601, 31), CLEAR);  // top at y = 32
}

// Mean column of the pixels that pass `pred` in rows [y0, y1).
double mean_x(const Frame& f, uint32_t y0, uint32_t y1, auto pred) {
  double sum = 0;
  int n = 0;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      if (pred(f.pixel(x, y))) sum += x, ++n;
  // A real mean is 0 or more, so -1 marks that no pixel passed.
  return n ? sum / n : -1;
}

TEST(Preview, BubbleAvatarStandsOnTheSideOfItsPosition) {
  // TopCenter is expected to act like a left position: the avatar stands right of the bubble for
  // the two right-hand positions alone.
  for (auto position : {style::Position::BottomLeft, style::Position::TopCenter, style::Position::BottomRight,
                        style::Position::TopRight}) {
    Scene s = solid_accent(style::Kind::Bubble, position);
    const Frame layer = draw_layer(s.in());
    const Rgba C = opaque(s.style.accent);
    // The accent strip is the row with the most accent pixels; above it
    // only the avatar is in the accent colour.
    uint32_t strip = 0;
    int most = 0;
    for (uint32_t y = 0; y < layer.height; ++y) {
      int n = 0;
      for (uint32_t x = 0; x < layer.width; ++x) n += layer.pixel(x, y) == C;
      // The strict comparison keeps the uppermost of several equally full rows.
      if (n > most) most = n, strip = y;
    }
    // Stopping three rows short keeps the strip's own edge out of the mean. strip is unsigned, so
    // the strip has to lie at row 3 or further down.
    const double avatar = mean_x(layer, 0, strip - 3, [&](Rgba p) { return p == C; });
    const double bubble = mean_x(layer, 0, layer.height, [](Rgba p) { return p == BUBBLE; });
    ASSERT_GT(avatar, 0);
    const bool right = position == style::Position::BottomRight || position == style::Position::TopRight;
    EXPECT_EQ(avatar > bubble, right) << int(position);
  }
}

TEST(Preview, NameColoursFollowTheAccentWithinTheChannelLimits) {
  Scene ticker = solid_accent(style::Kind::Ticker, style::Position::BottomLeft);
  // The largest size gives strokes wide enough to hold pixels fully covered by the name colour,
  // which the exact comparison needs.
  ticker.style.size = 200;
  const Frame t = draw_layer(ticker.in());
  // The accent {250, 10, 10} plus 60 per channel, capped at 255, is {255, 70, 70}. On the bubble
  // it is darkened instead: minus 30, stopped at 0, gives {220, 0, 0}.
  EXPECT_GT(count(t, [](Rgba p) { return p == Rgba{255, 70, 70, 255}; }), 5);
  Scene bubble = solid_accent(style::Kind::Bubble, style::Position::BottomLeft);
  bubble.style.size = 200;
  const Frame b = draw_layer(bubble.in());
  EXPECT_GT(count(b, [](Rgba p) { return p == Rgba{220, 0, 0, 255}; }), 5);
  EXPECT_EQ(count(b, [](Rgba p) { return p == Rgba{255, 70, 70, 255}; }), 0);
}

TEST(Preview, EmojiInANameKeepTheirColours) {
  auto yellow = [](Rgba p) { return p[3] > 200 && p[0] > 200 && p[1] > 140 && p[2] < 110; };
  // A blue accent keeps yellow out of the picture until the emoji is added, which the zero count
  // confirms first.
  Scene s = solid_accent(style::Kind::Bubble, style::Position::BottomLeft, {47, 124, 246});
  s.style.size = 200;
  EXPECT_EQ(count(draw_layer(s.in()), yellow), 0);
  s.on_air->author = "Ana \xF0\x9F\x98\x80";
  EXPECT_GT(count(draw_layer(s.in()), yellow), 20);
}

TEST(Preview, PicturesReplaceInitialsAndTheKeyFollowsTheCachedPath) {
  Scene s = solid_accent(style::Kind::LowerThird, style::Position::BottomLeft);
  s.on_air->avatar = "https://p/a.png";
  const uint64_t before = key(s.in());
  const Frame initials = draw_layer(s.in());
  // Pictures are looked up by the avatar's URL, not by its cached path. A solid green one can be
  // counted, as nothing else in the scene has that colour.
  s.pictures["https://p/a.png"] = std::make_shared<Frame>(Frame::solid(128, 128, {0, 200, 0, 255}));
  const Frame picture = draw_layer(s.in());
  EXPECT_NE(initials, picture);
  EXPECT_GT(count(picture, [](Rgba p) { return p == Rgba{0, 200, 0, 255}; }), 100);
  EXPECT_EQ(key(s.in()), before);  // the picture alone is not in the key
  s.on_air->avatar_path = "/cache/a.png";
  EXPECT_NE(key(s.in()), before);
  s.on_air->author = "Other";
  // Taken again after the author changed, so the last comparison differs by platform alone. With
  // platform accent and label off, the platform does not enter the key.
  const uint64_t with_path = key(s.in());
  s.on_air->platform = model::Platform::Kick;
  EXPECT_EQ(key(s.in()), with_path);
}

TEST(Preview, LengthsTruncateTowardZero) {
  // Truncation drops the fraction, so -1.5 gives -1 where rounding down would give -2. NaN and
  // values beyond int32_t need their own handling, since a plain cast of them is undefined in C++.
  EXPECT_EQ(px(23.99f), 23);
  EXPECT_EQ(px(-1.5f), -1);
  EXPECT_EQ(px(std::nanf("")), 0);
  EXPECT_EQ(px(1e20f), INT32_MAX);
}

}  // namespace
}  // namespace tavlin_4::render
