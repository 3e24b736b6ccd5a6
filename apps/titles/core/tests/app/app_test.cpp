/*
 * Drives the titles application through a test harness: each test sends messages or key presses
 * and then reads the application's state back, such as the template, the undo list, the values,
 * the notice or the live link. A message has taken effect by the time send returns, so steps and
 * checks simply alternate. Tests about time move it with h.advance and compare stamps with h.wall,
 * so none of them sleeps. Some tests write fields directly to set up a state; this bypasses the
 * message handling, so the effect shows with the next message.
 */
#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/app/playout.hpp"
#include "tavlin_titles/timeline/timeline.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <tavlin/json.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_presets.hpp>

#include "support/harness.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_5 {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// Each added shape takes one snapshot, so 101 additions run one past the limit of 100 and the
// oldest snapshot, the template before the first shape, is dropped. That is why a hundred undos
// end at start + 1 and not at start.
TEST(TitlesUndo, HundredSnapshotsAreKept) {
  Harness h;
  size_t start = h.app->template_.layers.size();
  for (int i = 0; i < 101; ++i) h.send(message::AddShape{});
  EXPECT_EQ(h.app->undo.size(), 100u);
  for (int i = 0; i < 100; ++i) h.key("z", true);
  EXPECT_EQ(h.app->template_.layers.size(), start + 1);  // back to after the first addition
  // The undo list is empty here. This press must neither change the template nor spoil the redo
  // list, which the next two redos use to climb to start + 2 and start + 3.
  h.key("z", true);
  EXPECT_EQ(h.app->template_.layers.size(), start + 1);
  h.key("y", true);
  EXPECT_EQ(h.app->template_.layers.size(), start + 2);
  h.key("z", true, /*shift=*/true);  // Ctrl+Shift+Z redoes
  EXPECT_EQ(h.app->template_.layers.size(), start + 3);
}

// Three kinds of run, each made of several messages: a drag, typing into one input and a series of
// nudges. Each has to cost one snapshot, so three undos lead from the final state back to the
// original template.
TEST(TitlesUndo, RunsAreOneStepEach) {
  Harness h;
  const auto original = h.app->template_;
  // A drag of twenty moves.
  for (int i = 0; i < 20; ++i) h.send(message::CanvasDrag{0, {float(i), float(i), 100, 50}, false});
  // The closing message carries an all-zero box, yet the expected bounds are those of the
  // twentieth move, where i is 19. The end closes the run here without placing the layer.
  h.send(message::CanvasDrag{0, {}, true});
  EXPECT_EQ(h.app->template_.layers[0].bounds, (tavlin_media::Box2{19, 19, 100, 50}));
  // Typing into the x input.
  for (const char* t : {"1", "12", "120"}) h.send(message::BoxText{1, t, "x"});
  EXPECT_EQ(h.app->template_.layers[1].bounds.x, 120.0f);
  // Five nudges with Shift.
  h.send(message::Select{1});
  float x = h.app->template_.layers[1].bounds.x;
  // Shift makes a nudge 10 units wide, so five of them move x from 120 to 170.
  for (int i = 0; i < 5; ++i) h.named("ArrowRight", false, true);
  EXPECT_EQ(h.app->template_.layers[1].bounds.x, x + 50);
  EXPECT_EQ(h.app->undo.size(), 3u);
  // One undo takes back all five nudges at once and lands on the typed 120, not on 160.
  h.key("z", true);
  EXPECT_EQ(h.app->template_.layers[1].bounds.x, 120.0f);
  // These two undo the typing and then the drag. Comparing the whole template also catches a
  // leftover change in some other property.
  h.key("z", true);
  h.key("z", true);
  EXPECT_EQ(h.app->template_, original);
}

