/*
 * Runs the main view against an App made by a fixture and checks what its widgets show and send.
 * Messages and direct state changes go into the App, sync() copies the App into the widgets, and
 * the tests read the widgets back. Clicks go the other way and end in a recorder without touching
 * the App, so a test that needs a click's effect sends the matching message itself. The language
 * lies outside the Window that a test builds, so the test that changes it has to put it back.
 */
#include "tavlin_social_ui/window/main_view.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "../../../core/tests/app/app_fixture.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/view/view_model.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/recorder.hpp"

namespace tavlin_4::ui {
namespace {

using testing::AppFixture;

// Members are destroyed in reverse order, so the view goes before the recorder and the App it was
// built from. Keep `view` last.
struct Window {
  AppFixture f;
  tavlin_ui::test::Recorder<Message> sent;
  std::unique_ptr<MainView> view;
  Window() {
    // Qt needs the application object before the first widget is made. The view is held by pointer
    // so that its construction can wait for this call.
    tavlin_ui::test::gui_app();
    view = std::make_unique<MainView>(f.app(), sent.sender());
    view->resize(1400, 880);
  }
  // Comments pushed into the fixture, or votes set in its state, reach the widgets through this
  // update and sync pair.
  void tick() {
    f.app().update(msg::Tick{});
    view->sync(f.app());
  }
  // Hands the message straight to the App, past the recorder, so `sent` holds just what the
  // widgets themselves send.
  void send(Message m) {
    f.app().update(std::move(m));
    view->sync(f.app());
  }
};

// A QLabel guesses between plain and rich text by default, so a name such as <b>x</b> would lose
// its tags and show in bold. The tests on textFormat() pin the plain setting, and those on text()
// show that nothing was escaped or cut.
TEST(SocialWindow, OutsideTextShowsLiterally) {
  Window w;
  const std::string markup = "<img src=x onerror=alert(1)>";
  w.f.push("<b>x</b>", markup);
  w.tick();
  auto cards = w.view->centre()->cards();
  // ASSERT ends the test here if the card is missing, before cards[0] is read.
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]->author()->text().toStdString(), "<b>x</b>");
  EXPECT_EQ(cards[0]->author()->textFormat(), Qt::PlainText);
  EXPECT_EQ(cards[0]->text()->text().toStdString(), markup);
  EXPECT_EQ(cards[0]->text()->textFormat(), Qt::PlainText);
}

// The feed gets 1 + 300 = 301 comments while 200 cards are expected, so the list is cut. The first
// comment pushed is then pinned and must still take the top card.
TEST(SocialWindow, FeedCardsAreCappedAndAnOldPinnedCommentComesFirst) {
  Window w;
  const uint64_t oldest = w.f.push("first", "the oldest");
  for (int i = 0; i < 300; ++i) w.f.push("n" + std::to_string(i), "comment " + std::to_string(i));
  w.send(msg::Moderate{"pin", oldest});
  auto cards = w.view->centre()->cards();
  ASSERT_EQ(cards.size(), 200u);
  EXPECT_EQ(cards[0]->id(), oldest);
  EXPECT_EQ(cards[0]->styleSheet().contains("1.5px"), true);  // the pinned border
  // The tab counts the whole feed.
  EXPECT_TRUE(w.view->centre()->tab_button(CentreTab::Feed)->text().contains("301"));
}

TEST(SocialWindow, FavouriteCardsHaveNoBlockOrRemove) {
  Window w;
  const uint64_t id = w.f.push("ann", "keep");
  w.send(msg::Moderate{"favourite", id});
  w.send(msg::Tab{CentreTab::Favourites});
  auto cards = w.view->centre()->cards();
  ASSERT_EQ(cards.size(), 1u);
  // isHidden() reads the widget's own flag and so works in a window that is never shown, where
  // isVisible() would be false for all four buttons.
  EXPECT_TRUE(cards[0]->block()->isHidden());
  EXPECT_TRUE(cards[0]->remove()->isHidden());
  EXPECT_FALSE(cards[0]->approve()->isHidden());
  EXPECT_FALSE(cards[0]->air()->isHidden());
  EXPECT_EQ(cards[0]->favourite()->text().toStdString(), "★");
}

