// Call's window offscreen: the real engine in Local mode on free ports
// with a test-pattern return; cards in other states are shown from
// snapshots the test makes.
#include "tavlin_call_ui/view/main_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "tavlin_call/media/real_deps.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/recorder.hpp"

namespace call::ui {
namespace {

using namespace std::chrono_literals;
using media::LinkState;

// A real engine on free ports, not saving its settings anywhere.
std::unique_ptr<App> make_app() {
  settings::CallConfig c;
  // Ports are picked for each app, so a test does not collide with another engine on the same
  // machine.
  c.port = tavlin_test::free_port();
  c.srt_base_port = tavlin_test::free_port();
  engine::EngineDeps deps = media::real_deps();
  deps.save_settings = false;
  App::Options o;
  // With no devices reported, the microphone list does not depend on the hardware of the machine
  // running the tests.
  o.list_devices = [](std::string_view) { return std::vector<std::string>{}; };
  return std::make_unique<App>(std::make_unique<engine::CallEngine>(c, std::move(deps)), std::move(o));
}

// There is no runner in this fixture: what the view sends only lands in `rec`. A test that wants a
// message to take effect passes it to app->update() and then calls view->sync() itself.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)tavlin_media::init_gstreamer(); }
  void SetUp() override {
    // Qt needs its application object before the first widget is made, and the language is set
    // before the view so that it is built with the English texts the tests compare.
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
    app = make_app();
    view = std::make_unique<MainView>(*app, rec.sender());
    view->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    view->show();
  }
  void TearDown() override {
    // The view was built from *app, so it goes first, while the app still exists.
    view.reset();
    app.reset();
    // The language is shared by the whole process; a test that switched to Arabic must not leave
    // it so for the next one.
    tavlin_i18n::set_language("en");
  }
  // Takes the messages out of the recorder, so each call returns just those sent since the last
  // one.
  std::vector<Message> taken() { return rec.take(); }

  tavlin_ui::test::Recorder<Message> rec;
  std::unique_ptr<App> app;
  std::unique_ptr<MainView> view;
};

// The look a button was given, kept as a dynamic property; a widget without it yields an empty
// string.
std::string style_of(QWidget* w) { return w->property("tavlinStyle").toString().toStdString(); }

TEST_F(Window, FreeSlotDisablesGuestControlsAndLooksIt) {
  SlotCard* card = view->cards()[2];
  EXPECT_EQ(card->name()->text(), "Guest 3");
  EXPECT_EQ(card->badge()->text(), "Free");
  for (QPushButton* b : {card->reconnect(), card->hang_up(), card->mic_off(), card->record()}) {
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  }
  // Disabled buttons are drawn differently from enabled ones of the same look.
  QImage off = card->mic_off()->grab().toImage();
  // Enabling the same button directly keeps its text and size equal, so only the enabled state can
  // make the two pictures differ.
  card->mic_off()->setEnabled(true);
  QImage on = card->mic_off()->grab().toImage();
  EXPECT_NE(off, on);
  EXPECT_TRUE(card->copy_link()->isEnabled());
}

TEST_F(Window, CardsShowSnapshotsTheTestMakes) {
  // The snapshots are written straight into the app and shown with sync() alone, so no engine
  // state has to be produced for them.
  engine::SlotInfo& live = app->slots[0];
  live.link_state = LinkState::Connected;
  live.name = "<b>x</b>";
  live.unread = 3;
  live.volume = 2.0f;
  // In order: round trip, picture size, incoming rate, outgoing rate and loss. The card rounds
  // them, so 42.6 becomes 43 ms, 1234.56 becomes 1235 kb/s, 987.4 becomes 987 kb/s and 0.26
  // becomes 0.3%.
  live.stats = media::PeerStats{42.6f, std::pair{1280, 720}, 1234.56f, 987.4f, 0.26f};
  live.recording_for = 9s;
  engine::SlotInfo& waiting = app->slots[1];
  waiting.link_state = LinkState::Connecting;
  waiting.waiting = true;
  view->sync(*app);
  SlotCard* a = view->cards()[0];
  EXPECT_EQ(a->name()->text(), "<b>x</b>") << "a name is plain text";
  EXPECT_EQ(a->name()->textFormat(), Qt::PlainText);
  EXPECT_EQ(a->chat()->text(), "💬 Chat (3)");
  EXPECT_EQ(style_of(a->chat()), "primary");
  EXPECT_EQ(style_of(view->cards()[4]->chat()), "secondary");
  EXPECT_EQ(a->stats()->text(), "In 1235 kb/s · out 987 kb/s · 1280×720 · loss 0.3% · RTT 43 ms");
  EXPECT_EQ(a->record()->text(), "■ 00:09");
  EXPECT_EQ(a->volume()->maximum(), 140);
  // The slider counts in hundredths of gain: 2.0 would be 200, which is held at the maximum of
  // 140.
  EXPECT_EQ(a->volume()->value(), 140) << "2.0 shows at the slider's end";
  EXPECT_TRUE(a->waiting_bar()->isHidden());
  SlotCard* b = view->cards()[1];
  EXPECT_FALSE(b->waiting_bar()->isHidden());
  EXPECT_FALSE(b->record()->isEnabled());
  // A waiting guest can be hung up but not yet recorded.
  EXPECT_TRUE(b->hang_up()->isEnabled());
  // Other cards list slot 0 by its name; a card never lists itself.
  QComboBox* feed = view->cards()[5]->feed();
  // Two other entries come before the guests, so slot 0 is at index 2 and slot 2 at index 4. The
  // number shown is the slot plus one.
  EXPECT_EQ(feed->itemText(2), "1 · <b>x</b>");
  EXPECT_EQ(feed->itemText(4), "3 · Guest 3");
  // Matching on the number prefix finds the card's own slot whatever its guest is called.
  for (int i = 0; i < a->feed()->count(); ++i) EXPECT_FALSE(a->feed()->itemText(i).startsWith("1 · "));
}

TEST_F(Window, ControlsSendTheirMessages) {
  SlotCard* card = view->cards()[3];
  QTest::mouseClick(card->copy_link(), Qt::LeftButton);
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::Copy>(got[0]).text, app->slots[3].link);
  // The volume slider's top: moving there sends 1.4, releasing saves.
  card->volume()->setSliderDown(true);
  // Changing the value while the slider is held imitates a drag: 140 goes out as gain 1.4. Letting
  // go then sends the separate save message, so the order of the two matters below.
  card->volume()->setValue(140);
  card->volume()->setSliderDown(false);
  got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FLOAT_EQ(std::get<msg::Volume>(got[0]).gain, 1.4f);
  EXPECT_EQ(std::get<msg::Volume>(got[0]).slot, 3);
  EXPECT_TRUE(std::holds_alternative<msg::SaveVolumes>(got[1]));
  // Talk: press and release are two messages.
  QTest::mousePress(card->talk(), Qt::LeftButton);
  QTest::mouseRelease(card->talk(), Qt::LeftButton);
  got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<msg::TalkPress>(got[0]).slot, 3);
  EXPECT_EQ(std::get<msg::TalkRelease>(got[1]).slot, 3);
  // The microphone list's first entry is none, by its position.
  QComboBox* mics = view->sidebar()->microphones();
  ASSERT_GE(mics->count(), 1);
  EXPECT_EQ(mics->itemText(0), "No microphone");
  // Qt emits activated() for a user's choice and not when code sets the index, so the test emits
  // it by hand.
  Q_EMIT mics->activated(0);
  got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(std::get<msg::Microphone>(got[0]).device);
}