// Slider edits of the same kind merge into one undo step, while switches such as Bold take a
// snapshot each. The fifteen sizes from 10 to 80 count as one, Bold ends that run, and the Size
// after it starts a new one, which gives base + 3. The three Bold edits that follow do not merge
// and give base + 6.
TEST(TitlesUndo, PropertyEditRunsMergeBySliderKind) {
  Harness h;
  h.send(message::AddText{});
  size_t base = h.app->undo.size();
  for (int i = 10; i <= 80; i += 5) h.send(message::PropertyEdit{edit::Size{float(i)}});
  h.send(message::PropertyEdit{edit::Bold{false}});
  h.send(message::PropertyEdit{edit::Size{20}});
  EXPECT_EQ(h.app->undo.size(), base + 3);
  for (int i = 0; i < 3; ++i) h.send(message::PropertyEdit{edit::Bold{i % 2 == 0}});
  EXPECT_EQ(h.app->undo.size(), base + 6);
}

TEST(TitlesUndo, StalePropertyEditTakesNoSnapshot) {
  Harness h;
  h.send(message::Select{0});
  // Written directly, because Select could not be relied on to leave an index past the end. The
  // edit finds no layer at 99 and must leave both the undo list and the dirty flag alone, or an
  // undo step without any change would appear.
  h.app->selection = 99;  // a layer deleted since
  size_t before = h.app->undo.size();
  h.send(message::PropertyEdit{edit::Size{30}});
  EXPECT_EQ(h.app->undo.size(), before);
  EXPECT_FALSE(h.app->dirty);
}

// Dirty is the difference between the current template and the saved one, not a flag that edits
// set and saving clears. Undo after a save therefore makes the document dirty, and redo makes it
// clean again without another save.
TEST(TitlesUndo, DirtyFollowsTheSavedTemplate) {
  Harness h;
  tavlin_test::TempDir dir{"titles-test"};
  EXPECT_FALSE(h.app->dirty);
  // Before the first save the title shows the template's name; afterwards it shows the file name.
  // A trailing dot marks unsaved changes in both forms.
  EXPECT_EQ(h.app->title(), "Tavlin (Titles) — " + h.app->template_.name);
  h.send(message::AddShape{});
  EXPECT_TRUE(h.app->dirty);
  EXPECT_TRUE(h.app->title().ends_with(" •"));
  // The chosen path has no extension, and the save appends one, so "a" becomes a.tvtitle.
  h.send(message::SaveTo{dir.path() / "a"});
  ASSERT_TRUE(fs::exists(dir.path() / "a.tvtitle"));
  EXPECT_FALSE(h.app->dirty);
  EXPECT_EQ(h.app->title(), "Tavlin (Titles) — a.tvtitle");
  // The file holds the added shape and this undo removes it.
  h.key("z", true);  // differs from the file now
  EXPECT_TRUE(h.app->dirty);
  EXPECT_TRUE(h.app->title().ends_with(" •"));
  h.key("y", true);  // back to what was saved
  EXPECT_FALSE(h.app->dirty);
}

