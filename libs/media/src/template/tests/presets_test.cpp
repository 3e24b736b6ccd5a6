/*
 * Checks the built-in template presets: first their order, names, layer counts, fields and redraw
 * rules, then the pictures they give. Tests pick presets by position in the list, so reordering it
 * breaks them even when no template changes. The last test renders every preset on one thread,
 * then on eight at once, and expects equal frames. Those threads share the sprite and strip
 * caches, which are emptied before each of the two passes.
 */
#include "tavlin_media/template_presets.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tavlin_media/template_clock.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_media/template_text.hpp"

namespace tavlin_media {
namespace {

// The result points into t, so t must outlive it. A missing name records a failure but does not
// stop the test: the caller carries on with the first layer, which therefore has to exist.
const Layer& layer_named(const Template& t, std::string_view name) {
  for (const Layer& l : t.layers)
    if (l.name == name) return l;
  ADD_FAILURE() << "no layer " << name;
  return t.layers.front();
}

TEST(Presets, TheTenTemplates) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"titles.preset.lower_third", "Lower third"},
      {"titles.preset.breaking", "Breaking news"},
      {"titles.preset.score", "Score bug"},
      {"titles.preset.full_screen", "Full screen"},
      {"titles.preset.corner", "Corner tag"},
      {"titles.preset.ticker", "News ticker"},
      {"titles.preset.clock", "Clock"},
      {"titles.preset.scoreboard", "Scoreboard"},
      {"titles.preset.two_people", "Two people"},
      {"titles.preset.countdown", "Starting soon"}};
  const auto list = presets();
  // Must stop the test on a mismatch, because the loop below indexes expected and layer_counts by
  // the same i.
  ASSERT_EQ(list.size(), expected.size());
  const std::vector<size_t> layer_counts = {4, 4, 5, 4, 2, 4, 2, 12, 8, 5};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].first, expected[i].first);
    EXPECT_EQ(list[i].second.name, expected[i].second);
    EXPECT_EQ(list[i].second.format, "tavlin-title-1");
    EXPECT_EQ(list[i].second.layers.size(), layer_counts[i]) << expected[i].second;
  }
  EXPECT_EQ(presets(), list);
  EXPECT_EQ(Template::default_(), list[0].second);
}

TEST(Presets, FieldsAndTimings) {
  const auto list = presets();
  const Template& lower = list[0].second;
  EXPECT_EQ(lower.fields(), (std::vector<std::string>{"Name", "Role"}));
  EXPECT_EQ(lower.default_values(), (FieldValues{{"Name", "Nome Sobrenome"}, {"Role", "Repórter · Tavlin"}}));
  // The pairs bracket the end of the animations: still moving at 0.99 but settled at 1.01 when
  // shown, and 0.59 against 0.61 when hidden.
  EXPECT_TRUE(lower.needs_redraw(true, false, 0.99f, 0));
  EXPECT_FALSE(lower.needs_redraw(true, false, 1.01f, 0));
  EXPECT_TRUE(lower.needs_redraw(false, true, 0, 0.59f));
  EXPECT_FALSE(lower.needs_redraw(false, true, 0, 0.61f));

  const Template& board = list[7].second;
  EXPECT_EQ(board.fields(), (std::vector<std::string>{"Home", "Home score", "Away score", "Away", "Period"}));
  EXPECT_EQ(board.clock_fields(), (std::vector<std::string>{"Game clock"}));
  EXPECT_EQ(std::get<kind::Text>(layer_named(board, "Dash").kind).field, "");
  // Long after any animation, the two presets with a running clock still need redrawing, while the
  // full screen one does not.
  EXPECT_TRUE(board.needs_redraw(true, false, 1000, 0));
  EXPECT_TRUE(list[6].second.needs_redraw(true, false, 1000, 0));
  EXPECT_FALSE(list[3].second.needs_redraw(true, false, 1000, 0));

  const auto& countdown = std::get<kind::Clock>(layer_named(list[9].second, "Countdown").kind);
  // No clock state is passed, so the full duration is expected whatever now_ms() returns.
  EXPECT_EQ(clock_text(countdown.mode, countdown.format, countdown.target, countdown.duration, {}, now_ms()),
            "05:00");

  // The labels have no field: a data row cannot change them.
  for (size_t i : {1, 5}) {
    const Template& t = list[i].second;
    const Layer& label = layer_named(t, "Label text");
    EXPECT_EQ(std::get<kind::Text>(label.kind).field, "");
    auto plain = template_::layer_sprite(label, {}, {}, 1920, 1080);
    // The row tries both the layer's name and the empty field name as keys; neither may replace
    // the label.
    auto with_row = template_::layer_sprite(label, {{"Label text", "X"}, {"", "Y"}}, {}, 1920, 1080);
    ASSERT_TRUE(plain && with_row);
    // Compares pointers, not pixels: both calls must hand back the same shared frame.
    EXPECT_EQ(plain->frame.get(), with_row->frame.get());
  }
}

TEST(Presets, StartingSoonTitleIsUpperCased) {
  const Template t = presets()[9].second;
  Layer title = layer_named(t, "Title");
  // Drawn before the edits below, which change title in place through the text reference.
  auto drawn = template_::layer_sprite(title, {}, {}, 1920, 1080);
  auto& text = std::get<kind::Text>(title.kind);
  EXPECT_EQ(text.text, "Começamos em breve");
  text.style.uppercase = false;
  text.text = "COMEÇAMOS EM BREVE";
  auto upper = template_::layer_sprite(title, {}, {}, 1920, 1080);
  ASSERT_TRUE(drawn && upper);
  // The capital Ç makes this fail if only ASCII letters are upper-cased.
  EXPECT_EQ(*drawn->frame, *upper->frame);
}

// Renders every preset at a few moments of its life.
std::vector<Frame> render_all(uint32_t w, uint32_t h) {
  std::vector<Frame> out;
  // A fixed time keeps the clock presets identical between passes; the real time could move on
  // between two renders.
  const int64_t now = 1'704'067'200'000;
  for (const auto& [key, t] : presets()) {
    const FieldValues values = t.default_values();
    // In turn: during the entrance, settled, 0.2 s into the exit, and a still with no animation.
    // Ten presets give 40 frames.
    for (Timing timing : {Timing{0.3f, std::nullopt, now}, Timing{2.0f, std::nullopt, now},
                          Timing{2.0f, 0.2f, now}, Timing{std::nullopt, std::nullopt, now}})
      out.push_back(template_::render_timeline(t, values, w, h, timing));
  }
  return out;
}

TEST(Presets, RenderFromEightThreadsAtOnce) {
  template_::SPRITES.clear();
  template_::STRIPS.clear();
  const auto reference = render_all(640, 360);
  for (const Frame& f : reference) ASSERT_EQ(f.width, 640u);
  // Cold caches, so the threads race on building sprites, strips and text.
  template_::SPRITES.clear();
  template_::STRIPS.clear();
  // Sized before any thread starts, so each one writes only its own element and needs no lock.
  std::vector<std::vector<Frame>> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      results[i] = render_all(640, 360);
      // A font list is asked for while others draw.
      if (i == 0) {
        EXPECT_FALSE(font_families().empty());
      }
    });
  // Every thread must finish before results and the violation count are read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, reference);
  EXPECT_EQ(template_::lock_nesting_violations(), 0u);
}

}  // namespace
}  // namespace tavlin_media
