/*
 * Checks the rules for editing one layer: an edit is a small value that apply writes into the
 * layer in place, and one that does not suit the layer's kind must leave it equal to what it was.
 * The helpers build fresh layers of four kinds, so no state passes between tests. Later tests
 * cover the values an edit derives or corrects, reading colours back through color_of, which edits
 * merge, and the conversion between colours and hex text.
 */
#include "tavlin_titles/edit/edit.hpp"

#include <gtest/gtest.h>
#include <tavlin_media/template_presets.hpp>

namespace tavlin_5::edit {
namespace {

using tavlin_media::Layer;
using tavlin_media::LayerKind;

Layer text_layer() {
  Layer l;
  LayerKind::Text k;
  k.text = "hello";
  k.size = 60;
  k.color = {1, 2, 3, 255};
  k.style.outline_color = {0, 0, 0, 128};
  l.kind = k;
  return l;
}

Layer rect_layer(Rgba fill = {48, 96, 200, 255}) {
  Layer l;
  LayerKind::Rect k;
  k.color = fill;
  l.kind = k;
  return l;
}

Layer clock_layer() {
  Layer l;
  LayerKind::Clock k;
  k.format = "H:MM";
  l.kind = k;
  return l;
}

Layer ticker_layer() {
  Layer l;
  l.kind = LayerKind::Ticker{};
  return l;
}

TEST(TitlesEdit, EditsThatDoNotFitTheKindChangeNothing) {
  struct Case {
    Case(Layer l, Edit e) : layer(std::move(l)), edit(std::move(e)) {}
    Layer layer;
    Edit edit;
  };
  // Each row pairs a layer with an edit it has no place for. The two gradient rows depend on
  // rect_layer starting without a gradient; with one switched on, both edits would apply.
  std::vector<Case> cases = {
      {rect_layer(), Size{30}},
      {text_layer(), Opacity{0.5f}},
      {ticker_layer(), Align{tavlin_media::Align::End}},
      {rect_layer(), Color{ColorTarget::Gradient, {1, 1, 1, 1}}},  // gradient off
      {rect_layer(), GradientAngle{45}},
      {text_layer(), Color{ColorTarget::Border, {9, 9, 9, 9}}},
      {text_layer(), Radius{4}},
      {clock_layer(), Text{"x"}},
      {rect_layer(), Field{"f"}},
  };
  for (auto& c : cases) {
    Layer before = c.layer;
    edit::apply(c.layer, c.edit);
    // The index tells which type of edit failed, not which row of the table.
    EXPECT_EQ(c.layer, before) << "edit #" << c.edit.index();
  }
}

// The derived colour is a third of each fill channel, rounded down, with alpha kept: 48, 96, 200
// gives 16, 32, 66. Switching the gradient on again starts over at 90 degrees.
TEST(TitlesEdit, GradientOnDerivesItsColourFromTheFill) {
  Layer l = rect_layer();
  edit::apply(l, Gradient{true});
  // This pointer looks into the layer and is read again after later edits, so apply has to change
  // the rectangle in place and not replace the kind.
  auto* r = l.kind.get_if<LayerKind::Rect>();
  ASSERT_TRUE(r->gradient);
  EXPECT_EQ(r->gradient->color, (Rgba{16, 32, 66, 255}));
  EXPECT_EQ(r->gradient->angle, 90.0f);
  edit::apply(l, GradientAngle{10});
  edit::apply(l, Gradient{true});  // again: reset to 90
  EXPECT_EQ(r->gradient->angle, 90.0f);
  edit::apply(l, Color{ColorTarget::Gradient, {7, 8, 9, 10}});
  EXPECT_EQ(r->gradient->color, (Rgba{7, 8, 9, 10}));
  edit::apply(l, Gradient{false});
  EXPECT_FALSE(r->gradient);
}

TEST(TitlesEdit, ModeResetsTheFormat) {
  Layer l = clock_layer();
  edit::apply(l, Mode{tavlin_media::ClockMode::CountUp});
  EXPECT_EQ(l.kind.get_if<LayerKind::Clock>()->format, "MM:SS");
  // A custom format is set first to show that the next mode change overwrites it and does not keep
  // "SS".
  edit::apply(l, Format{"SS"});
  edit::apply(l, Mode{tavlin_media::ClockMode::TimeOfDay});
  EXPECT_EQ(l.kind.get_if<LayerKind::Clock>()->format, "HH:MM:SS");
}

TEST(TitlesEdit, NegativeAndNanTimesBecomeZero) {
  Layer l = clock_layer();
  // The flag picks the animation: true is the out animation, false the in animation. The in
  // duration of 0.5 is the layer's default and must survive an edit of the other side.
  edit::apply(l, AnimDuration{true, -1});
  EXPECT_EQ(l.anim_out.duration, 0.0f);
  EXPECT_EQ(l.anim_in.duration, 0.5f);
  edit::apply(l, AnimDelay{false, std::nanf("")});
  EXPECT_EQ(l.anim_in.delay, 0.0f);
  edit::apply(l, AnimDelay{false, 2.5f});
  EXPECT_EQ(l.anim_in.delay, 2.5f);
  edit::apply(l, Duration{-3});
  EXPECT_EQ(l.kind.get_if<LayerKind::Clock>()->duration, 0.0f);
}

TEST(TitlesEdit, StyleAndColourTargets) {
  Layer l = text_layer();
  edit::apply(l, ShadowY{7});
  edit::apply(l, Font{"Serif"});
  edit::apply(l, Color{ColorTarget::Outline, {255, 136, 0, 128}});
  auto* t = l.kind.get_if<LayerKind::Text>();
  EXPECT_EQ(t->style.shadow_offset[1], 7.0f);
  EXPECT_EQ(t->style.font, "Serif");
  EXPECT_EQ(t->style.outline_color, (Rgba{255, 136, 0, 128}));
  EXPECT_EQ(color_of(l, ColorTarget::Main), (Rgba{1, 2, 3, 255}));
  EXPECT_FALSE(color_of(l, ColorTarget::Border));
  // A plain rectangle has no gradient and so no gradient colour, yet it does report a border
  // colour.
  EXPECT_FALSE(color_of(rect_layer(), ColorTarget::Gradient));
  EXPECT_TRUE(color_of(rect_layer(), ColorTarget::Border));
}

TEST(TitlesEdit, WhichEditsMerge) {
  EXPECT_TRUE(merges(Size{1}));
  EXPECT_TRUE(merges(Color{}));
  EXPECT_TRUE(merges(AnimDelay{}));
  EXPECT_FALSE(merges(Bold{}));
  EXPECT_FALSE(merges(Font{}));
  EXPECT_FALSE(merges(Animation{}));
  EXPECT_FALSE(merges(Mode{}));
}

// Leading and trailing spaces and repeated # signs are dropped, then exactly six hex digits must
// remain; a space after the # is refused. Parsed colours are opaque, and hex_text leaves alpha
// out, so {10, 255, 0, 3} becomes "#0aff00".
TEST(TitlesEdit, HexTexts) {
  struct Case {
    std::string text;
    std::optional<Rgba> want;
  };
  std::vector<Case> cases = {
      {"#ff8800", Rgba{255, 136, 0, 255}},
      {"  ##00ff00 ", Rgba{0, 255, 0, 255}},
      {"ABCDEF", Rgba{0xab, 0xcd, 0xef, 255}},
      {"ff88", std::nullopt},
      {"#ff880", std::nullopt},
      {"#gg0000", std::nullopt},
      {"# ff0000", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.want) << c.text;
  EXPECT_EQ(hex_text({10, 255, 0, 3}), "#0aff00");
}

}  // namespace
}  // namespace tavlin_5::edit