// The arguments of h.key after the key are Ctrl, Shift and Alt. Presses that should do nothing are
// mixed with working ones, so a shortcut that matches too loosely fails one of the checks.
TEST(TitlesKeys, ShortcutTable) {
  Harness h;
  tavlin_test::TempDir dir{"titles-test"};
  // With a path set, a plain save writes straight to k.tvtitle, so the existence of that file
  // tells which of the next three shortcuts saved.
  h.app->path = dir.path() / "k.tvtitle";
  h.key("S", true, /*shift=*/false);  // a reported capital S does nothing
  h.key("s", true, /*shift=*/true);   // Ctrl+Shift+S
  EXPECT_FALSE(fs::exists(dir.path() / "k.tvtitle"));
  h.key("s", true, false, /*alt=*/true);  // Ctrl+Alt+S saves
  EXPECT_TRUE(fs::exists(dir.path() / "k.tvtitle"));
  h.key("=", true);
  EXPECT_FLOAT_EQ(h.app->zoom, 1.25f);
  h.key("-", true);
  EXPECT_FLOAT_EQ(h.app->zoom, 1.0f);
  // Moves both pan and zoom away from their defaults, so that the check after Ctrl+0 proves that
  // both are reset.
  h.send(message::SetView{30, 40, 2});
  h.key("0", true);
  EXPECT_EQ(h.app->zoom, 1.0f);
  EXPECT_EQ(h.app->pan, (std::pair<float, float>{0, 0}));
  h.key("s", false);  // no Ctrl: nothing
  h.named("Enter");   // Enter alone: nothing
  EXPECT_FALSE(h.app->on_air);
  h.named("Enter", true);
  EXPECT_TRUE(h.app->on_air);
  size_t n = h.app->template_.layers.size();
  h.named("Delete");  // nothing selected
  h.named("Escape");
  EXPECT_EQ(h.app->template_.layers.size(), n);
  // The same key now has a selection to work on. It removes the layer and clears the selection,
  // which would otherwise point at a different layer or past the end.
  h.send(message::Select{0});
  h.named("Delete");
  EXPECT_EQ(h.app->template_.layers.size(), n - 1);
  EXPECT_FALSE(h.app->selection);
  // A release of the same Ctrl+Enter that went on air. If releases were handled like presses, one
  // keystroke would take the title on and straight off again.
  KeyEvent release;
  release.named = "Enter";
  release.ctrl = true;
  release.pressed = false;
  h.send(message::Key{release});
  EXPECT_TRUE(h.app->on_air);
}

// Copy writes the layer as compact text to the system clipboard, and paste reads it back through
// clipboard_reader. The harness records the writes, and the test feeds the recorded text into the
// reader to close the loop.
TEST(TitlesKeys, CopyDuplicateAndPasteThroughTheClipboard) {
  Harness h;
  h.send(message::Select{0});
  h.key("c", true);
  ASSERT_EQ(h.clipboard_writes.size(), 1u);
  EXPECT_EQ(h.clipboard_writes[0], *h.app->template_.layers[0].to_compact());
  EXPECT_EQ(h.clipboard_writes[0].find('\n'), std::string::npos);
  std::string text = h.clipboard_writes[0];
  // The lambda captures its own copy of the text, so both pastes read the same layer.
  h.app->clipboard_reader = [text] { return std::optional<std::string>(text); };
  size_t n = h.app->template_.layers.size();
  h.key("v", true);
  h.key("v", true);
  ASSERT_EQ(h.app->template_.layers.size(), n + 2);
  const auto& src = h.app->template_.layers[0];
  // Both pastes sit 20 units from the source and share one position: the offset is counted from
  // the copied layer and does not grow with each paste.
  for (size_t i : {n, n + 1}) {
    EXPECT_EQ(h.app->template_.layers[i].bounds.x, src.bounds.x + 20);
    EXPECT_EQ(h.app->template_.layers[i].bounds.y, src.bounds.y + 20);
    EXPECT_EQ(h.app->template_.layers[i].name, src.name + " copy");
  }
  h.key("d", true);
  EXPECT_EQ(h.app->template_.layers.back().name, src.name + " copy copy");
}

// A notice is removed by a message that arrives more than four seconds after it was set. Tick is
// exempt, so the notice survives even ten seconds of ticks and goes with the next other message.
TEST(TitlesNotice, StaysUntilTheFirstOtherMessageAfterFourSeconds) {
  Harness h;
  h.app->notify("hello");
  h.advance(10s);
  h.send(message::Tick{});
  ASSERT_TRUE(h.app->notice);
  h.send(message::ToggleGrid{});
  EXPECT_FALSE(h.app->notice);
  // Setting a notice restarts its time. At exactly 4000 ms it stays, and at 4001 ms the next
  // message clears it, so the limit is a strict "longer than".
  h.app->notify("again");
  h.advance(4s);
  h.send(message::ToggleGrid{});
  EXPECT_TRUE(h.app->notice);  // exactly 4 s: still there
  h.advance(1ms);
  h.send(message::ToggleGrid{});
  EXPECT_FALSE(h.app->notice);
}

