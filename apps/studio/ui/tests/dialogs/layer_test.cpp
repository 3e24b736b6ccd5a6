// The dialog layer, the add-input body and the stream destinations body
// over hand-built states, with a message recorder.
#include "tavlin_studio_ui/dialogs/layer.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/dialogs/add_input.hpp"
#include "tavlin_studio_ui/dialogs/settings.hpp"
#include "tavlin_studio_ui/dialogs/stream.hpp"
#include "tavlin_studio_ui/dialogs/title_editor.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

// Checks the dialog widgets against states built by hand, with no runtime behind them. Clicks and
// keys end up as messages in the recorder, and the state stays as it was until a test applies a
// message with app.update or edits the state directly. A widget then shows the change after sync.
// Reading the recorder also empties it, so each check covers what was sent since the last read.
// The bodies are tested both inside a DialogLayer and on their own.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
    app.settings = settings::AppSettings::make_default();
  }
  void TearDown() override { tavlin_i18n::set_language("en"); }
  // Replaces whatever dialog was open with a fresh one, so kind, address and devices start over;
  // transparent is on for the Browser check.
  void open_add() {
    dialog::Add d;
    d.transparent = true;
    app.dialog = Dialog{std::move(d)};
  }
  // Needs an open Add dialog: std::get throws when the variant holds another kind.
  dialog::Add& add() { return std::get<dialog::Add>(*app.dialog); }

  Zezuvu app;
  test::Recorder rec;
};

// ---- the layer ---------------------------------------------------------------------------

TEST_F(DialogsTest, LayerTitlesAndWidthsPerDialog) {
  struct Case {
    Dialog dialog;
    std::string title;
    int width;
  };
  // Edit and Settings own their configs through unique_ptr, so a Case can be moved but not copied;
  // an initializer list would need copies.
  std::vector<Case> cases;
  cases.push_back({dialog::Add{}, "Add input", 640});
  cases.push_back({dialog::Edit{}, "Input settings", 640});
  cases.push_back({dialog::Stream{}, "Stream settings", 680});
  cases.push_back({dialog::Settings{}, "Settings", 700});
  cases.push_back({dialog::Quit{}, "Quit while on air?", 420});
  for (const auto& c : cases) {
    const auto look = dialog_look(c.dialog);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.width, c.width) << c.title;
  }
}

TEST_F(DialogsTest, VeilAndCloseButtonCloseButTheCardDoesNot) {
  QWidget window;
  window.resize(1500, 940);
  // Built while no dialog is open, so the layer must start hidden and appear on the first sync
  // that finds one.
  DialogLayer layer(app, rec.sender(), &window);
  window.show();
  EXPECT_FALSE(layer.isVisible()) << "shown without a dialog";
  app.dialog = Dialog{dialog::Quit{}};
  layer.sync(app);
  ASSERT_TRUE(layer.isVisible());
  EXPECT_EQ(layer.geometry(), window.rect());
  EXPECT_EQ(layer.heading()->text().toStdString(), "Quit while on air?");
  EXPECT_EQ(layer.card()->width(), 420);
  EXPECT_EQ(layer.quit_confirm()->text().toStdString(), "Stop and quit");
  EXPECT_EQ(layer.quit_cancel()->text().toStdString(), "Cancel");

  // Aims at the card's bottom left corner, clear of its buttons. Qt passes a press that a widget
  // ignores on to its parent, so the card has to keep this one from counting as a click on the
  // veil.
  QTest::mouseClick(layer.card(), Qt::LeftButton, {}, QPoint(5, layer.card()->height() - 5));
  EXPECT_TRUE(rec.take().empty()) << "a click on the card closed the dialog";
  QTest::mouseClick(&layer, Qt::LeftButton, {}, QPoint(10, 10));  // the veil
  QTest::mouseClick(layer.close_button(), Qt::LeftButton);        // ✕
  QTest::mouseClick(layer.quit_cancel(), Qt::LeftButton);
  QTest::mouseClick(layer.quit_confirm(), Qt::LeftButton);
  // The messages are recorded but not applied, so the dialog stays open and all four clicks find
  // their target. Veil, close button and Cancel send the same message.
  EXPECT_EQ(rec.names(),
            (std::vector<std::string>{"CloseDialog", "CloseDialog", "CloseDialog", "QuitConfirmed"}));
  window.resize(1200, 900);
  // Delivers the pending resize events. No sync follows, so the layer must track the window's size
  // by itself.
  QCoreApplication::processEvents();
  EXPECT_EQ(layer.geometry(), window.rect()) << "the veil did not follow the window";
  app.dialog.reset();
  layer.sync(app);
  EXPECT_FALSE(layer.isVisible());
  // Closing also drops the body, so pointers to it or its fields end here.
  EXPECT_EQ(layer.body(), nullptr);
}

