/*
 * Drives the real Titles view over a test state and checks both directions between them. State
 * reaches the widgets only through sync, while clicks and typing come back as messages caught by a
 * recorder. A test either takes those messages and inspects them, leaving the state as it was, or
 * delivers them to the state and reads the widgets after the sync that follows. Many tests also
 * write state fields directly, and then have to call sync before they look at a widget.
 */
#include "tavlin_titles_ui/window/window.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_presets.hpp>

#include "support/harness.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/recorder.hpp"

namespace tavlin_5::view {
namespace {

// Reads the look from a dynamic property, so a test can name it without comparing colours. A
// widget without the property gives an empty string.
std::string style_of(QWidget* w) { return w->property("tavlinStyle").toString().toStdString(); }
std::string text_of(QLabel* l) { return l->text().toStdString(); }
std::string text_of(QAbstractButton* b) { return b->text().toStdString(); }

// The window over a test state, with the messages it posts recorded.
struct Window {
  testing::Harness h;
  tavlin_ui::test::Recorder<Message> rec;
  // Declared last so that it is destroyed first, while the state and the recorder it was built
  // with still exist.
  std::unique_ptr<window::TitlesView> view;

  // The view is made in the body because Qt needs the application object before the first widget.
  // Layers and selection are emptied so that tests can count from zero. The window is not shown
  // here, which is why most tests ask isHidden: isVisible would be false for every child of an
  // unshown window.
  Window() {
    tavlin_ui::test::gui_app();
    h.app->template_.layers.clear();
    h.app->selection.reset();
    view = std::make_unique<window::TitlesView>(*h.app, rec.sender());
    view->resize(1500, 940);
  }
  void sync() { view->sync(*h.app); }
  // Delivers what the view posted to the state, then syncs.
  std::vector<Message> deliver() {
    auto got = rec.take();
    for (const auto& m : got) h.send(m);
    sync();
    return got;
  }
  // Leaves the new layer last in the list and selected. The name is written straight to the state,
  // so the widgets show it only after the next sync.
  void add_text(std::string name) {
    h.send(message::AddText{});
    h.app->template_.layers.back().name = std::move(name);
  }
};

// Returns the single message of a batch as type M. The reference points into the vector passed in:
// with a temporary it is good only until the end of the statement, so tests that use the message
// for longer keep the vector in a variable first.
template <class M>
const M& only(const std::vector<Message>& got) {
  EXPECT_EQ(got.size(), 1u);
  static const M none{};
  // A wrong count or type is recorded as a failure and answered with an empty M, so the test goes
  // on instead of std::get throwing. M therefore has to be default constructible.
  if (got.size() != 1 || !std::holds_alternative<M>(got[0])) {
    ADD_FAILURE() << "not the expected message";
    return none;
  }
  return std::get<M>(got[0]);
}

// Rows run opposite to the layer list: with three layers, row r shows layer 2 - r. The messages
// carry the layer index, not the row. Asking for exactly one message per click also proves that an
// inner button does not trigger the row's own Select.
TEST(TitlesPanels, LayersListFrontmostFirstAndInnerButtonsDoNotSelect) {
  Window w;
  for (auto n : {"A", "B", "C"}) w.add_text(n);
  // Adding a layer selects it, so the selection is cleared to start with no row marked.
  w.h.send(message::Select{std::nullopt});
  w.sync();
  const auto& rows = w.view->left()->layers()->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(text_of(rows[0]->name()), "C");
  EXPECT_EQ(text_of(rows[1]->name()), "B");
  EXPECT_EQ(text_of(rows[2]->name()), "A");

  QTest::mouseClick(rows[1]->up(), Qt::LeftButton);
  EXPECT_EQ(only<message::MoveLayerUp>(w.rec.take()).index, 1u);
  // Row 2 is A, the layer at index 0.
  QTest::mouseClick(rows[2]->down(), Qt::LeftButton);
  EXPECT_EQ(only<message::MoveLayerDown>(w.rec.take()).index, 0u);
  // Row 0 is C, the layer at index 2.
  QTest::mouseClick(rows[0]->eye(), Qt::LeftButton);
  EXPECT_EQ(only<message::ToggleVisible>(w.rec.take()).index, 2u);
  QTest::mouseClick(rows[0]->remove(), Qt::LeftButton);
  EXPECT_EQ(only<message::DeleteLayer>(w.rec.take()).index, 2u);
  // The row itself selects.
  rows[1]->click();
  EXPECT_EQ(only<message::Select>(w.rec.take()).index, std::optional<size_t>(1));

  // A hidden layer shows the dash; the selected row is in the primary look.
  w.h.app->template_.layers[1].visible = false;
  w.h.send(message::Select{1});
  w.sync();
  EXPECT_EQ(text_of(rows[1]->eye()), "–");
  EXPECT_EQ(text_of(rows[0]->eye()), "👁");
  EXPECT_EQ(style_of(rows[1]), "primary");
  EXPECT_EQ(style_of(rows[0]), "secondary");
}

TEST(TitlesPanels, AlignmentAndDuplicateNeedASelection) {
  Window w;
  w.sync();
  auto* bar = w.view->centre()->toolbar();
  for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(bar->align(i)->isEnabled()) << i;
  EXPECT_FALSE(bar->duplicate()->isEnabled());
  // Qt emits no click for a disabled button, so nothing may reach the recorder.
  QTest::mouseClick(bar->align(0), Qt::LeftButton);
  QTest::mouseClick(bar->duplicate(), Qt::LeftButton);
  EXPECT_TRUE(w.rec.take().empty()) << "a disabled button sends nothing";

  w.add_text("A");
  w.sync();
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(bar->align(i)->isEnabled()) << i;
  EXPECT_TRUE(bar->duplicate()->isEnabled());
  // The position in the toolbar decides the target; the fifth button centres vertically.
  QTest::mouseClick(bar->align(4), Qt::LeftButton);
  EXPECT_EQ(only<message::Align>(w.rec.take()).to, AlignTo::VCenter);
}

// A running export blocks button 4 alone; its neighbour, button 3, stays usable.
TEST(TitlesPanels, ZoomReadOutAndExportButtonFollowTheState) {
  Window w;
  w.h.app->zoom = 1.25f;
  w.h.app->exporting = 1;
  w.sync();
  EXPECT_EQ(text_of(w.view->centre()->toolbar()->zoom()), "125%");
  EXPECT_FALSE(w.view->file_button(4)->isEnabled());
  EXPECT_TRUE(w.view->file_button(3)->isEnabled());
  w.h.app->exporting = 0;
  w.sync();
  EXPECT_TRUE(w.view->file_button(4)->isEnabled());
  EXPECT_EQ(text_of(w.view->frame()->bar()->title()), "(Titles)");
}

TEST(TitlesPanels, StepButtonsSendStepValueAndTheInputShowsTheResult) {
  Window w;
  w.add_text("Score");
  // Ties the selected layer to a field, which is what makes an input for it appear on the play-out
  // tab.
  w.h.send(message::PropertyEdit{edit::Field{"score"}});
  w.h.send(message::SetValue{"score", "7"});
  w.h.send(message::SelectTab{RightTab::PlayOutTab});
  w.sync();
  auto& fields = w.view->right()->playout()->fields();
  ASSERT_EQ(fields.size(), 1u);
  auto* f = fields[0];
  // The label uses the minus sign U+2212, not the ASCII hyphen.
  EXPECT_EQ(text_of(f->step(0)), "\u22121");
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(f->step(i)->isHidden()) << i;
  // Button 1 steps by +1, so the stored 7 becomes 8 once the message is delivered.
  QTest::mouseClick(f->step(1), Qt::LeftButton);
  auto got = w.deliver();
  const auto& step = only<message::StepValue>(got);
  EXPECT_EQ(step.field, "score");
  EXPECT_EQ(step.step, 1);
  EXPECT_EQ(f->input()->text().toStdString(), "8");

  // Text that is not a whole number cannot be stepped, so the buttons go away, and they come back
  // when it is one again.
  for (const char* v : {"7.5", "-", ""}) {
    w.h.send(message::SetValue{"score", v});
    w.sync();
    EXPECT_TRUE(f->step(1)->isHidden()) << '"' << v << '"';
  }
  w.h.send(message::SetValue{"score", " 12 "});
  w.sync();
  EXPECT_FALSE(f->step(1)->isHidden());
}

TEST(TitlesPanels, HexInputSendsColorHexAndFontsCarryTheirName) {
  Window w;
  w.add_text("A");
  w.h.app->fonts = {"Default (sans-serif)", "Noto Sans"};
  w.h.send(message::SelectTab{RightTab::LayerTab});
  w.sync();
  auto* style = w.view->right()->properties()->text_style();
  // Typing into the main colour's hex input.
  auto* colour = style->color();
  // Emptied first, so the typed text is all the input holds. Typing can post a message per key, so
  // the last one is read: it has the full text.
  colour->hex()->clear();
  QTest::keyClicks(colour->hex(), "#1a2b3c");
  auto got = w.rec.take();
  ASSERT_FALSE(got.empty());
  ASSERT_TRUE(std::holds_alternative<message::ColorHex>(got.back()));
  EXPECT_EQ(std::get<message::ColorHex>(got.back()).text, "#1a2b3c");
  EXPECT_EQ(std::get<message::ColorHex>(got.back()).target, edit::ColorTarget::Main);

  // The font list: the family named like the default entry is a family.
  auto* font = style->font();
  // The default entry plus the two families.
  ASSERT_EQ(font->count(), 3);
  // The signal is emitted by hand because Qt sends activated only for a choice by the user, not
  // for an index set from code. Entry 1 must send its family name and entry 0 an empty text,
  // though both have the same label.
  emit font->activated(1);
  auto m = only<message::PropertyEdit>(w.rec.take());
  EXPECT_EQ(std::get<edit::Font>(m.edit).text, "Default (sans-serif)");
  emit font->activated(0);
  m = only<message::PropertyEdit>(w.rec.take());
  EXPECT_EQ(std::get<edit::Font>(m.edit).text, "");
}

TEST(TitlesPanels, OpacitySliderAndCaption) {
  Window w;
  w.add_text("A");
  w.h.send(message::SelectTab{RightTab::LayerTab});
  w.sync();
  auto* colour = w.view->right()->properties()->text_style()->color();
  // Slider 50 means 0.5, and 0.5 * 255 = 127.5 is sent as alpha 128. The caption is then worked
  // out from the stored 128 and must still say 50 %.
  colour->opacity()->slider()->setValue(50);  // 0.5
  auto got = w.deliver();
  auto e = std::get<edit::Color>(only<message::PropertyEdit>(got).edit);
  EXPECT_EQ(e.rgba[3], 128);
  EXPECT_EQ(text_of(colour->opacity_caption()), "Opacity 50%");
}

TEST(TitlesPanels, CopySendsTheLiveLinkAndTheNoticeReadsCopied) {
  Window w;
  w.h.send(message::SelectTab{RightTab::PlayOutTab});
  w.sync();
  auto* p = w.view->right()->playout();
  // The state has no layers and so no fields, which is when the hint shows.
  EXPECT_FALSE(p->no_fields()->isHidden());
  QTest::mouseClick(p->copy(), Qt::LeftButton);
  auto got = w.deliver();
  EXPECT_EQ(only<message::CopyLiveLink>(got).text, "http://127.0.0.1:8089/api/title/current");
  EXPECT_EQ(text_of(w.view->centre()->notice()), "Copied");
  EXPECT_EQ(w.view->centre()->notice()->height(), 16);
  // The server's failure can come later and shows on the next sync.
  EXPECT_TRUE(p->server_error()->isHidden());
  w.h.send(message::ServerFailed{"address in use"});
  w.sync();
  EXPECT_FALSE(p->server_error()->isHidden());
  EXPECT_EQ(text_of(p->server_error()), "Live link could not start: address in use");
}

// Text, look and the on-air line all come from one state, so they have to change together after
// the click is delivered.
TEST(TitlesPanels, TakeButtonReadsTheOnAirState) {
  Window w;
  w.sync();
  auto* r = w.view->right();
  EXPECT_EQ(text_of(r->take()), "Show on air");
  EXPECT_EQ(style_of(r->take()), "primary");
  EXPECT_TRUE(r->on_air()->isHidden());
  QTest::mouseClick(r->take(), Qt::LeftButton);
  w.deliver();
  EXPECT_EQ(text_of(r->take()), "Take off air");
  EXPECT_EQ(style_of(r->take()), "danger");
  EXPECT_FALSE(r->on_air()->isHidden());
  EXPECT_EQ(text_of(r->on_air()), "● On air in Tavlin (Zezuvu)");
}

// The list is cut at 500 rows, but moving through the rows is not: the counter and the next button
// work on all 1200.
TEST(TitlesPanels, DataPanelListsTheFirst500Rows) {
  Window w;
  w.h.send(message::SelectTab{RightTab::DataTab});
  w.sync();
  auto* d = w.view->right()->data();
  // Without a source: the hint, the open button and the address row only.
  EXPECT_TRUE(d->source_row()->isHidden());
  EXPECT_TRUE(d->source_part()->isHidden());
  EXPECT_TRUE(d->loading()->isHidden());
  EXPECT_TRUE(d->error()->isHidden());

  datasource::Table t;
  t.header = {"name"};
  for (int i = 0; i < 1200; ++i) t.rows.push_back({"row" + std::to_string(i)});
  w.h.app->data_source = DataSource{datasource::SourceKind::File, "/tmp/t.csv"};
  // The result is sent with the state's current generation number, the way a finished load reports
  // back.
  w.h.send(message::DataLoaded{t, false, w.h.app->data_generation});
  w.sync();
  ASSERT_EQ(d->rows().size(), 500u);
  EXPECT_EQ(text_of(d->rows().front()), "1. row0");
  EXPECT_EQ(text_of(d->rows().back()), "500. row499");
  EXPECT_EQ(style_of(d->rows().front()), "primary");
  // The index counts from 0, so 499 is the last listed row. Next moves to index 500, shown as row
  // 501, which has no entry in the list; the last entry must then lose its mark.
  w.h.send(message::DataRow{499});
  QTest::mouseClick(d->next(), Qt::LeftButton);
  w.deliver();
  EXPECT_EQ(text_of(d->row_of()), "Row 501 of 1200");
  EXPECT_EQ(style_of(d->rows().back()), "secondary");
}

// The address is refused for its scheme, so the error shows while the parts that need a source
// stay hidden.
TEST(TitlesPanels, ARejectedAddressShowsItsError) {
  Window w;
  w.h.send(message::SelectTab{RightTab::DataTab});
  w.sync();
  auto* d = w.view->right()->data();
  QTest::keyClicks(d->address(), "ftp://x");
  QTest::mouseClick(d->connect_button(), Qt::LeftButton);
  w.deliver();
  EXPECT_FALSE(d->error()->isHidden());
  EXPECT_EQ(text_of(d->error()),
            "Could not read the data: Enter an address starting with http:// or https://");
  EXPECT_TRUE(d->source_part()->isHidden());
}

TEST(TitlesPanels, LibraryStatesAndTheEntryUnderEdit) {
  Window w;
  w.h.send(message::ShowLibrary{true});
  // The list and the loading flag are set by hand after the message, so the test does not depend
  // on what is in a real library folder.
  w.h.app->library_items.clear();
  w.h.app->library_loading = true;
  w.sync();
  auto* lib = w.view->left()->library();
  EXPECT_EQ(text_of(lib->state_line()), "Loading…");
  w.h.app->library_loading = false;
  w.sync();
  EXPECT_EQ(text_of(lib->state_line()), "No templates here yet. Use “Save to library”.");

  auto frame = std::make_shared<tavlin_media::Frame>(tavlin_media::Frame::solid(240, 135, {9, 9, 9, 255}));
  // An entry without a frame counts as one that cannot be opened. The entry whose path equals the
  // open file gets the primary look, even if it is broken.
  w.h.app->library_items = {{"/lib/a.tvtitle", "a", frame}, {"/lib/b.tvtitle", "b", nullptr}};
  w.h.app->path = fs::path("/lib/b.tvtitle");
  w.sync();
  EXPECT_TRUE(lib->state_line()->isHidden());
  ASSERT_EQ(lib->entries().size(), 2u);
  EXPECT_EQ(style_of(lib->entries()[0]), "secondary");
  EXPECT_EQ(style_of(lib->entries()[1]), "primary");
  EXPECT_FALSE(lib->entries()[1]->broken()->isHidden());
  EXPECT_EQ(text_of(lib->entries()[1]->broken()), "Cannot be opened");
  EXPECT_TRUE(lib->entries()[0]->broken()->isHidden());
  lib->entries()[1]->click();
  EXPECT_EQ(only<message::OpenLibraryEntry>(w.rec.take()).path, fs::path("/lib/b.tvtitle"));
}

TEST(TitlesPanels, ABoxKeepsTypedTextWhileFocusedAndShowsTheRoundedValueAfter) {
  Window w;
  w.add_text("A");
  w.h.send(message::SelectTab{RightTab::LayerTab});
  w.view->show();
  // A widget has keyboard focus only in the active window, so the view is shown and activated
  // before the box is focused.
  QApplication::setActiveWindow(w.view.get());
  w.sync();
  auto* x = w.view->right()->properties()->box(0);
  x->setFocus();
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return x->hasFocus(); }, 2000));
  x->selectAll();
  QTest::keyClicks(x, "12.7");
  auto got = w.deliver();
  ASSERT_FALSE(got.empty());
  // The state keeps the exact 12.7; only the shown text is rounded.
  EXPECT_FLOAT_EQ(w.h.app->template_.layers[0].bounds.x, 12.7f);
  EXPECT_EQ(x->text().toStdString(), "12.7") << "typing is not overwritten";
  // Moving the focus to another box is enough for the text to change to 13; no sync is called in
  // between.
  w.view->right()->properties()->box(1)->setFocus();
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return !x->hasFocus(); }, 2000));
  EXPECT_EQ(x->text().toStdString(), "13");
}