TEST(SocialWindow, CardButtonsSendTheirOperations) {
  Window w;
  const uint64_t id = w.f.push("ann", "hello");
  // The tick creates the card and gives it the comment's id, which the buttons put into their
  // messages.
  w.tick();
  auto* card = w.view->centre()->cards().at(0);
  card->approve()->click();
  card->air()->click();
  card->pin()->click();
  auto got = w.sent.take();
  ASSERT_EQ(got.size(), 3u);
  const std::string_view ops[] = {"approve", "air", "pin"};
  for (size_t i = 0; i < 3; ++i) {
    // std::get throws when the recorded message is of another type, which also fails the test.
    const auto& m = std::get<msg::Moderate>(got[i]);
    EXPECT_EQ(m.op, ops[i]);
    EXPECT_EQ(m.id, id);
  }
}

// The same StyleView offers six positions for the starting look and two once the ticker is chosen.
TEST(SocialWindow, TheTickerLookOffersOnlyTopAndBottom) {
  Window w;
  w.send(msg::Tab{CentreTab::Style});
  StyleView* s = w.view->centre()->style_view();
  EXPECT_EQ(s->position_buttons().size(), 6u);
  w.send(msg::StyleKind{style::Kind::Ticker});
  auto buttons = s->position_buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->text().toStdString(), "Top");
  EXPECT_EQ(buttons[1]->text().toStdString(), "Bottom");
}

// The swatch is matched by colour and not by spelling, while the field keeps the capitals as they
// were typed.
TEST(SocialWindow, AccentTypedInCapitalsSelectsTheFirstSwatch) {
  Window w;
  w.send(msg::Tab{CentreTab::Style});
  w.send(msg::AccentHex{"#2F7CF6"});
  StyleView* s = w.view->centre()->style_view();
  EXPECT_TRUE(s->swatch(0)->styleSheet().contains("2.5px"));
  // The 2.5px border marks the chosen swatch, so finding it on swatches 1 to 7 would mean a second
  // selection. The streamed index names the one that failed.
  for (size_t i = 1; i < 8; ++i) EXPECT_FALSE(s->swatch(i)->styleSheet().contains("2.5px")) << i;
  EXPECT_EQ(s->accent()->text().toStdString(), "#2F7CF6");
}

// Stored values may lie outside what a slider can show: 0 is below the minimum of 3 seconds, and
// 250 is above the size maximum of 160. The slider then rests at its end while the label prints
// the stored number.
TEST(SocialWindow, SlidersHoldTheirRangeWhileLabelsShowTheStoredValue) {
  Window w;
  w.send(msg::AutoSecs{0});
  EXPECT_EQ(w.view->air()->seconds()->slider()->value(),
            w.view->air()->seconds()->slider()->minimum());  // 3 s
  EXPECT_EQ(w.view->air()->seconds_label()->text().toStdString(), "0 s");
  w.send(msg::Tab{CentreTab::Style});
  w.send(msg::StyleSize{250});
  auto* size = w.view->centre()->style_view()->size_slider()->slider();
  EXPECT_EQ(size->value(), size->maximum());
  EXPECT_EQ(w.view->centre()->style_view()->size_label()->text().toStdString(), "Text size: 250%");
}

TEST(SocialWindow, ADisabledSourceShowsTheGreyMarkAndNoFailure) {
  Window w;
  w.send(msg::NewSource{NewKind::Twitch});
  w.send(msg::SourceField{0, "chan"});
  w.send(msg::AddSource{});
  w.send(msg::ToggleSource{0, false});
  // Written straight into the App and followed by sync() alone, so no update runs between the
  // leftover status and the checks.
  w.f.app().statuses = {model::Failed{"left over"}};
  w.view->sync(w.f.app());
  auto* row = w.view->sources()->rows().at(0);
  EXPECT_EQ(row->mark()->text().toStdString(), "○");
  EXPECT_TRUE(row->failure()->isHidden());
  EXPECT_FALSE(row->enabled()->isChecked());
}