TEST_F(DialogsTest, BodiesFollowTheOpenDialogAndATallOneScrolls) {
  QWidget window;
  window.resize(1500, 1200);
  DialogLayer layer(app, rec.sender(), &window);
  window.show();
  app.dialog =
      Dialog{dialog::Settings{std::make_unique<settings::AppSettings>(app.settings), SettingsTab::Shortcuts}};
  layer.sync(app);
  auto* settings_body = dynamic_cast<SettingsBody*>(layer.body());
  ASSERT_NE(settings_body, nullptr);
  // The same dialog keeps its body; a new kind replaces it.
  layer.sync(app);
  // The same pointer means that the widget was reused, which keeps state such as focus and cursor
  // across syncs.
  EXPECT_EQ(layer.body(), settings_body);
  app.dialog = Dialog{dialog::Stream{}};
  layer.sync(app);
  EXPECT_NE(dynamic_cast<StreamBody*>(layer.body()), nullptr);
  EXPECT_EQ(layer.heading()->text().toStdString(), "Stream settings");
  EXPECT_EQ(layer.card()->width(), 680);
  // Sixty cameras: the body is taller than the card may be, so it scrolls
  // under a header that stays.
  open_add();
  add().kind = AddKind::Camera;
  for (int i = 0; i < 60; ++i) add().devices.push_back("Camera " + std::to_string(i));
  layer.sync(app);
  QCoreApplication::processEvents();
  EXPECT_LE(layer.card()->height(), tavlin_ui::dialog_sizes::max_height);
  // Together with the upper limit this pins the height to a 60 pixel band below the maximum, so a
  // card that stayed small would fail too.
  EXPECT_GT(layer.card()->height(), tavlin_ui::dialog_sizes::max_height - 60);
  EXPECT_GT(layer.body()->sizeHint().height(), layer.scroller()->height()) << "the tall body does not scroll";
  EXPECT_TRUE(layer.heading()->isVisible());
  open_add();
  layer.sync(app);
  EXPECT_NE(dynamic_cast<AddInputBody*>(layer.body()), nullptr);
  // Switching and refreshing bodies must not send messages, or a sync would look like user input
  // to the app.
  EXPECT_TRUE(rec.take().empty());
}

// ---- add input ---------------------------------------------------------------------------

// On a short screen the forms of Colour and Title open below the visible
// part of the body: choosing the kind scrolls them into view.
TEST_F(DialogsTest, AChosenKindsFormIsScrolledIntoView) {
  for (AddKind kind : {AddKind::Color, AddKind::Title}) {
    SCOPED_TRACE(int(kind));
    QWidget window;
    // The height of 560 is what pushes the forms below the visible part; a tall window would show
    // them without scrolling.
    window.resize(1200, 560);
    DialogLayer layer(app, rec.sender(), &window);
    window.show();
    open_add();
    layer.sync(app);
    QCoreApplication::processEvents();
    // Starts from the top, so the movement checked below has to come from choosing the kind.
    layer.scroller()->verticalScrollBar()->setValue(0);
    add().kind = kind;
    layer.sync(app);
    auto* body = dynamic_cast<AddInputBody*>(layer.body());
    ASSERT_NE(body, nullptr);
    QWidget* form = body->details();
    QWidget* view = layer.scroller()->viewport();
    // The scroll may come after a later layout pass, so this polls for up to two seconds. The
    // form's top edge must have more than 40 pixels of view below it: in a view 400 high, a top of
    // 0 to 359 passes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const int top = form->mapTo(view, QPoint(0, 0)).y();
          return top >= 0 && top < view->height() - 40;
        },
        2000))
        << "the form starts at " << form->mapTo(view, QPoint(0, 0)).y() << " of " << view->height();
  }
}

