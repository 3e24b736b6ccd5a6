/*
 * Checks how template layers turn into positioned pictures, from the cache key through shapes,
 * images, tickers and clocks to the pixels of the finished frame. Many tests build a layer with a
 * small helper, pass it to layer_sprite with field values, timing and an output size, and compare
 * the result with a hand-worked number or with a direct call to the lower drawing function.
 * SPRITES, STRIPS and IMAGES are caches shared by the whole process, so a test that counts their
 * entries clears them first. Tests that read pictures work in a folder of their own and delete it
 * at the end.
 */
#include "tavlin_media/template_render.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tavlin_media/image.hpp"
#include "tavlin_media/template_clock.hpp"
#include "tavlin_media/template_presets.hpp"
#include "tavlin_media/template_text.hpp"

namespace tavlin_media::template_ {
namespace {

namespace fs = std::filesystem;

// Must be called inside a running test: the folder name holds the test's name, and
// current_test_info() is null outside one. The process id keeps parallel runs of the binary apart.
fs::path temp_dir() {
  fs::path dir =
      fs::temp_directory_path() / ("tavlin-sprites-test-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Empties a folder left by an interrupted run with the same process id, so that a test expecting
  // a missing file does not find an old one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A failed ASSERT returns from this helper and not from the calling test, which then goes on
// without the file.
void write_png(const fs::path& path, uint32_t w, uint32_t h, Rgba colour) {
  auto png = image::encode_png(Frame::solid(w, h, colour));
  ASSERT_TRUE(png);
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before the caller loads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
}

Layer rect_layer(Box2 bounds, kind::Rect rect) { return Layer{"r", bounds, LayerKind(rect), true, {}, {}}; }
Layer image_layer(Box2 bounds, fs::path path, std::string field = "") {
  kind::Image i;
  i.path = std::move(path);
  i.field = std::move(field);
  return Layer{"i", bounds, LayerKind(i), true, {}, {}};
}
// Sets the colour alone. Each test adds the radius, border, ellipse or gradient it is about, so a
// wrong pixel points at that feature.
kind::Rect solid(Rgba colour) {
  kind::Rect r;
  r.color = colour;
  return r;
}

TEST(SpriteKey, SipHashMatchesTheReferenceVectors) {
  // SipHash-2-4 reference vectors, key 00 01 .. 0f.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The last two arguments are the rounds per message block and the final rounds, the 2 and 4 of
  // SipHash-2-4. The key constants are the key bytes read as little-endian words.
  EXPECT_EQ(siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  // The explicit length matters: a view built from the bare literal would stop at the NUL and hold
  // no byte at all.
  EXPECT_EQ(siphash(std::string_view("\0", 1), k0, k1, 2, 4), 0x74f839c593dc67fdULL);
}

// The key must change with whatever alters the drawn picture or its place, and must not change
// with the name, visibility or animation. Otherwise a stale sprite would be reused in the first
// case, and an identical one drawn again in the second.
TEST(SpriteKey, WhatDecidesTheKey) {
  // Layer 2 has to be a text layer, because std::get<kind::Text> below throws for another kind.
  Layer base = Template::default_().layers[2];
  const uint64_t key = sprite_key(base, "x", 1920, 1080);
  Layer renamed = base;
  renamed.name = "other";
  renamed.visible = false;
  renamed.anim_in = {AnimKind::Scale, 3, 1};
  EXPECT_EQ(sprite_key(renamed, "x", 1920, 1080), key);

  Layer moved = base;
  moved.bounds.x += 1;
  Layer restyled = base;
  std::get<kind::Text>(restyled.kind).style.outline = 1;
  EXPECT_NE(sprite_key(moved, "x", 1920, 1080), key);
  EXPECT_NE(sprite_key(restyled, "x", 1920, 1080), key);
  EXPECT_NE(sprite_key(base, "y", 1920, 1080), key);
  EXPECT_NE(sprite_key(base, "x", 1280, 720), key);
  // The same two numbers swapped: width and height must enter the key in a fixed order, not as a
  // sum or product.
  EXPECT_NE(sprite_key(base, "x", 1080, 1920), key);
}

TEST(ShapeSprite, EdgesAreAntiAliasedByCoverage) {
  // X = 10.3, W = 20.2: x0 = 10, width ceil(30.5) - 10 = 21, left column
  // centre 10.5 is 0.2 inside the edge: coverage 0.7.
  auto s = shape_sprite(solid({200, 100, 50, 255}), 10.3f, 5, 20.2f, 10, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x, 10);
  EXPECT_EQ(s->y, 5);
  EXPECT_EQ(s->frame->width, 21u);
  EXPECT_EQ(s->frame->height, 10u);
  const Rgba edge = s->frame->pixel(0, 5);
  // Alpha is zeroed on both sides to compare the colour alone: partial coverage goes into alpha
  // and leaves the colour channels as they were.
  EXPECT_EQ((Rgba{edge[0], edge[1], edge[2], 0}), (Rgba{200, 100, 50, 0}));
  EXPECT_NEAR(edge[3], 0.7 * 255, 1.0);
  EXPECT_EQ(s->frame->pixel(10, 5), (Rgba{200, 100, 50, 255}));
  // Column 20 is output column 30, and the right edge is 10.3 + 20.2 = 30.5. Coverage is 0.5, and
  // 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(s->frame->pixel(20, 5)[3], 128);  // centre 30.5 on the edge
}

TEST(ShapeSprite, RadiusBorderEllipseAndGradient) {
  // Radius beyond half the box: a capsule; corners empty, middle of the ends full.
  kind::Rect capsule = solid({255, 255, 255, 255});
  // The radius is held to half the shorter side, 20. Pixel (3, 3) has its centre 16.5 from the
  // corner circle's centre on both axes, about 23.3 away, so it is empty. Pixel (1, 20) is about
  // 18.5 away and more than a pixel inside, so it is full.
  capsule.radius = 500;
  auto c = shape_sprite(capsule, 0, 0, 100, 40, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->frame->pixel(0, 0)[3], 0);
  EXPECT_EQ(c->frame->pixel(3, 3)[3], 0);
  EXPECT_EQ(c->frame->pixel(1, 20)[3], 255);
  // The radius scales with the output height.
  kind::Rect rounded = solid({255, 255, 255, 255});
  rounded.radius = 10;
  // At scale 1 the centre of pixel (1, 1) is about 12 from the corner circle's centre and the
  // radius is 10: outside. At scale 0.1 the radius is 1 and the same pixel lies past the rounded
  // corner: full.
  EXPECT_EQ(shape_sprite(rounded, 0, 0, 100, 100, 1)->frame->pixel(1, 1)[3], 0);
  EXPECT_EQ(shape_sprite(rounded, 0, 0, 100, 100, 0.1f)->frame->pixel(1, 1)[3], 255);

  // Border as wide as half the box: every pixel off the centre is border.
  kind::Rect bordered = solid({255, 0, 0, 255});
  // The fill shrinks to the single point (5, 5). The nearest pixel centres are half a pixel away
  // on both axes, so the fill covers none of them.
  bordered.border = 5;
  bordered.border_color = {0, 0, 255, 255};
  auto b = shape_sprite(bordered, 0, 0, 10, 10, 1);
  ASSERT_TRUE(b);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x)
      EXPECT_EQ(b->frame->pixel(x, y), (Rgba{0, 0, 255, 255})) << x << "," << y;
  // The inner edge is now at x = 2.5, exactly the centre of column 2. Border and fill mix there
  // while alpha stays 255, since the outer edge is far enough away. The mixed 127.5 is expected as
  // 127, unlike edge alpha, which rounds up.
  bordered.border = 2.5f;
  auto thin = shape_sprite(bordered, 0, 0, 10, 10, 1);
  EXPECT_EQ(thin->frame->pixel(1, 5), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(thin->frame->pixel(5, 5), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(thin->frame->pixel(2, 5), (Rgba{127, 0, 127, 255}));  // the inner edge, half and half
  bordered.border = 0;
  EXPECT_EQ(shape_sprite(bordered, 0, 0, 10, 10, 1)->frame->pixel(0, 5), (Rgba{255, 0, 0, 255}));

  // Ellipse 200 x 100: the middle of the right edge is half covered.
  kind::Rect ellipse = solid({255, 255, 255, 255});
  ellipse.ellipse = true;
  // The offset of 0.5 puts the middle of the ellipse on the centre of pixel (100, 50) and its
  // rightmost point, x = 200.5, on the centre of pixel (200, 50). That takes one extra column:
  // ceil(200.5) = 201.
  auto e = shape_sprite(ellipse, 0.5f, 0.5f, 200, 100, 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->frame->width, 201u);
  EXPECT_EQ(e->frame->pixel(200, 50)[3], 128);
  EXPECT_EQ(e->frame->pixel(100, 50)[3], 255);
  EXPECT_EQ(e->frame->pixel(2, 2)[3], 0);

  // Gradient at 0 degrees runs left to right, at 90 top to bottom.
  kind::Rect g = solid({0, 0, 0, 255});
  g.gradient = Gradient{{200, 100, 250, 255}, 0};
  // Allows one step per channel, because t * 255-style products such as 0.005 * 100 = 0.5 may
  // round either way.
  auto near = [](Rgba got, Rgba want) {
    for (int k = 0; k < 4; ++k)
      if (std::abs(int(got[k]) - int(want[k])) > 1) return false;
    return true;
  };
  auto across = shape_sprite(g, 0, 0, 100, 10, 1);
  EXPECT_TRUE(near(across->frame->pixel(0, 5), {1, 0, 1, 255}));        // t = 0.005
  EXPECT_TRUE(near(across->frame->pixel(99, 5), {199, 99, 248, 255}));  // t = 0.995
  // Row 0 instead of row 5: at 0 degrees the row has no effect. t is 49.5 / 100 = 0.495, so red is
  // 0.495 * 200 = 99.
  EXPECT_TRUE(near(across->frame->pixel(49, 0), {99, 49, 124, 255}));
  g.gradient->angle = 90;
  auto down = shape_sprite(g, 0, 0, 10, 100, 1);
  EXPECT_TRUE(near(down->frame->pixel(5, 0), {1, 0, 1, 255}));
  EXPECT_TRUE(near(down->frame->pixel(5, 99), {199, 99, 248, 255}));
  EXPECT_EQ(down->frame->pixel(0, 0), down->frame->pixel(9, 0));
  // Colours stay straight: a half-covered edge keeps its colour.
  kind::Rect translucent = solid({10, 20, 30, 100});
  // The left edge at 0.5 passes through the centre of column 0, so alpha is half of 100.
  // Multiplying the colour by alpha as well would darken the edge when the sprite is blended
  // later.
  EXPECT_EQ(shape_sprite(translucent, 0.5f, 0, 2, 2, 1)->frame->pixel(0, 0), (Rgba{10, 20, 30, 50}));
}

// Bounds, radius and border are given for a 1080-line output. At 960 x 540 each is halved, so the
// sprite must equal a shape drawn directly at 50, 100, 200 x 50 with scale 0.5, pixel for pixel.
TEST(LayerSprite, ScalesWithTheOutput) {
  kind::Rect r = solid({255, 255, 255, 255});
  r.radius = 20;
  r.border = 10;
  r.border_color = {0, 0, 0, 255};
  Layer layer = rect_layer({100, 200, 400, 100}, r);
  auto full = layer_sprite(layer, {}, {}, 1920, 1080);
  auto half = layer_sprite(layer, {}, {}, 960, 540);
  ASSERT_TRUE(full && half);
  EXPECT_EQ(full->x, 100);
  EXPECT_EQ(full->y, 200);
  EXPECT_EQ(half->x, 50);
  EXPECT_EQ(half->y, 100);
  EXPECT_EQ(half->frame->width, full->frame->width / 2);
  auto direct = shape_sprite(r, 50, 100, 200, 50, 0.5f);
  ASSERT_TRUE(direct);
  EXPECT_EQ(*half->frame, *direct->frame);
  // No sprite for an empty box, a zero-sized output or a blank text.
  EXPECT_FALSE(layer_sprite(rect_layer({0, 0, 0, 10}, r), {}, {}, 1920, 1080));
  EXPECT_FALSE(layer_sprite(layer, {}, {}, 0, 1080));
  Layer text =
      text_layer("t", "headline", "own", 40, {0, 0, 400, 100}, false, {255, 255, 255, 255}, Align::Start);
  // A value that is present but blank hides the text. It does not fall back to the layer's own
  // text, which is drawn when the field has no value, as in the next call.
  EXPECT_FALSE(layer_sprite(text, {{"headline", "  \n"}}, {}, 1920, 1080));
  auto own = layer_sprite(text, {}, {}, 1920, 1080);
  auto value = layer_sprite(text, {{"headline", "Valor"}}, {}, 1920, 1080);
  ASSERT_TRUE(own && value);
  EXPECT_NE(*own->frame, *value->frame);
  // The field's value must give the same picture as drawing that string directly. The position
  // does not matter here, since frames alone are compared.
  EXPECT_EQ(
      *value->frame,
      *text_sprite(
           "Valor",
           TextParams{
               std::get<kind::Text>(text.kind).style, 40, {255, 255, 255, 255}, Align::Start, false, false},
           0, 0, 400, 100, 1)
           ->frame);
}

TEST(LayerSprite, CachedSpritesShareTheirPicture) {
  SPRITES.clear();
  Layer layer = rect_layer({10, 10, 50, 50}, solid({1, 2, 3, 255}));
  auto a = layer_sprite(layer, {}, {}, 1920, 1080);
  auto b = layer_sprite(layer, {}, {}, 1920, 1080);
  ASSERT_TRUE(a && b);
  // Compares pointers, not pixels: the second call must hand out the same frame, not an equal
  // copy.
  EXPECT_EQ(a->frame.get(), b->frame.get());
  EXPECT_EQ(SPRITES.size(), 1u);
}

// The limit is tested before an entry is stored. The loop stores keys 0 to kSpriteLimit, one more
// than the limit, without a reset, because the last insert still finds exactly the limit. The next
// insert finds the cache over it, drops everything and stores its own entry, which leaves a size
// of 1.
TEST(Caches, EmptiedWhenOverTheirLimit) {
  SPRITES.clear();
  Sprite s{share(Frame::make(1, 1)), 0, 0};
  for (uint64_t k = 0; k <= kSpriteLimit; ++k) SPRITES.insert(k, s);
  EXPECT_EQ(SPRITES.size(), kSpriteLimit + 1);
  SPRITES.insert(kSpriteLimit, s);  // a replacement of an existing key still checks the limit
  EXPECT_EQ(SPRITES.size(), 1u);
  EXPECT_TRUE(SPRITES.get(kSpriteLimit));
  EXPECT_FALSE(SPRITES.get(0));

  STRIPS.clear();
  Strip strip{share(Frame::make(1, 1)), 0, 1, 1};
  for (uint64_t k = 0; k <= kStripLimit; ++k) STRIPS.insert(k, strip);
  EXPECT_EQ(STRIPS.size(), kStripLimit + 1);
  STRIPS.insert(1000, strip);
  EXPECT_EQ(STRIPS.size(), 1u);
  // Leaves no dummy entries under small made-up keys for later tests in this process.
  SPRITES.clear();
  STRIPS.clear();
}

TEST(PictureSprite, FitsInsideTheBoxCentred) {
  const fs::path dir = temp_dir();
  write_png(dir / "wide.png", 100, 50, {255, 0, 0, 255});
  write_png(dir / "big.png", 4000, 3000, {0, 255, 0, 255});
  write_png(dir / "tall.png", 10, 1000, {0, 0, 255, 255});
  struct Case {
    const char* what;
    fs::path file;
    Box2 box;
    uint32_t w, h;
    int32_t x, y;
  };
  // First case: the scale is min(1920 / 100, 1080 / 50) = 19.2, giving 1920 x 960 and a gap of 60
  // above. Second: min(0.1, 0.075) gives 300 x 225, the height drops to the even 224, and the top
  // is 100 + 0.5, expected as 101. Third: scale 0.1 would give a width of 1, which is raised to 2
  // and centred at (1000 - 2) / 2 = 499.
  const std::vector<Case> cases = {
      {"enlarged", dir / "wide.png", {0, 0, 1920, 1080}, 1920, 960, 0, 60},
      {"reduced, even height", dir / "big.png", {100, 100, 400, 225}, 300, 224, 150, 101},
      {"never narrower than 2", dir / "tall.png", {0, 0, 1000, 100}, 2, 100, 499, 0},
  };
  for (const Case& c : cases) {
    auto s = layer_sprite(image_layer(c.box, c.file), {}, {}, 1920, 1080);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->frame->width, c.w) << c.what;
    EXPECT_EQ(s->frame->height, c.h) << c.what;
    EXPECT_EQ(s->x, c.x) << c.what;
    EXPECT_EQ(s->y, c.y) << c.what;
  }
  // The field's value is trimmed; a blank value keeps the layer's own path.
  Layer bound = image_layer({0, 0, 100, 100}, dir / "wide.png", "pic");
  auto by_field = layer_sprite(bound, {{"pic", "  " + (dir / "big.png").string() + " \n"}}, {}, 1920, 1080);
  ASSERT_TRUE(by_field);
  // The files have different plain colours, so one pixel tells which file was drawn: green for the
  // field's value, red for the layer's own path.
  EXPECT_EQ(by_field->frame->pixel(0, 0), (Rgba{0, 255, 0, 255}));
  auto blank = layer_sprite(bound, {{"pic", "   "}}, {}, 1920, 1080);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->frame->pixel(0, 0), (Rgba{255, 0, 0, 255}));
  // Unknown extensions, empty paths and broken files draw nothing.
  { std::ofstream(dir / "broken.png") << "not a png"; }
  { std::ofstream(dir / "picture.xyz") << "?"; }
  for (const fs::path& p : {dir / "broken.png", dir / "picture.xyz", fs::path(), dir / "missing.png"})
    EXPECT_FALSE(layer_sprite(image_layer({0, 0, 100, 100}, p), {}, {}, 1920, 1080)) << p;
  fs::remove_all(dir);
}

// The layer, values and output size stay the same through the whole test, so the file's own state
// must decide whether a cached sprite or picture may be used. A failed load must not be remembered
// either.
TEST(PictureSprite, MissingAndChangedFilesAreReadAgain) {
  const fs::path dir = temp_dir();
  const fs::path file = dir / "late.png";
  Layer layer = image_layer({0, 0, 100, 100}, file);
  EXPECT_FALSE(layer_sprite(layer, {}, {}, 1920, 1080));
  write_png(file, 8, 8, {255, 0, 0, 255});
  auto red = layer_sprite(layer, {}, {}, 1920, 1080);
  ASSERT_TRUE(red);  // a file that was missing is drawn once it exists
  EXPECT_EQ(red->frame->pixel(50, 50), (Rgba{255, 0, 0, 255}));

  // The same path rewritten (another size, another time): the new picture.
  write_png(file, 16, 16, {0, 0, 255, 255});
  // Both writes can fall within one tick of the file system's clock, so the time is moved forward
  // by hand to make the change visible.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  auto blue = layer_sprite(layer, {}, {}, 1920, 1080);
  ASSERT_TRUE(blue);
  EXPECT_EQ(blue->frame->pixel(50, 50), (Rgba{0, 0, 255, 255}));
  // Reads the source picture, 16 wide, and not the sprite, which is enlarged to the 100-pixel box.
  EXPECT_EQ(IMAGES.load(file)->width, 16u);

  fs::remove(file);
  // A picture held in a cache must not outlive its file.
  EXPECT_FALSE(layer_sprite(layer, {}, {}, 1920, 1080));
  fs::remove_all(dir);
}

TEST(PictureSprite, ThePictureCacheIsBounded) {
  const fs::path dir = temp_dir();
  IMAGES.clear();
  for (size_t i = 0; i < kImageLimit + 10; ++i) {
    const fs::path p = dir / ("p" + std::to_string(i) + ".png");
    // The red channel carries the index, cut to 8 bits, so a picture can be recognised after
    // loading.
    write_png(p, 4, 4, {uint8_t(i), 0, 0, 255});
    ASSERT_TRUE(IMAGES.load(p)) << i;
    EXPECT_LE(IMAGES.size(), kImageLimit);
  }
  EXPECT_EQ(IMAGES.size(), kImageLimit);
  // Each picture is 4 x 4 pixels of 4 bytes, 64 bytes. The total matches only if the bytes of
  // dropped pictures are taken off again.
  EXPECT_EQ(IMAGES.bytes(), kImageLimit * 4 * 4 * 4);
  // The most recent pictures are kept.
  auto again = IMAGES.load(dir / ("p" + std::to_string(kImageLimit + 9) + ".png"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixel(0, 0)[0], uint8_t(kImageLimit + 9));
  IMAGES.clear();
  EXPECT_EQ(IMAGES.bytes(), 0u);
  fs::remove_all(dir);
}

TEST(Ticker, ItemsAndSeparator) {
  // Both the bar and the line break separate items. Items are trimmed, and those left empty, as
  // between the two line breaks, are dropped.
  EXPECT_EQ(ticker_strip("one | two\n\n|three"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(ticker_strip("|  |").empty());
  EXPECT_TRUE(ticker_strip("").empty());
  // C2 A0 is the UTF-8 no-break space; it has to be trimmed as one two-byte character, or a stray
  // byte would remain.
  EXPECT_EQ(ticker_strip(" a\xC2\xA0|b "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ticker_separator(), "   \xE2\x80\xA2   ");
  // Bytes, not characters: three spaces, a three-byte bullet and three spaces.
  EXPECT_EQ(ticker_separator().size(), 9u);
}

TEST(Ticker, CopyPositions) {
  struct Case {
    const char* what;
    TickerDirection dir;
    float x, w, s, c, off;
    std::vector<float> expected;
  };
  // Leftward, the first copy is at x + w - off: 0 + 500 - 600 = -100, then 200 and 500 in steps of
  // 300. A copy right on the box's edge is still listed. Rightward, it is at x - 300 + off: 0 -
  // 300 + 600 = 300, then 0 and -300. An unusable period gives an empty list instead of an endless
  // loop.
  const std::vector<Case> cases = {
      {"left at 1 s", TickerDirection::Left, 0, 500, 300, 300, 100, {400}},
      {"left at 6 s", TickerDirection::Left, 0, 500, 300, 300, 600, {-100, 200, 500}},
      {"left still: first copy at the box's left edge",
       TickerDirection::Left,
       280,
       500,
       300,
       300,
       500,
       {280, 580}},
      {"right at 1 s", TickerDirection::Right, 0, 500, 300, 300, 100, {-200}},
      {"right at 6 s", TickerDirection::Right, 0, 500, 300, 300, 600, {300, 0, -300}},
      {"right still: first copy at the box's left edge",
       TickerDirection::Right,
       280,
       500,
       300,
       300,
       300,
       {280, -20}},
      {"no period", TickerDirection::Left, 0, 500, 0, 300, 100, {}},
      {"nan period", TickerDirection::Left, 0, 500, std::nanf(""), 300, 100, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ticker_positions(c.dir, c.x, c.w, c.s, c.c, c.off), c.expected) << c.what;
  // A box of 1e9 with a period of 1 asks for about a billion copies; the list is cut at 201.
  EXPECT_EQ(ticker_positions(TickerDirection::Left, 0, 1e9f, 1, 1, 1e12f).size(), 201u);
  EXPECT_EQ(ticker_positions(TickerDirection::Right, 0, 1e9f, 1, 1, 1e12f).size(), 201u);
  // At 1e30 a float does not change when 1 is added, so the exact count is left open and just the
  // upper bound is checked.
  EXPECT_LE(ticker_positions(TickerDirection::Right, 0, 1e9f, 1, 1, 1e30f).size(), 201u);
}

TEST(Ticker, CrawlsThroughItsBox) {
  STRIPS.clear();
  kind::Ticker t;
  t.text = "one | two\n\n|three";
  t.size = 40;
  t.color = {255, 255, 255, 255};
  t.speed = 100;
  Layer layer{"k", {280, 500, 500, 60}, LayerKind(t), true, {}, {}};
  // Still: the strip starts at the box's left edge, the sprite is one box wide.
  auto still = layer_sprite(layer, {}, {}, 1920, 1080);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->x, 280);
  EXPECT_EQ(still->frame->width, 500u);
  EXPECT_EQ(STRIPS.size(), 1u);
  // Finds the leftmost column with any visible pixel, or -1 for an empty frame. The sprite is a
  // full box wide, so the crawl shows in its pixels and not in its width.
  auto first_column = [](const Frame& f) {
    for (uint32_t x = 0; x < f.width; ++x)
      for (uint32_t y = 0; y < f.height; ++y)
        if (f.pixel(x, y)[3]) return int(x);
    return -1;
  };
  // The first glyph has a little empty space on its left. It is measured here and added to the
  // positions expected below.
  const int still_left = first_column(*still->frame);
  EXPECT_LT(still_left, 8);
  // One second in: the text has entered 100 px from the right edge.
  auto moving = layer_sprite(layer, {}, Timing{1.0f, std::nullopt, 0}, 1920, 1080);
  ASSERT_TRUE(moving);
  // The text starts at the right edge, 500, and has moved 100 px/s * 1 s, so it begins at 400.
  EXPECT_NEAR(first_column(*moving->frame), 400 + still_left, 1);
  EXPECT_EQ(STRIPS.size(), 1u);  // the strip is reused, the sprite is not cached
  // Half the output: half the travel and half the box.
  auto half = layer_sprite(layer, {}, Timing{1.0f, std::nullopt, 0}, 960, 540);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->frame->width, 250u);
  // Box 250, travel 50: the text begins at 200. The tolerance is wider because the glyphs are
  // drawn at another size.
  EXPECT_NEAR(first_column(*half->frame), 200 + still_left / 2.0, 2);
  // A value with no items draws nothing.
  t.field = "news";
  // The layer holds a copy of t, so a change to t takes effect once the kind is assigned again.
  layer.kind = LayerKind(t);
  EXPECT_FALSE(layer_sprite(layer, {{"news", " | "}}, {}, 1920, 1080));
  EXPECT_TRUE(layer_sprite(layer, {{"news", "only"}}, {}, 1920, 1080));
}

// The clock must look exactly like a text layer showing the same string. A missing or unreadable
// state counts as a clock that has not started, so the full 300 s are shown.
TEST(ClockSprite, ShowsTheClockTextOfTheFieldState) {
  Layer layer = clock_layer("c", "timer", {0, 0, 400, 100}, 300, 40, {255, 255, 255, 255}, Align::Center,
                            false, ClockMode::CountDown, "MM:SS");
  const TextStyle style;
  const TextParams params{style, 40, {255, 255, 255, 255}, Align::Center, false, false};
  auto expect_text = [&](const FieldValues& values, const std::string& shown) {
    auto s = layer_sprite(layer, values, Timing{std::nullopt, std::nullopt, 1'000'000}, 1920, 1080);
    ASSERT_TRUE(s) << shown;
    EXPECT_EQ(*s->frame, *text_sprite(shown, params, 0, 0, 400, 100, 1)->frame) << shown;
  };
  expect_text({}, "05:00");
  expect_text({{"timer", "not a state"}}, "05:00");
  // Running since 990000 with now at 1000000 makes 10 s elapsed. The null duration leaves the
  // layer's 300 s in force: 290 s, or 04:50.
  expect_text({{"timer", R"({"running_since":990000,"elapsed":0,"duration":null,"tz":0})"}}, "04:50");
}

}  // namespace
}  // namespace tavlin_media::template_