TEST_F(Window, SettingsDialogRelayHidesThePortRowAndTypingIsNeverRewritten) {
  app->update(msg::OpenSettings{});
  view->sync(*app);
  // The body exists only once sync() has seen the open dialog; the cast gives null if a different
  // dialog's body is there.
  auto* body = dynamic_cast<SettingsBody*>(view->dialogs()->body());
  ASSERT_TRUE(body);
  EXPECT_TRUE(view->dialogs()->isVisible());
  EXPECT_FALSE(body->port_row()->isHidden());
  EXPECT_EQ(body->port()->text().toStdString(), std::to_string(app->engine->config().port));
  body->port()->setFocus();
  QTest::keyClick(body->port(), Qt::Key_End);
  // A port has at most five digits (65535), so six Backspaces from the end empty the field
  // whatever free port was picked.
  for (int i = 0; i < 6; ++i) QTest::keyClick(body->port(), Qt::Key_Backspace);
  QTest::keyClicks(body->port(), "80");
  // Plays the runner's part: each recorded message is applied in the order it was sent, and the
  // following sync() shows the result.
  for (auto& m : taken()) app->update(std::move(m));
  view->sync(*app);
  // The typed text has gone into the working copy and come back through sync(), which must leave
  // the field as it is.
  EXPECT_EQ(body->port()->text(), "80") << "the field keeps what is typed";
  QTest::mouseClick(body->relay(), Qt::LeftButton);
  for (auto& m : taken()) app->update(std::move(m));
  view->sync(*app);
  EXPECT_TRUE(body->port_row()->isHidden());
  EXPECT_FALSE(body->relay_url()->isHidden());
  QTest::mouseClick(body->cancel(), Qt::LeftButton);
  for (auto& m : taken()) app->update(std::move(m));
  // Closing drops the body, so `body` must not be used after this sync().
  view->sync(*app);
  EXPECT_FALSE(view->dialogs()->isVisible());
  // Relay was chosen only in the working copy; Cancel discards it and the engine's mode stays
  // Local.
  EXPECT_EQ(app->engine->config().mode, settings::ServerMode::Local);
}