TEST_F(DialogsTest, AddTilesSendTheirMessages) {
  open_add();
  AddInputBody body(app, rec.sender());
  // The order of tiles matters as well as their number, since tests click them by index; 8 is the
  // network stream.
  ASSERT_EQ(body.tiles().size(), 17u);
  EXPECT_EQ(add_tiles()[0].icon, "📷");
  EXPECT_EQ(add_tiles()[16].icon, "📡");
  for (auto* tile : body.tiles()) {
    EXPECT_EQ(tile->size(), QSize(112, 80));
    QTest::mouseClick(tile, Qt::LeftButton);
  }
  // Names come in tile order. Kinds that need more details send AddKindChosen and open a form,
  // while the others send their own message straight away.
  EXPECT_EQ(rec.names(),
            (std::vector<std::string>{
                "AddKindChosen", "PickFile", "PickImage", "PickPlaylist", "PickPresentation", "AddKindChosen",
                "AddKindChosen", "AddSystemAudio", "AddKindChosen", "AddKindChosen", "AddScreen", "AddMix",
                "AddKindChosen", "AddTestPattern", "AddKindChosen", "PickTemplate", "AddKindChosen"}));
  // No kind was applied to the state, so the details area still holds the plain tip label.
  const auto* hint = dynamic_cast<QLabel*>(body.details());
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(
      hint->text().toStdString(),
      "Tip: NDI sources and capture cards (Blackmagic DeckLink) appear under Camera when their drivers are "
      "installed.");
}

// Stream tile, typing, Enter: the messages of the real flow, each handled
// by the update and synced before the next key.
TEST_F(DialogsTest, AddStreamByTypingAndEnter) {
  open_add();
  AddInputBody body(app, rec.sender());
  body.show();
  body.activateWindow();
  QTest::mouseClick(body.tiles()[8], Qt::LeftButton);  // Network stream
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::AddKindChosen>(got[0]).kind, AddKind::Stream);
  // Stands in for the runtime: the update changes the state, then sync brings the body in line
  // with it.
  app.update(got[0]);
  body.sync(app);
  ASSERT_EQ(body.details()->findChild<QLineEdit*>(), body.address());
  EXPECT_EQ(body.address()->placeholderText().toStdString(), "rtmp:// · srt:// · rtsp:// · https://…m3u8");
  body.address()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return body.address()->hasFocus(); }, 2000));
  // Typing one character per sync would expose a sync that resets the text or moves the cursor
  // between keys.
  for (char c : std::string("rtmp://cam/live")) {
    QTest::keyClicks(body.address(), QString(QChar(c)));
    for (auto& m : rec.take()) {
      ASSERT_TRUE(std::holds_alternative<msg::AddUrlChanged>(m));
      app.update(m);
    }
    body.sync(app);
  }
  EXPECT_EQ(add().url, "rtmp://cam/live");
  // A sync while typing leaves text and cursor alone.
  body.address()->setCursorPosition(4);
  // State and field now disagree on purpose; while the field has focus, sync must prefer what the
  // user typed.
  add().url = "something else";
  body.sync(app);
  EXPECT_EQ(body.address()->text().toStdString(), "rtmp://cam/live");
  EXPECT_EQ(body.address()->cursorPosition(), 4);
  QTest::keyClick(body.address(), Qt::Key_Return);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"AddStream"}));
  QTest::mouseClick(body.add_button(), Qt::LeftButton);
  // Enter and the Add button must send the same message, once each.
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"AddStream"}));
}