// Follows the live link through a full cycle of off, on, off and on. Edits reach the link while
// the title is on air; off air they stay private until the next take, which publishes template,
// visibility and time stamps in one snapshot.
TEST(TitlesTake, PublishesOnAirOnlyWithStampsAndFlagTogether) {
  Harness h;
  // Holds the link itself, not a snapshot, so each later snapshot() call sees what the application
  // has published by then.
  auto live = h.app->live;
  live::Live fresh = live->snapshot();
  EXPECT_FALSE(fresh.visible);
  EXPECT_FALSE(fresh.shown_at_ms);
  EXPECT_EQ(fresh.template_, h.app->template_);

  h.send(message::Rename{"off air edit"});
  EXPECT_NE(live->snapshot().template_.name, "off air edit");

  h.send(message::Take{});
  live::Live on = live->snapshot();
  EXPECT_TRUE(on.visible);
  EXPECT_EQ(on.shown_at_ms, h.wall);
  EXPECT_FALSE(on.hidden_at_ms);
  EXPECT_EQ(on.template_.name, "off air edit");

  // On air a value goes through at once, with no further take.
  h.send(message::SetValue{"x", "y"});
  EXPECT_EQ(live->snapshot().values.at("x"), "y");

  // Remembers the moment of the take. Going off must keep this shown stamp and add a hidden stamp
  // two seconds later, because the out animation needs both.
  int64_t t1 = h.wall;
  h.advance(2s);
  h.send(message::Take{});
  live::Live off = live->snapshot();
  EXPECT_FALSE(off.visible);
  EXPECT_EQ(off.shown_at_ms, t1);
  EXPECT_EQ(off.hidden_at_ms, h.wall);
  h.send(message::Rename{"later"});
  EXPECT_EQ(live->snapshot().template_.name, "off air edit");

  h.advance(1s);
  // Going on again renews the shown stamp and drops the hidden one. A hidden stamp left over from
  // the last round would make the title look as if it were leaving. The name edited off air
  // appears with this take.
  h.send(message::Take{});
  live::Live again = live->snapshot();
  EXPECT_EQ(again.shown_at_ms, h.wall);
  EXPECT_FALSE(again.hidden_at_ms);
  EXPECT_EQ(again.template_.name, "later");
}

// hidden_at is set while the out animation runs. A tick after its end clears both stamps, and a
// preview is likewise ended by a tick.
TEST(TitlesTake, TickEndsTheOffAnimationAndPreviews) {
  Harness h;
  h.send(message::Take{});
  // A preview is refused on air, because it would disturb the animation that is being shown.
  h.send(message::PreviewIn{});
  EXPECT_FALSE(h.app->preview_at);
  h.send(message::Take{});
  ASSERT_TRUE(h.app->hidden_at);
  // The title is still leaving, so this take brings it back on air and cancels the pending end.
  h.send(message::Take{});  // again within the out animation
  EXPECT_TRUE(h.app->on_air);
  EXPECT_FALSE(h.app->hidden_at);
  h.send(message::Take{});
  // Ten seconds outlast the out animation, so the tick has to finish it.
  h.advance(10s);
  h.send(message::Tick{});
  EXPECT_FALSE(h.app->shown_at);
  EXPECT_FALSE(h.app->hidden_at);
  h.send(message::PreviewOut{});
  ASSERT_TRUE(h.app->preview_at);
  auto tl = h.app->timeline();
  // An out preview starts with the in animation already one second past its end, so the title is
  // fully shown and just the exit moves.
  EXPECT_FLOAT_EQ(*tl.since_shown, timeline::in_length(h.app->template_) + 1.0f);
  EXPECT_FLOAT_EQ(*tl.since_hidden, 0.0f);
  // Goes 601 ms past the out animation: for an out length of 0.5 s the clock moves 1101 ms. The
  // preview has to be over by then.
  h.advance(std::chrono::milliseconds(int(timeline::out_length(h.app->template_) * 1000) + 601));
  h.send(message::Tick{});
  EXPECT_FALSE(h.app->preview_at);
}