TEST(TitlesPanels, CountDownLengthBoxesSendWholeSeconds) {
  Window w;
  w.h.send(message::AddClock{});
  // Refers into the layer list, so it is for use only before another layer is added. Both fields
  // are written directly and need the sync below.
  auto& clock = std::get<tavlin_media::kind::Clock>(w.h.app->template_.layers.back().kind);
  clock.mode = tavlin_media::ClockMode::CountDown;
  clock.duration = 125.9f;
  w.h.send(message::SelectTab{RightTab::LayerTab});
  w.sync();
  auto* len = w.view->right()->properties()->length();
  ASSERT_FALSE(len->isHidden());
  // 125.9 s counts as 125 whole seconds, which is 2:05.
  EXPECT_EQ(len->minutes()->text().toStdString(), "2");
  EXPECT_EQ(len->seconds()->text().toStdString(), "05");
  len->seconds()->selectAll();
  QTest::keyClicks(len->seconds(), "75");
  auto got = w.rec.take();
  ASSERT_FALSE(got.empty());
  auto e = std::get<edit::Duration>(std::get<message::PropertyEdit>(got.back()).edit);
  // 75 is capped at 59 and the 2 minutes are kept: 2 * 60 + 59 = 179.
  EXPECT_FLOAT_EQ(e.seconds, 179.0f);
}

