/*
 * Checks the level meter: how a level is split into a filled and an empty share, and how the
 * widget draws them. Filling starts where reading starts, at the left in English and at the right
 * in Arabic.
 */
#include "tavlin_ui/meter.hpp"

#include <cmath>

#include <QHBoxLayout>
#include <QImage>

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

// The two shares are thousandths, each at least 1. 0.9999 is cut to 999, not rounded up; a
// negative level or NaN counts as silence.
TEST(Meter, Parts) {
  const struct {
    float level;
    std::pair<int, int> want;
  } cases[] = {
      {0.0f, {1, 1000}},                       // silence: a sliver
      {0.5f, {500, 500}},                      // thousandths
      {0.9999f, {999, 1}}, {1.0f, {1000, 1}},  // never an empty rest share
      {7.0f, {1000, 1}},                       // above 1 fills
      {-1.0f, {1, 1000}},  {NAN, {1, 1000}},
  };
  for (const auto& c : cases) EXPECT_EQ(meter_parts(c.level), c.want) << c.level;
  EXPECT_EQ(meter_fill_px(0.5f, 200), 100);
  // The pixel width has no such minimum: silence fills nothing.
  EXPECT_EQ(meter_fill_px(0.0f, 200), 0);
}

QImage draw(Meter& m) {
  QImage img(m.size(), QImage::Format_RGB32);
  m.render(&img);
  return img;
}

TEST(Meter, FillsFromTheReadingStart) {
  test::gui_app();
  Meter m(Rgba{34, 180, 90});
  m.resize(200, meter_sizes::height);
  // A quarter of 200 is 50 pixels, so x = 10 lies in the filled part and x = 190 in the rest.
  m.show_level(0.25f);
  QImage ltr = draw(m);
  EXPECT_EQ(ltr.pixelColor(10, 2), qcolor(Rgba{34, 180, 90}));
  EXPECT_EQ(ltr.pixelColor(190, 2), qcolor(meter_sizes::rest));
  tavlin_i18n::set_language("ar");
  // The same widget drawn again: the direction is read while painting, not fixed when it is built.
  QImage rtl = draw(m);
  tavlin_i18n::set_language("en");
  EXPECT_EQ(rtl.pixelColor(190, 2), qcolor(Rgba{34, 180, 90}));
  EXPECT_EQ(rtl.pixelColor(10, 2), qcolor(meter_sizes::rest));
  // A colour passed with the level takes the place of the one from the constructor.
  m.show_level(0.25f, Rgba{224, 48, 58});
  EXPECT_EQ(draw(m).pixelColor(10, 2), qcolor(Rgba{224, 48, 58}));
}

}  // namespace
}  // namespace tavlin_ui