// The timer is as fast as the picture needs. Nothing moving gives no timer, a clock asks for 250
// ms even off air, and a ticker on air asks for 33 ms, which wins over the clock still in the
// template.
TEST(TitlesSubscription, TimersFollowTheState) {
  Harness h;
  h.app->template_.layers.clear();
  EXPECT_FALSE(h.app->subscription().tick_ms);
  h.send(message::AddClock{});
  EXPECT_EQ(h.app->subscription().tick_ms, 250);
  h.send(message::AddTicker{});
  h.send(message::Take{});
  EXPECT_EQ(h.app->subscription().tick_ms, 33);
  EXPECT_FALSE(h.app->subscription().data_tick);
  // Source and auto-advance are set directly, so that no load is started. The data timer runs once
  // both are present.
  h.app->data_source = DataSource{datasource::SourceKind::File, "x"};
  h.app->data_auto = true;
  EXPECT_TRUE(h.app->subscription().data_tick);
}

// Text that is not a whole number counts as 0 before the step is added, so "3.5" with step -1
// gives -1. Step 0 is a reset: "12" becomes "0". Results stop at the ends of the 64-bit range
// instead of wrapping, while a text too long for that range counts as no number, so twenty nines
// plus 1 give 1.
TEST(TitlesValues, StepRule) {
  struct Case {
    const char* value;
    int64_t step;
    const char* want;
  };
  Case cases[] = {
      {" 7 ", 1, "8"},
      {"seven", 1, "1"},
      {"12", 0, "0"},
      {"abc", -1, "-1"},
      {"3.5", -1, "-1"},
      {"+4", 1, "5"},
      {"", 2, "2"},
      {"9223372036854775807", 1, "9223372036854775807"},
      {"-9223372036854775808", -5, "-9223372036854775808"},
      {"99999999999999999999", 1, "1"},
  };
  for (auto& c : cases) EXPECT_EQ(step_value(c.value, c.step), c.want) << c.value << " " << c.step;
  Harness h;
  // A value that does not exist yet is created, counting from 0.
  h.send(message::StepValue{"missing", 3});
  EXPECT_EQ(h.app->values.at("missing"), "3");
}

// A clock's state is kept as text among the values and parsed back here, and no clock layer is
// needed for it. Elapsed time adds up over several runs: 5 s and 3 s make 8000 ms, and a stopped
// clock has no running_since.
TEST(TitlesValues, ClocksStartStopAndReset) {
  Harness h;
  h.send(message::ClockControl{"c", clock_action::Start{}});
  h.advance(5s);
  h.send(message::ClockControl{"c", clock_action::Stop{}});
  h.send(message::ClockControl{"c", clock_action::Start{}});
  h.advance(3s);
  h.send(message::ClockControl{"c", clock_action::Stop{}});
  auto s = tavlin_media::ClockState::parse(h.app->values.at("c"));
  EXPECT_EQ(s.elapsed, 8000);
  EXPECT_FALSE(s.running_since);
  h.send(message::ClockControl{"c", clock_action::Reset{}});
  s = tavlin_media::ClockState::parse(h.app->values.at("c"));
  EXPECT_EQ(s.elapsed, 0);
  EXPECT_FALSE(s.running_since);
  h.send(message::ClockControl{"c", clock_action::Start{}});
  h.advance(1s);
  // Resetting a running clock keeps it running from now on, whereas the reset of the stopped clock
  // above left it stopped at zero.
  h.send(message::ClockControl{"c", clock_action::Reset{}});
  s = tavlin_media::ClockState::parse(h.app->values.at("c"));
  EXPECT_EQ(s.running_since, h.wall);
  h.send(message::ClockControl{"c", clock_action::SetDuration{-5}});
  EXPECT_EQ(tavlin_media::ClockState::parse(h.app->values.at("c")).duration, 0);
}