TEST_F(DialogsTest, AddDetailsPerKind) {
  open_add();
  AddInputBody body(app, rec.sender());
  body.show();
  // A new kind's address reaches the field.
  for (auto [kind, url, message] :
       {std::tuple{AddKind::Browser, "https://", "AddBrowser"},
        std::tuple{AddKind::DataTitle, "http://127.0.0.1:8088/api/current", "AddDataTitle"},
        std::tuple{AddKind::TemplateLive, "http://127.0.0.1:8089/api/title/current", "AddTemplateLive"}}) {
    // Choosing a kind puts its starting address into the state, and the sync must replace the text
    // left by the previous kind.
    app.update(msg::AddKindChosen{kind});
    body.sync(app);
    EXPECT_EQ(body.address()->text().toStdString(), url);
    EXPECT_EQ(body.transparent()->isVisible(), kind == AddKind::Browser);
    QTest::mouseClick(body.add_button(), Qt::LeftButton);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{message}));
  }
  app.update(msg::AddKindChosen{AddKind::Browser});
  body.sync(app);
  // The value set by open_add has survived the changes of kind.
  EXPECT_TRUE(body.transparent()->isChecked());
  QTest::mouseClick(body.transparent(), Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  // The click reports the box's new value, so a checked box sends false.
  EXPECT_FALSE(std::get<msg::AddTransparent>(got[0]).value);

  app.update(msg::AddKindChosen{AddKind::Color});
  body.sync(app);
  ASSERT_EQ(body.swatches().size(), 8u);
  QTest::mouseClick(body.swatches()[3], Qt::LeftButton);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::AddColor>(got[0]).rgba, (std::array<uint8_t, 4>{0, 177, 64, 255}));

  // Title: the title card editor over the dialog's card, then Add.
  app.update(msg::AddKindChosen{AddKind::Title});
  add().title.headline = "Kickoff";
  body.sync(app);
  ASSERT_TRUE(body.title_editor()->isVisible());
  EXPECT_EQ(body.title_editor()->headline()->text().toStdString(), "Kickoff");
  // Clearing by code must not send a message: the two expected below are the typed "K" and the Add
  // click.
  body.title_editor()->headline()->setText("");
  QTest::keyClicks(body.title_editor()->headline(), "K");
  QTest::mouseClick(body.add_title(), Qt::LeftButton);
  got = rec.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<title_field::Headline>(std::get<msg::AddTitleChanged>(got[0]).field).value, "K");
  EXPECT_TRUE(std::holds_alternative<msg::AddTitle>(got[1]));

  // Devices: the dialog's own list, one button per name.
  add().kind = AddKind::Camera;
  add().devices.clear();
  body.sync(app);
  // An empty list shows the note in place of buttons; the first name hides it again.
  EXPECT_TRUE(body.devices_note()->isVisible());
  EXPECT_TRUE(body.device_buttons().empty());
  add().devices = {"Desk cam", "Room cam"};
  body.sync(app);
  ASSERT_EQ(body.device_buttons().size(), 2u);
  EXPECT_FALSE(body.devices_note()->isVisible());
  auto* first = body.device_buttons()[0];
  body.sync(app);
  // Buttons are rebuilt when the names change. Rebuilding on every sync could delete a button in
  // the middle of a click.
  EXPECT_EQ(body.device_buttons()[0], first) << "an unchanged list was rebuilt";
  QTest::mouseClick(body.device_buttons()[1], Qt::LeftButton);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::AddDevice>(got[0]).name, "Room cam");
  // The flag tells a search still under way from one that ended without a result.
  EXPECT_EQ(devices_text(false), "Looking for devices…");
  EXPECT_EQ(devices_text(true), "No devices found. Check that it is plugged in and that the app may use it.");
}

// ---- stream destinations -----------------------------------------------------------------