TEST(TitlesPanels, PlayOutClockButtonAndLength) {
  Window w;
  w.h.send(message::AddClock{});
  auto& clock = std::get<tavlin_media::kind::Clock>(w.h.app->template_.layers.back().kind);
  clock.mode = tavlin_media::ClockMode::CountDown;
  clock.field = "timer";
  // The field name was written past the messages, so the values are brought in line with the
  // layers before the clock named timer is addressed.
  w.h.app->sync_values();
  // 95000 ms is 95 s, shown as 1 and 35.
  w.h.send(message::ClockControl{"timer", clock_action::SetDuration{95000}});
  w.h.send(message::SelectTab{RightTab::PlayOutTab});
  w.sync();
  auto* block = w.view->right()->playout()->fields().at(0)->clock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->length()->minutes()->text().toStdString(), "1");
  EXPECT_EQ(block->length()->seconds()->text().toStdString(), "35");
  EXPECT_EQ(text_of(block->start_stop()), "Start");
  EXPECT_EQ(style_of(block->start_stop()), "success");
  QTest::mouseClick(block->start_stop(), Qt::LeftButton);
  w.deliver();
  EXPECT_EQ(text_of(block->start_stop()), "Stop");
  EXPECT_EQ(style_of(block->start_stop()), "danger");
  block->length()->minutes()->selectAll();
  QTest::keyClicks(block->length()->minutes(), "0");
  auto got = w.rec.take();
  ASSERT_FALSE(got.empty());
  auto& cc = std::get<message::ClockControl>(got.back());
  // 0 minutes with the 35 seconds left in the other box is 35 s. The clock was started above, so
  // this also shows that the boxes hold the set length and not the time remaining.
  EXPECT_EQ(std::get<clock_action::SetDuration>(cc.action).ms, 35000);
}

TEST(TitlesPanels, TheLanguageButtonOpensTheLanguageList) {
  Window w;
  // The overlay is tested with isVisible, which can be true only when the window around it is
  // shown.
  w.view->show();
  w.sync();
  auto* overlay = w.view->frame()->overlay();
  EXPECT_FALSE(overlay->isVisible());
  w.view->frame()->language_button()->click();
  w.deliver();
  EXPECT_TRUE(w.h.app->language_menu.open);
  EXPECT_TRUE(overlay->isVisible());
}

}  // namespace
}  // namespace tavlin_5::view
