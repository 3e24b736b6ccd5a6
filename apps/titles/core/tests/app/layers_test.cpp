/*
 * Checks what the editor does to the layer list: adding, ordering, deleting, placing, pasting and
 * colouring layers, and replacing the whole template by a preset or a file. Most tests start
 * without layers, so that names and indices follow from their own messages. Beside the layer
 * itself they check what has to stay in step with it, such as the selection, the values and the
 * text in the colour inputs.
 */
#include "tavlin_titles/app/app.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_5 {
namespace {

using tavlin_media::LayerKind;
using testing::Harness;

Harness empty_harness() {
  Harness h;
  h.app->template_.layers.clear();
  h.app->values.clear();
  return h;
}

// A new layer takes the list's size plus one as its number, counted over all kinds: after three
// shapes the text is "Text 4". It is selected at once, and its colours fill the hex inputs.
TEST(TitlesLayers, NewLayersAreNumberedAfterTheList) {
  Harness h = empty_harness();
  for (int i = 0; i < 3; ++i) h.send(message::AddShape{});
  h.send(message::AddText{});
  const auto& l = h.app->template_.layers.back();
  EXPECT_EQ(l.name, "Text 4");
  EXPECT_EQ(l.kind.get_if<LayerKind::Text>()->field, "Field 4");
  EXPECT_EQ(l.bounds, (tavlin_media::Box2{660, 480, 600, 100}));
  EXPECT_EQ(l.anim_in.kind, tavlin_media::AnimKind::Fade);
  EXPECT_EQ(h.app->selection, 3u);
  EXPECT_EQ(h.app->right_tab, RightTab::LayerTab);
  EXPECT_EQ(h.app->hex_inputs.at(edit::ColorTarget::Main), "#ffffff");
  EXPECT_EQ(h.app->hex_inputs.at(edit::ColorTarget::Shadow), "#000000");
  h.send(message::AddTicker{});
  EXPECT_EQ(h.app->template_.layers.back().kind.get_if<LayerKind::Ticker>()->field, "Ticker 5");
}

// A move past either end or an index outside the three layers must not take a snapshot, or undo
// would have steps that do nothing.
TEST(TitlesLayers, ListOperationsAtTheEndsChangeNothing) {
  Harness h = empty_harness();
  h.send(message::AddText{});
  h.send(message::AddShape{});
  h.send(message::AddClock{});
  size_t undo = h.app->undo.size();
  auto before = h.app->template_;
  h.send(message::MoveLayerDown{0});
  h.send(message::MoveLayerUp{2});
  h.send(message::DeleteLayer{3});
  h.send(message::ToggleVisible{7});
  EXPECT_EQ(h.app->template_, before);
  EXPECT_EQ(h.app->undo.size(), undo);
  // Moving up swaps places 0 and 1, and the selection goes to the moved layer's new index.
  h.send(message::MoveLayerUp{0});
  EXPECT_EQ(h.app->template_.layers[1].name, "Text 1");
  EXPECT_EQ(h.app->selection, 1u);
  h.send(message::ToggleVisible{1});
  EXPECT_FALSE(h.app->template_.layers[1].visible);
  // The deleted layer was selected and was the one using "Field 1", so both the selection and the
  // value have to go.
  h.send(message::DeleteLayer{1});
  EXPECT_FALSE(h.app->selection);
  EXPECT_FALSE(h.app->values.contains("Field 1"));
}

TEST(TitlesLayers, BoxInputs) {
  Harness h = empty_harness();
  h.send(message::AddShape{});
  struct Case {
    const char* text;
    const char* axis;
    float x, w, h;
  };
  // The cases run in order on one layer, so each expectation includes the earlier inputs. Width
  // and height are held to at least 1, so "0" and "-5" both give 1. Text that is no finite float,
  // such as "1e40", leaves the box as it was.
  Case cases[] = {
      {" 12.5 ", "x", 12.5f, 700, 200}, {"0", "w", 12.5f, 1, 200}, {"-5", "h", 12.5f, 1, 1},
      {"nan", "x", 12.5f, 1, 1},        {"inf", "w", 12.5f, 1, 1}, {"1e40", "x", 12.5f, 1, 1},
      {"abc", "x", 12.5f, 1, 1},        {"", "x", 12.5f, 1, 1},    {"300", "w", 12.5f, 300, 1},
  };
  for (auto& c : cases) {
    h.send(message::BoxText{0, c.text, c.axis});
    auto b = h.app->template_.layers[0].bounds;
    EXPECT_EQ(b.x, c.x) << c.text;
    EXPECT_EQ(b.w, c.w) << c.text;
    EXPECT_EQ(b.h, c.h) << c.text;
  }
}

TEST(TitlesLayers, AlignButtons) {
  Harness h = empty_harness();
  h.send(message::AddShape{});
  h.send(message::BoxText{0, "601", "w"});
  h.send(message::BoxText{0, "301", "h"});
  struct Case {
    AlignTo to;
    float x, y;
  };
  // Odd sizes show the rounding on a 1920 by 1080 canvas: (1920 - 601) / 2 is 659.5 and becomes
  // 660, and (1080 - 301) / 2 is 389.5 and becomes 390. Right and bottom give 1919 + 1 - 601 =
  // 1319 and 1080 - 301 = 779. Each button leaves the other axis where the previous case put it.
  Case cases[] = {{AlignTo::HCenter, 660, 440},  {AlignTo::Left, 0, 440}, {AlignTo::Right, 1319, 440},
                  {AlignTo::VCenter, 1319, 390}, {AlignTo::Top, 1319, 0}, {AlignTo::Bottom, 1319, 779}};
  for (auto& c : cases) {
    h.send(message::Align{c.to});
    EXPECT_EQ(h.app->template_.layers[0].bounds.x, c.x);
    EXPECT_EQ(h.app->template_.layers[0].bounds.y, c.y);
  }
}

TEST(TitlesLayers, PasteTextFallsBackToTheInternalClipboard) {
  Harness h = empty_harness();
  h.send(message::AddShape{});
  h.send(message::Copy{});
  ASSERT_TRUE(h.app->clipboard);
  std::string compact = *h.app->template_.layers[0].to_compact();
  // Valid JSON that is no layer, and a layer padded past 1 MiB: the
  // internal layer is pasted.
  std::string huge = compact + std::string(size_t(1) << 20, ' ');
  // The trailing spaces keep the JSON valid, so it is the size alone that rules out the second
  // text.
  for (const std::string& text : {std::string("{\"name\":\"x\"}"), huge}) {
    size_t n = h.app->template_.layers.size();
    h.send(message::PasteText{text});
    ASSERT_EQ(h.app->template_.layers.size(), n + 1);
    EXPECT_EQ(h.app->template_.layers.back().name, "Shape 1 copy");
  }
  // A layer from another window.
  tavlin_media::Layer other = h.app->template_.layers[0];
  // The new name and x tell this layer from the internal one: the pasted x is 5 + 20 = 25.
  other.name = "Other";
  other.bounds.x = 5;
  h.send(message::PasteText{*other.to_compact()});
  EXPECT_EQ(h.app->template_.layers.back().name, "Other copy");
  EXPECT_EQ(h.app->template_.layers.back().bounds.x, 25);
  // No clipboard text and nothing copied: nothing.
  Harness fresh = empty_harness();
  fresh.send(message::PasteText{std::nullopt});
  EXPECT_TRUE(fresh.app->template_.layers.empty());
}

TEST(TitlesLayers, ColorHexInputs) {
  Harness h = empty_harness();
  h.send(message::AddText{});
  auto& l = h.app->template_.layers[0];
  // Outline alpha is kept when a hex colour is typed.
  h.send(message::PropertyEdit{edit::Color{edit::ColorTarget::Outline, {0, 0, 0, 128}}});
  h.send(message::ColorHex{"#ff8800", edit::ColorTarget::Outline});
  EXPECT_EQ(edit::color_of(l, edit::ColorTarget::Outline), (tavlin_media::Rgba{255, 136, 0, 128}));
  // A half-typed colour stays in the input, so that typing can go on, but the layer keeps its last
  // valid colour.
  h.send(message::ColorHex{"ff88", edit::ColorTarget::Outline});
  EXPECT_EQ(h.app->hex_inputs.at(edit::ColorTarget::Outline), "ff88");
  EXPECT_EQ(edit::color_of(l, edit::ColorTarget::Outline), (tavlin_media::Rgba{255, 136, 0, 128}));
  // Surrounding spaces and repeated hash signs are dropped before the digits are read.
  h.send(message::ColorHex{" ##00ff00 ", edit::ColorTarget::Main});
  EXPECT_EQ(edit::color_of(l, edit::ColorTarget::Main), (tavlin_media::Rgba{0, 255, 0, 255}));
  h.send(message::ColorHex{"#123456", edit::ColorTarget::Border});  // a text layer has none
  EXPECT_EQ(h.app->hex_inputs.at(edit::ColorTarget::Border), "#123456");
}

// A preset replaces the whole template and counts as a new, unsaved document without a path. It is
// still one undo step, so undo brings back the old template with its added shape. An index outside
// the preset list does nothing.
TEST(TitlesLayers, PresetsOpenAndUndo) {
  Harness h;
  auto before = h.app->template_;
  h.send(message::PresetChosen{99});
  EXPECT_EQ(h.app->template_, before);
  h.send(message::AddShape{});
  h.send(message::Select{0});
  h.send(message::PresetChosen{1});
  EXPECT_TRUE(h.app->dirty);
  EXPECT_FALSE(h.app->path);
  EXPECT_FALSE(h.app->selection);
  EXPECT_EQ(h.app->values, h.app->template_.default_values());
  h.key("z", true);
  EXPECT_EQ(h.app->template_.layers.size(), before.layers.size() + 1);
}

// A file that cannot be opened leaves the current template untouched and explains itself in a
// notice; for a missing file the notice names it.
TEST(TitlesLayers, OpenErrorsBecomeNotices) {
  Harness h;
  const tavlin_test::TempDir temp("titles-open");
  const fs::path& dir = temp.path();
  { std::ofstream(dir / "bad.tvtitle") << R"({"format":"other","name":"x","layers":[]})"; }
  auto before = h.app->template_;
  h.send(message::Opened{dir / "bad.tvtitle"});
  ASSERT_TRUE(h.app->notice);
  EXPECT_EQ(h.app->notice->first, "not a Tavlin title");
  EXPECT_EQ(h.app->template_, before);
  h.send(message::Opened{dir / "missing.tvtitle"});
  EXPECT_NE(h.app->notice->first.find("missing.tvtitle"), std::string::npos) << h.app->notice->first;
}

}  // namespace
}  // namespace tavlin_5
