/*
 * Starts still inputs (picture files, plain colours and title cards) and checks the frame or error
 * they hold. Nothing here waits: the result must be there as soon as InputRuntime::start returns.
 * Picture files are written to a temporary folder, loaded onto a larger or smaller canvas and
 * measured by alpha, since the bars around a fitted picture are transparent. Colours and titles
 * are compared with frames built directly from the same values.
 */
#include "tavlin_media/input.hpp"

#include <gtest/gtest.h>

#include "tavlin_media/image.hpp"
#include "test_util.hpp"

namespace tavlin_media::input {
namespace {

// A failed ASSERT returns only from this helper; the calling test goes on and then fails when it
// loads the file.
void write_png(const fs::path& path, const Frame& frame) {
  auto bytes = image::encode_png(frame);
  ASSERT_TRUE(bytes);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(bytes->data(), 1, bytes->size(), f);
  std::fclose(f);
}

// Columns of row y whose alpha is not 0.
std::pair<uint32_t, uint32_t> opaque_span(const Frame& f, uint32_t y) {
  // A row with no covered pixel gives {width, 0}. There first is greater than last, so it cannot
  // be mistaken for a real span.
  uint32_t first = f.width, last = 0;
  for (uint32_t x = 0; x < f.width; ++x)
    if (f.pixel(x, y)[3] != 0) {
      first = std::min(first, x);
      last = x;
    }
  return {first, last};
}

TEST(PictureInputTest, PicturesAreFittedCentredWithTheirAspectKept) {
  test::TempDir dir;
  struct Case {
    uint32_t w, h;
    uint32_t left, right;  // first and last covered column of the middle row
    uint32_t top, bottom;  // first and last covered row of the middle column
  };
  // The scale is the smaller of 1280/w and 720/h. For 2000 x 500 that is 0.64, giving 1280 x 320;
  // the bars are (720 - 320) / 2 = 200 rows, so rows 200 to 519 are covered.
  const Case cases[] = {
      {1920, 1080, 0, 1279, 0, 719},   // same aspect: fills the frame
      {1000, 1000, 280, 999, 0, 719},  // square: 720 x 720 with 280 px bars
      {3, 3, 280, 999, 0, 719},        // tiny: enlarged to 720 x 720
      {2000, 500, 0, 1279, 200, 519},  // wide: 1280 x 320, bars above and below
  };
  for (const auto& c : cases) {
    const auto path = dir / ("p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
    write_png(path, Frame::solid(c.w, c.h, {200, 10, 20, 255}));
    auto input = InputRuntime::start(kinds::Image{path}, 1280, 720);
    const FramePtr frame = input->latest_frame();
    ASSERT_TRUE(frame) << c.w;
    EXPECT_FALSE(input->error());
    ASSERT_EQ(frame->width, 1280u);
    ASSERT_EQ(frame->height, 720u);
    EXPECT_EQ(opaque_span(*frame, 360), std::make_pair(c.left, c.right)) << c.w << "x" << c.h;
    // Works as in opaque_span, but down the middle column: the start values lie outside any
    // covered range.
    uint32_t top = 720, bottom = 0;
    for (uint32_t y = 0; y < 720; ++y)
      if (frame->pixel(640, y)[3] != 0) {
        top = std::min(top, y);
        bottom = y;
      }
    EXPECT_EQ(top, c.top) << c.w << "x" << c.h;
    EXPECT_EQ(bottom, c.bottom) << c.w << "x" << c.h;
    EXPECT_EQ(frame->pixel(640, 360), (Rgba{200, 10, 20, 255}));
    EXPECT_FALSE(input->position()) << "a picture has no position";
  }
}

TEST(PictureInputTest, AnUnreadablePictureFailsWithItsPath) {
  test::TempDir dir;
  const auto missing = dir / "missing.png";
  auto input = InputRuntime::start(kinds::Image{missing}, 64, 36);
  ASSERT_TRUE(input->error());
  EXPECT_TRUE(input->error()->starts_with(missing.string() + ": ")) << *input->error();
  EXPECT_FALSE(input->latest_frame());

  const auto broken = dir / "broken.png";
  // This file exists and has a picture's extension, so the failure comes from decoding its content
  // and not from opening it.
  std::FILE* f = std::fopen(broken.c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  auto load = input->load_picture(broken);
  ASSERT_FALSE(load);
  // The path is the outermost entry of the error chain, ahead of the decoder's own message.
  EXPECT_EQ(load.error().chain().front(), broken.string());
}

TEST(PictureInputTest, ColourAndTitleAreDrawnBeforeStartReturns) {
  // With an alpha of 4, colours multiplied by alpha would all round to 0, so the comparison below
  // also shows that they are stored unmultiplied.
  auto colour = InputRuntime::start(kinds::Color{{1, 2, 3, 4}}, 32, 18);
  ASSERT_TRUE(colour->latest_frame());
  EXPECT_EQ(*colour->latest_frame(), Frame::solid(32, 18, {1, 2, 3, 4}));

  title::TitleSpec spec;
  spec.headline = "Ada Lovelace";
  spec.subline = "Analyst";
  auto card = InputRuntime::start(kinds::Title{spec}, 320, 180);
  ASSERT_TRUE(card->latest_frame());
  EXPECT_EQ(*card->latest_frame(), title::render(spec, 320, 180));
  for (auto* input : {&colour, &card}) {
    EXPECT_FALSE((*input)->error());
    EXPECT_FALSE((*input)->position());
    (*input)->seek_fraction(0.5f);  // no pipeline: nothing happens
    (*input)->step(1);
  }
  // The seek and the step above must have left the frame as it was.
  EXPECT_EQ(*colour->latest_frame(), Frame::solid(32, 18, {1, 2, 3, 4}));
}

}  // namespace
}  // namespace tavlin_media::input