TEST_F(DialogsTest, StreamCardsSendTheirFieldsAndMaskTheKey) {
  app.dialog = Dialog{dialog::Stream{}};
  app.settings.destinations[1].key = "live_abc";
  app.settings.bitrate_kbps = 6000;
  app.settings.stream_delay_secs = 5;
  StreamBody body(app, rec.sender());
  body.show();
  ASSERT_EQ(body.cards().size(), 5u);
  // A reference into the body's cards that is used again after later syncs, so sync must update
  // the cards in place.
  const auto& c = body.cards()[1];
  EXPECT_EQ(c.enabled->text().toStdString(), "Destination 2");
  EXPECT_EQ(c.key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(c.key->text().toStdString(), "live_abc");
  EXPECT_EQ(c.platform->currentText().toStdString(), "Twitch");
  EXPECT_EQ(body.cards()[4].platform->currentText().toStdString(), "Other (RTMP)");
  EXPECT_EQ(c.url->placeholderText().toStdString(), "Server URL");
  EXPECT_EQ(c.key->placeholderText().toStdString(), "Stream key");
  EXPECT_EQ(body.bitrate()->text().toStdString(), "Stream quality: 6000 kbps");
  EXPECT_EQ(body.delay()->text().toStdString(), "Stream delay: 5 s");
  EXPECT_EQ(body.toggle()->text().toStdString(), "Start streaming");

  QTest::mouseClick(c.enabled, Qt::LeftButton);
  // Emits the signal directly instead of opening the list. Index 5 has to lead to Srt through the
  // item's stored value.
  c.platform->activated(5);  // SRT, by the item's value
  body.activateWindow();
  c.key->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.key->hasFocus(); }, 2000));
  QTest::keyClicks(c.key, "9");
  auto got = rec.take();
  ASSERT_EQ(got.size(), 3u);
  // Checks that each message names destination 1 before handing out its field.
  auto field = [&](size_t i) {
    const auto& m = std::get<msg::DestinationChanged>(got[i]);
    EXPECT_EQ(m.index, 1u);
    return m.field;
  };
  EXPECT_TRUE(std::get<destination_field::Enabled>(field(0)).value);
  EXPECT_EQ(std::get<destination_field::Platform>(field(1)).value, settings::Platform::Srt);
  EXPECT_EQ(std::get<destination_field::Key>(field(2)).value, "live_abc9");
  // The debug text must leave the key out. Searching for "live_abc" also catches the longer
  // "live_abc9" carried by the last message.
  for (const auto& m : got) EXPECT_EQ(message_debug_text(m).find("live_abc"), std::string::npos);
  // A sync while the key is typed leaves it; a changed address elsewhere shows.
  app.settings.destinations[1].key = "other";
  app.settings.destinations[2].url = "rtmps://changed";
  body.sync(app);
  // The focused key field keeps its typed text although the state says "other", while the
  // unfocused address on another card takes the new value.
  EXPECT_EQ(c.key->text().toStdString(), "live_abc9");
  EXPECT_EQ(body.cards()[2].url->text().toStdString(), "rtmps://changed");
  EXPECT_TRUE(rec.take().empty()) << "sync sent messages";

  QTest::mouseClick(body.toggle(), Qt::LeftButton);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"ToggleStream"}));
  // Escape typed into a field closes the dialog (the window's key input
  // leaves presses in text fields alone).
  {
    QWidget window;
    // The dialog is already open here, so the constructor alone must build the body; no sync is
    // called.
    DialogLayer layer(app, rec.sender(), &window);
    window.show();
    window.activateWindow();
    auto* stream = dynamic_cast<StreamBody*>(layer.body());
    ASSERT_NE(stream, nullptr);
    stream->cards()[0].url->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream->cards()[0].url->hasFocus(); }, 2000));
    QTest::keyClick(stream->cards()[0].url, Qt::Key_Escape);
    // Exactly one message: Escape must not be handled by both the field and the layer.
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"CloseDialog"}));
  }
  // One entry in the list is enough for the button to offer ending the stream.
  app.stream_outputs = {7};
  body.sync(app);
  EXPECT_EQ(body.toggle()->text().toStdString(), "End stream");
  EXPECT_TRUE(stream_button(true).danger);
  EXPECT_FALSE(stream_button(false).danger);
}

TEST_F(DialogsTest, StreamPlatformChoiceIsAValueInAnyLanguage) {
  app.dialog = Dialog{dialog::Stream{}};
  // Set before the body is built so that its texts come out in Arabic; TearDown restores English.
  tavlin_i18n::set_language("ar");
  StreamBody body(app, rec.sender());
  // Looks the item up by its stored platform value, since its text changes with the language.
  // findData gives -1 when nothing matches, which the next check catches.
  const int custom = body.cards()[0].platform->findData(static_cast<int>(settings::Platform::CustomRtmp));
  ASSERT_GE(custom, 0);
  EXPECT_NE(body.cards()[0].platform->itemText(custom).toStdString(), "Other (RTMP)") << "not translated";
  body.cards()[0].platform->activated(custom);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  // The message carries the enum value, so a translated label cannot change which platform is
  // chosen.
  EXPECT_EQ(std::get<destination_field::Platform>(std::get<msg::DestinationChanged>(got[0]).field).value,
            settings::Platform::CustomRtmp);
}

}  // namespace
}  // namespace tavlin_1::ui