TEST_F(Window, BackdropClosesTheDialogAndTheCardDoesNot) {
  app->update(msg::OpenRename{2});
  view->sync(*app);
  QWidget* layer = view->dialogs();
  ASSERT_TRUE(layer->isVisible());
  // A mouse event that a child widget ignores goes on to its parent, so a click on the card must
  // be stopped there or the layer would take it for a backdrop click.
  QTest::mouseClick(view->dialogs()->card(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(taken().empty());
  // The same offset, now in the layer's own coordinates, falls in its corner outside the card. The
  // close request is only recorded here, not applied.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::CloseDialog>(got[0]));
}

TEST_F(Window, ChatBubblesFollowTheReadingDirectionAndShowTextAsTyped) {
  app->update(msg::OpenChat{0});
  // The last value of a line tells whether the host wrote it, so the first bubble is the host's
  // and the second the guest's.
  app->chat_lines = {{"<b>x</b>", "10:00", true}, {"hi", "10:01", false}};
  view->sync(*app);
  auto* chat = dynamic_cast<ChatBody*>(view->dialogs()->body());
  ASSERT_TRUE(chat);
  // Layout happens in the event loop; until it has run, the new bubbles have no useful positions.
  QApplication::processEvents();
  auto bubbles = chat->bubbles();
  ASSERT_EQ(bubbles.size(), 2u);
  auto* text = bubbles[0]->findChild<QLabel*>("call-chat-text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "<b>x</b>");
  // Window coordinates make bubbles comparable even if they sit in different parent widgets.
  auto centre = [](QWidget* w) { return w->mapTo(w->window(), w->rect().center()).x(); };
  EXPECT_GT(centre(bubbles[0]), centre(bubbles[1])) << "the host's line at the end (right) in English";
  tavlin_i18n::set_language("ar");
  tavlin_ui::sync_chrome(view.get());
  view->sync(*app);
  QApplication::processEvents();
  // The direction is part of what the bubbles are built from, so the switch to Arabic rebuilds
  // them and the earlier pointers must be fetched again.
  bubbles = chat->bubbles();
  ASSERT_EQ(bubbles.size(), 2u);
  EXPECT_LT(centre(bubbles[0]), centre(bubbles[1])) << "and at the left in Arabic";
}

TEST_F(Window, ArabicPutsTheSidebarRightAndKeepsTheCardsLeftToRight) {
  tavlin_i18n::set_language("ar");
  tavlin_ui::sync_chrome(view.get());
  view->sync(*app);
  QApplication::processEvents();
  // Both positions are mapped into the view, since x() alone is relative to each widget's own
  // parent.
  EXPECT_GT(view->sidebar()->mapTo(view.get(), QPoint(0, 0)).x(),
            view->cards_area()->mapTo(view.get(), QPoint(0, 0)).x());
  EXPECT_LT(view->cards()[0]->x(), view->cards()[1]->x());
}

// The runner with the program's hooks: a click on a card's copy button
// puts the exact link on the clipboard and shows "Copied".
TEST(Program, CopyReachesTheClipboard) {
  tavlin_ui::test::gui_app();
  tavlin_i18n::set_language("en");
  (void)tavlin_media::init_gstreamer();
  // Here the runner itself carries messages to the app and syncs the window, so nothing is drained
  // by hand; make_app stands in for the usual boot.
  tavlin_ui::Runtime<App, Message> runtime(program(&make_app));
  runtime.start();
  auto ids = runtime.window_ids();
  ASSERT_EQ(ids.size(), 1u);
  auto* window = runtime.window(ids[0]);
  EXPECT_EQ(window->windowTitle(), "Tavlin (Call)");
  EXPECT_EQ(window->size(), QSize(WINDOW_WIDTH, WINDOW_HEIGHT));
  auto* view = static_cast<MainView*>(window->content());
  QTest::mouseClick(view->cards()[6]->copy_link(), Qt::LeftButton);
  // The toast appears only after the click's message has been handled, so the test waits for it
  // before reading the clipboard.
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return view->toast()->isVisible(); }));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), runtime.state()->slots[6].link);
  EXPECT_EQ(view->toast()->text(), "Copied");
}

}  // namespace
}  // namespace call::ui

namespace call::ui {
namespace {

TEST_F(Window, LanguageButtonOpensTheListOverTheWindow) {
  QTest::mouseClick(view->frame()->language_button(), Qt::LeftButton);
  // The click only sends a message: update() sets the open flag, and sync() then shows the
  // overlay.
  for (auto& m : taken()) app->update(std::move(m));
  view->sync(*app);
  EXPECT_TRUE(app->language.open);
  EXPECT_TRUE(view->frame()->overlay()->isVisible());
}

}  // namespace
}  // namespace call::ui