TEST(SocialWindow, FieldsBeingTypedInAreNotOverwritten) {
  Window w;
  // A widget can't take keyboard focus until its window is shown, and focus arrives through the
  // event loop, hence the wait below.
  w.view->show();
  QLineEdit* text = w.view->sources()->manual_text();
  text->setFocus();
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return text->hasFocus(); }));
  text->setText("typing…");
  // The App's copy now differs from the typed text. The first sync must leave the focused field
  // alone, and the sync after clearFocus() must bring in the App's copy.
  w.f.app().manual_text = "something else";
  w.view->sync(w.f.app());
  EXPECT_EQ(text->text().toStdString(), "typing…");
  text->clearFocus();
  w.view->sync(w.f.app());
  EXPECT_EQ(text->text().toStdString(), "something else");
}

TEST(SocialWindow, TheModerationLinkIsMaskedButCopiedWhole) {
  Window w;
  w.send(msg::Lan{true});
  const std::string key = w.f.app().saved.web_key;
  // A key of very few characters could turn up in the shown link by chance and upset the next
  // check.
  ASSERT_GE(key.size(), 8u);
  EXPECT_FALSE(w.view->sources()->network_link()->text().contains(tavlin_ui::qs(key)));
  w.view->sources()->copy_network()->click();
  auto got = w.sent.take();
  ASSERT_EQ(got.size(), 1u);
  // The network host depends on the machine, so just the end of the link is compared. The local
  // link further down has a fixed host and is compared whole.
  EXPECT_TRUE(std::get<msg::CopyLink>(got[0]).text.ends_with("/moderate?key=" + key));
  w.send(msg::Lan{false});
  w.view->sources()->local_link()->click();
  got = w.sent.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::CopyLink>(got[0]).text,
            "http://127.0.0.1:" + std::to_string(w.f.app().saved.port) + "/moderate?key=" + key);
}

TEST(SocialWindow, AQueueRowBeingEditedKeepsItsButtonsAndEnterSaves) {
  Window w;
  const uint64_t id = w.f.push("ann", "first words");
  w.send(msg::Moderate{"approve", id});
  // This pointer stays good through the later syncs because the panel reuses its row widgets.
  auto* row = w.view->air()->rows().at(0);
  // isVisibleTo(row) also notices a hidden container between the editor and the row, which
  // isHidden() on the editor would miss, and it doesn't need the window to be shown.
  EXPECT_FALSE(row->editor()->isVisibleTo(row));
  row->edit()->click();
  auto got = w.sent.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::StartEdit>(got[0]).id, id);
  // The click above was just recorded, so the App starts editing with this message.
  w.send(msg::StartEdit{id});
  EXPECT_TRUE(row->editor()->isVisibleTo(row));
  EXPECT_EQ(row->editor()->text().toStdString(), "first words");
  EXPECT_TRUE(row->air()->isVisibleTo(row));  // ▶ ↑ ✎ ✕ stay
  EXPECT_TRUE(row->edit()->isVisibleTo(row));
  // Emitting the signal stands in for the Enter key, without needing focus.
  Q_EMIT row->editor()->returnPressed();
  got = w.sent.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::SaveEdit>(got[0]));
  // The text has to reach the App before SaveEdit, which carries no text of its own.
  w.send(msg::EditText{"better words"});
  w.send(msg::SaveEdit{});
  w.tick();
  EXPECT_FALSE(row->editor()->isVisibleTo(row));
  EXPECT_EQ(row->text()->text().toStdString(), "better words");
}