// A field's value follows the layer's text as long as the two are equal. Once the operator has
// typed something else the edit leaves it alone, and typing the layer's text again renews the tie.
TEST(TitlesValues, SyncFollowsFields) {
  Harness h;
  h.app->template_.layers.clear();
  h.app->values.clear();
  h.send(message::AddText{});  // Field 1
  EXPECT_EQ(h.app->values.at("Field 1"), "Your text");
  h.send(message::SetValue{"Field 1", "typed"});
  h.send(message::PropertyEdit{edit::Text{"new text"}});
  EXPECT_EQ(h.app->values.at("Field 1"), "typed");  // the operator's own value stays
  h.send(message::SetValue{"Field 1", "new text"});
  h.send(message::PropertyEdit{edit::Text{"newer"}});
  EXPECT_EQ(h.app->values.at("Field 1"), "newer");  // follows while equal
  // Renaming the field removes the old key, so no value stays behind for a field that no layer
  // uses.
  h.send(message::PropertyEdit{edit::Field{"B"}});
  EXPECT_FALSE(h.app->values.contains("Field 1"));
  EXPECT_EQ(h.app->values.at("B"), "newer");
  // The clock is the second layer, hence "Clock 2", and its new value has to parse as a clock at
  // zero.
  h.send(message::AddClock{});
  EXPECT_EQ(tavlin_media::ClockState::parse(h.app->values.at("Clock 2")).elapsed, 0);
}

}  // namespace
}  // namespace tavlin_5