TEST(SocialWindow, PollPanelFollowsItsOptionsAndVotes) {
  Window w;
  w.send(msg::Tab{CentreTab::Poll});
  PollView* poll = w.view->centre()->poll();
  EXPECT_TRUE(poll->remove(0)->isHidden());  // two options: no ✕
  EXPECT_FALSE(poll->add()->isHidden());
  // Six additions to the two starting options give eight, the count at which the add button goes
  // away. The loop below then removes the first option until two are left.
  for (int i = 0; i < 6; ++i) w.send(msg::PollAddOption{});
  EXPECT_TRUE(poll->add()->isHidden());  // eight: no add button
  EXPECT_FALSE(poll->remove(0)->isHidden());
  while (w.f.app().saved.poll.options.size() > 2) w.send(msg::PollRemoveOption{0});
  EXPECT_FALSE(poll->bar(0)->isVisibleTo(poll));  // no votes yet: no results
  EXPECT_EQ(poll->total()->text().toStdString(), "Total: 0 votes");
  // The votes are put into the fixture's state together with a raised change counter, and the tick
  // that follows carries them into the App.
  w.f.with_state([](model::State& s) {
    s.poll.counts = {1, 1};
    ++s.changes;
  });
  w.tick();
  EXPECT_TRUE(poll->bar(0)->isVisibleTo(poll));
  EXPECT_EQ(poll->result_label(0)->text().toStdString(), "Option 1");  // a blank label
  // Equal votes: the last one leads and is drawn opaque.
  EXPECT_TRUE(poll->bar(1)->styleSheet().contains(", 1)"));
  EXPECT_TRUE(poll->bar(0)->styleSheet().contains("0.65"));
  poll->start()->click();
  auto got = w.sent.take();
  ASSERT_EQ(got.size(), 1u);
  // The poll is closed at this point, so the button asks to open it.
  EXPECT_TRUE(std::get<msg::PollOpen>(got[0]).on);
}

TEST(SocialWindow, SearchAndExportShowOnlyOnTheListTabs) {
  Window w;
  w.send(msg::Filter{"abc"});
  EXPECT_FALSE(w.view->centre()->search()->isHidden());
  w.send(msg::Tab{CentreTab::Style});
  EXPECT_TRUE(w.view->centre()->search()->isHidden());
  EXPECT_TRUE(w.view->centre()->export_button()->isHidden());
  w.send(msg::Tab{CentreTab::Favourites});
  EXPECT_EQ(w.view->centre()->search()->text().toStdString(), "abc");
  w.view->centre()->export_button()->click();
  auto got = w.sent.take();
  ASSERT_EQ(got.size(), 1u);
  // The same export button serves both lists, so the message has to name the one on screen.
  EXPECT_EQ(std::get<msg::Export>(got[0]).list, ExportList::Favourites);
}

TEST(SocialWindow, RightToLeftMirrorsTheColumnsAndRows) {
  Window w;
  w.f.push("ann", "hello");
  w.tick();
  tavlin_i18n::set_language("ar");
  tavlin_ui::sync_direction(w.view.get());
  w.view->sync(w.f.app());
  // on_screen() is read here from left to right: the queue column comes first in Arabic and the
  // sources column comes last.
  auto columns = w.view->columns()->on_screen();
  EXPECT_EQ(columns.front(), w.view->air());
  EXPECT_EQ(columns.back(), w.view->sources());
  auto tabs = w.view->centre()->tab_row()->on_screen();
  EXPECT_EQ(tabs.back(), w.view->centre()->tab_button(CentreTab::Feed));
  // The checks above are EXPECTs, which let the test run on after a failure, so the language is
  // put back for the tests that follow.
  tavlin_i18n::set_language("en");
  tavlin_ui::sync_direction(w.view.get());
  EXPECT_EQ(w.view->columns()->on_screen().front(), w.view->sources());
}

}  // namespace
}  // namespace tavlin_4::ui
namespace tavlin_4::ui {
namespace {

TEST(SocialWindow, ButtonsKeepTheirTextSizeOnceShown) {
  Window w;
  w.view->show();
  // Gives the event loop time to show and polish the widgets, since Qt applies style sheets at
  // that point and they can change a font.
  tavlin_ui::test::run_for(100);
  EXPECT_EQ(QFontInfo(w.view->sources()->local_link()->font()).pixelSize(), 11);
  // QFontInfo reports the font really in use, and 13 is the size the tab buttons were created
  // with.
  EXPECT_EQ(QFontInfo(w.view->centre()->tab_button(CentreTab::Feed)->font()).pixelSize(), 13);
  w.send(msg::Tab{CentreTab::Poll});  // restyles the tab buttons
  EXPECT_EQ(QFontInfo(w.view->centre()->tab_button(CentreTab::Feed)->font()).pixelSize(), 13);
}

}  // namespace
}  // namespace tavlin_4::ui