namespace tavlin_5 {
namespace {

// Runs with real rendering, so each message that changes the view leaves a new picture in preview.
// The picture is drawn at half size up to a zoom of 1.2 and at the full 1920 by 1080 above it.
TEST(TitlesPreview, SizeBackgroundAndWhichValues) {
  testing::Harness h(/*render=*/true);
  h.send(message::SetView{0, 0, 1.2f});
  ASSERT_TRUE(h.app->preview);
  EXPECT_EQ(h.app->preview->width, 960u);
  h.send(message::SetView{0, 0, 1.21f});
  EXPECT_EQ(h.app->preview->width, 1920u);
  EXPECT_EQ(h.app->preview->height, 1080u);
  h.send(message::Fit{});
  // Steady renders take turns with two buffers once nobody else holds them.
  const void* first = h.app->preview.get();
  h.send(message::ToggleSafeArea{});
  const void* second = h.app->preview.get();
  h.send(message::ToggleSafeArea{});
  EXPECT_NE(first, second);
  EXPECT_EQ(h.app->preview.get(), first);
  // A buffer the window still holds is not drawn over.
  auto held = h.app->preview;
  // By turns, the second of these renders would land in the held buffer again. As the pointer is
  // still in use, another buffer has to be taken.
  h.send(message::ToggleSafeArea{});
  h.send(message::ToggleSafeArea{});
  EXPECT_NE(h.app->preview.get(), held.get());
  held.reset();
  // Without layers: the checkerboard alone, lighter cell first.
  h.app->template_.layers.clear();
  // Clearing the layers directly draws nothing, so a message is needed to bring the new picture.
  h.send(message::ToggleGrid{});
  EXPECT_EQ(h.app->preview->pixel(0, 0), (tavlin_media::Rgba{56, 60, 70, 255}));
  // Sixteen pixels to the right lies the neighbouring cell, and the diagonal one at (16, 16) has
  // the first colour again.
  EXPECT_EQ(h.app->preview->pixel(16, 0), (tavlin_media::Rgba{44, 48, 56, 255}));
  EXPECT_EQ(h.app->preview->pixel(16, 16), (tavlin_media::Rgba{56, 60, 70, 255}));
  // On the layer tab the template's own texts are shown; elsewhere the
  // play-out values.
  h.send(message::AddText{});
  // Adding a layer opens the layer tab. The picture kept below also holds its buffer, so later
  // renders cannot overwrite what they are compared with.
  ASSERT_EQ(h.app->right_tab, RightTab::LayerTab);
  auto stored = h.app->preview;
  h.send(message::SetValue{"Field 1", "Something else entirely"});
  EXPECT_EQ(*h.app->preview, *stored);
  h.send(message::SelectTab{RightTab::PlayOutTab});
  EXPECT_NE(*h.app->preview, *stored);
}

// A drag normally ends with a message whose last member is true. When its layer is hidden or
// deleted in between, that message does not come, and the run has to end by itself, or the next
// drag would merge into the old undo step.
TEST(TitlesUndo, ADragWhoseLayerGoesAwayEndsAndTheNextDragIsItsOwnStep) {
  struct Case {
    const char* what;
    Message interrupt;
  } cases[] = {{"hidden", message::ToggleVisible{0}}, {"deleted", message::DeleteLayer{0}}};
  for (const auto& c : cases) {
    Harness h;
    ASSERT_GE(h.app->template_.layers.size(), 2u);
    h.send(message::CanvasDrag{0, {5, 5, 100, 50}, false});
    size_t after_first = h.app->undo.size();
    h.send(c.interrupt);
    size_t after_interrupt = h.app->undo.size();
    EXPECT_EQ(after_interrupt, after_first + 1) << c.what;
    // The canvas sends no end for the lost drag; the next drag is a new step.
    size_t other = h.app->template_.layers.size() - 1;
    // Deleting layer 0 from a list of two leaves index 0 here, the same index as the lost drag, so
    // an equal index must not be enough to continue a run.
    h.send(message::CanvasDrag{other, {7, 7, 100, 50}, false});
    EXPECT_EQ(h.app->undo.size(), after_interrupt + 1) << c.what;
    h.send(message::CanvasDrag{other, {8, 8, 100, 50}, true});
    // One undo has to go back before the whole second drag, not to its first position.
    h.key("z", true);
    EXPECT_NE(h.app->template_.layers[other].bounds, (tavlin_media::Box2{7, 7, 100, 50})) << c.what;
  }
}

TEST(TitlesUndo, ADragOfAHiddenLayerChangesNothing) {
  Harness h;
  h.send(message::ToggleVisible{0});
  auto before = h.app->template_;
  size_t undo = h.app->undo.size();
  h.send(message::CanvasDrag{0, {1, 1, 10, 10}, false});
  EXPECT_EQ(h.app->template_, before);
  EXPECT_EQ(h.app->undo.size(), undo);
}

TEST(TitlesPictures, APathThatIsNotUtf8IsRefusedWhenChosen) {
  Harness h;
  // The bytes ff and fe occur nowhere in UTF-8. A path holding them could not be written into the
  // template's text form, so it is refused on picking and not later on saving.
  fs::path bad = fs::path("/tmp") / std::string("pic\xff\xfe.png");
  size_t layers = h.app->template_.layers.size();
  h.send(message::ImagePicked{bad});
  EXPECT_EQ(h.app->template_.layers.size(), layers) << "no layer with an unwritable path";
  ASSERT_TRUE(h.app->notice);
  EXPECT_NE(h.app->notice->first.find("UTF-8"), std::string::npos);
  EXPECT_TRUE(h.app->template_.to_compact()) << "the template stays writable";

  h.send(message::AddText{});
  // Gives the field the name that the picked picture will be stored under.
  h.send(message::PropertyEdit{edit::Field{"photo"}});
  h.send(message::SetValue{"photo", "/tmp/a.png"});
  // Cleared so that the notice checked below can come from the second refusal alone.
  h.app->notice.reset();
  h.send(message::ValueImagePicked{"photo", bad});
  EXPECT_EQ(h.app->values["photo"], "/tmp/a.png");
  ASSERT_TRUE(h.app->notice);
  // A good path is taken whole.
  h.send(message::ValueImagePicked{"photo", fs::path("/tmp/ok ü.png")});
  EXPECT_EQ(h.app->values["photo"], "/tmp/ok ü.png");
}

}  // namespace
}  // namespace tavlin_5
