// The settings dialog's body over hand-built states; messages are recorded
// and, for the draft's own messages, fed back through the real update.
#include "tavlin_studio_ui/dialogs/settings.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

using engine::actions::Action;
using engine::actions::ActionKind;
using tavlin_media::output::Encoder;

// Holds an app state with the settings dialog open and a recorder in place of the real message
// queue. A test builds its own SettingsBody, so it can change the draft or the app first. A click
// then travels from widget to recorder, through settle() into app.update, and back to the widgets
// by sync.
class SettingsDialog : public ::testing::Test {
 protected:
  // The Qt application has to exist before a widget is made. The language is pinned because
  // captions are compared as English text, and the settings are completed before open() copies
  // them.
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
    app.settings = settings::AppSettings::make_default();
    app.settings.stingers.resize(8);
    open();
  }
  // The dialog gets its own heap copy of the settings, so a later change to app.settings does not
  // reach the draft, and a draft edit does not reach app.settings.
  void open() {
    app.dialog.emplace(std::in_place_type<dialog::Settings>,
                       std::make_unique<settings::AppSettings>(app.settings), SettingsTab::Video);
  }
  // Valid only while app.dialog holds a dialog::Settings. The reference points into that dialog's
  // copy, so it must not be kept across another open().
  settings::AppSettings& draft() { return *std::get<dialog::Settings>(*app.dialog).draft; }
  // Feeds the recorded draft messages to the update and syncs the body.
  std::vector<Message> settle(SettingsBody& body) {
    // Taking also empties the recorder, so a later take() or names() holds only what was sent
    // after this point.
    auto got = rec.take();
    // Just the two kinds that edit the dialog's own state are applied. The others are returned
    // unhandled, so pressing a button such as the folder picker is seen as a message and has no
    // further effect here.
    for (const auto& m : got)
      if (std::holds_alternative<msg::SettingsChanged>(m) ||
          std::holds_alternative<msg::SettingsTabChosen>(m))
        app.update(m);
    // Runs once after the whole batch and also when nothing was recorded, so settle() doubles as a
    // plain sync.
    body.sync(app);
    return got;
  }

  Zezuvu app;
  test::Recorder rec;
  // Only the processor's first factory is "installed".
  int lookups = 0;
  // Captures this to count calls in lookups. A body built with it must therefore not outlive the
  // fixture, which holds because the tests keep the body as a local.
  tavlin_media::output::FactoryLookup only_x264 = [this](std::string_view name) {
    ++lookups;
    return name == "x264enc";
  };
};

TEST(SettingsViewModel, TextsAndSliderPositions) {
  tavlin_i18n::set_language("en");
  EXPECT_EQ(resolution_caption(1920, 1080), "1920×1080");
  EXPECT_EQ(resolution_caption(1080, 1920), "1080×1920");
  // The slider position is held to 5..95 while the text tells the real value: 0.99 sits at 95 but
  // reads 99%, and 0.01 sits at 5 but reads 1%.
  struct Cut {
    float cut;
    int position;
    std::string text;
  } cuts[] = {{0.99f, 95, "99%"}, {0.5f, 50, "50%"}, {0.01f, 5, "1%"}, {0.05f, 5, "5%"}, {0.95f, 95, "95%"}};
  for (const auto& c : cuts) {
    EXPECT_EQ(cut_position(c.cut), c.position) << c.cut;
    EXPECT_EQ(cut_text(c.cut), c.text) << c.cut;
  }
  // Values outside the slider's range are pinned to its ends: 500 becomes 1000, 90000 becomes
  // 40000, and 4500 passes unchanged.
  EXPECT_EQ(bitrate_position(500), 1000);
  EXPECT_EQ(bitrate_position(4500), 4500);
  EXPECT_EQ(bitrate_position(90000), 40000);
  // The delay slider ends at 60 seconds, so a stored 90 is shown at the end of its track.
  EXPECT_EQ(delay_position(90), 60);
  EXPECT_EQ(delay_position(7), 7);
  // Slots count from zero in the code and from one on screen.
  EXPECT_EQ(slot_caption(0), "S1");
  EXPECT_EQ(slot_caption(7), "S8");
  EXPECT_EQ(clip_name("/clips/wipe.webm"), "wipe.webm");
}

TEST(SettingsViewModel, RemoteAddressesDropTheQuery) {
  tavlin_i18n::set_language("en");
  // Both the query, with its escaped key, and the trailing slashes go, so a path can be appended
  // without doubling the slash.
  EXPECT_EQ(remote_base("http://192.0.2.7:8090/?key=s%20cret"), "http://192.0.2.7:8090");
  EXPECT_EQ(remote_base("http://localhost:8090/"), "http://localhost:8090");
  EXPECT_EQ(remote_base("http://localhost:8090///"), "http://localhost:8090");
  const auto rows = remote_rows("http://192.0.2.7:8090/?key=pw");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Web controller", "http://192.0.2.7:8090/"}));
  EXPECT_EQ(rows[1].second, "http://192.0.2.7:8090/telestrator");
  EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"LiveLAN", "http://192.0.2.7:8090/livelan"}));
  EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"API", "http://192.0.2.7:8090/api?Function=Cut"}));
  // The input carried the password in its query, so a row built from the raw address instead of
  // the base would be caught here.
  for (const auto& r : rows) EXPECT_EQ(r.second.find("pw"), std::string::npos) << r.second;
}

TEST(SettingsViewModel, BindingsKeysFirstThenMidi) {
  settings::AppSettings s;
  const Action cut = Action::unit(ActionKind::Cut), autot = Action::unit(ActionKind::Auto);
  // Cut has two keys with another action's key between them, which shows that the text keeps list
  // order, skips foreign entries and puts MIDI last.
  s.shortcuts = {{"Ctrl+K", cut}, {"Space", autot}, {"F1", cut}};
  s.midi = {{"note 60", cut}};
  EXPECT_EQ(bindings_text(s, cut), "Ctrl+K · F1 · note 60");
  EXPECT_EQ(bindings_text(s, autot), "Space");
  // An action without bindings gives an empty text, not a placeholder.
  EXPECT_EQ(bindings_text(s, Action::unit(ActionKind::FadeToBlack)), "");
  EXPECT_TRUE(has_bindings(s, autot));
  EXPECT_FALSE(has_bindings(s, Action::unit(ActionKind::FadeToBlack)));
}

TEST(SettingsViewModel, EncoderCaptionsFollowTheLookUp) {
  tavlin_i18n::set_language("en");
  // Pretends that exactly one factory is installed. The name is kept as a view, which is fine for
  // the string literals passed in below.
  auto only = [](std::string_view want) {
    return tavlin_media::output::FactoryLookup([want](std::string_view n) { return n == want; });
  };
  EXPECT_TRUE(encoder_found(Encoder::Cpu, only("openh264enc")));  // the second candidate counts too
  EXPECT_FALSE(encoder_found(Encoder::Nvidia, only("openh264enc")));
  EXPECT_TRUE(encoder_found(Encoder::IntelAmd, only("amfh264enc")));
  EXPECT_TRUE(encoder_found(Encoder::System, only("vtenc_h264_hw")));
  EXPECT_EQ(encoder_caption(Encoder::Nvidia, false), "NVIDIA graphics (not found)");
  EXPECT_EQ(encoder_caption(Encoder::IntelAmd, true), "Intel / AMD graphics");
  EXPECT_EQ(encoder_caption(Encoder::System, false), "System encoder (not found)");
  // One real look-up in GStreamer's registry: this machine has the
  // processor's encoder and no NVIDIA one.
  const auto& real = tavlin_media::output::installed_factories();
  EXPECT_EQ(encoder_caption(Encoder::Nvidia, encoder_found(Encoder::Nvidia, real)),
            "NVIDIA graphics (not found)");
  EXPECT_EQ(encoder_caption(Encoder::Cpu, encoder_found(Encoder::Cpu, real)), "Processor");
}

TEST_F(SettingsDialog, EncodersAreLookedUpOncePerOpening) {
  SettingsBody body(app, rec.sender(), only_x264);
  // Counted after the constructor, so all later syncs can be held to this same number.
  const int first = lookups;
  EXPECT_GT(first, 0);
  EXPECT_LE(first, 13);
  EXPECT_EQ(body.encoders()[0]->text().toStdString(), "Processor");
  EXPECT_EQ(body.encoders()[1]->text().toStdString(), "NVIDIA graphics (not found)");
  QTest::mouseClick(body.tabs()[1], Qt::LeftButton);
  // Repeated syncs stand for a dialog left open. The first one also applies the tab click; the
  // rest find no messages.
  for (int i = 0; i < 20; ++i) settle(body);
  // The encoder buttons sit two parents below their page, so this checks that the second tab is
  // showing. Another layer of nesting around the buttons would need a change here.
  EXPECT_EQ(body.page(), body.encoders()[0]->parentWidget()->parentWidget());
  EXPECT_EQ(lookups, first) << "a sync read the registry";
  QTest::mouseClick(body.encoders()[1], Qt::LeftButton);
  settle(body);
  EXPECT_EQ(draft().encoder, Encoder::Nvidia) << "a kind not found can still be chosen";
}

TEST_F(SettingsDialog, TabsApplyAndCancelSendTheirMessages) {
  SettingsBody body(app, rec.sender(), only_x264);
  ASSERT_EQ(body.tabs().size(), 5u);
  const char* captions[] = {"Video", "Outputs", "Stingers", "Remote control", "Shortcuts and MIDI"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(body.tabs()[i]->text().toStdString(), captions[i]);
    // The first round clicks the tab that is already chosen and still expects one message, so the
    // button does not filter out repeated choices.
    QTest::mouseClick(body.tabs()[i], Qt::LeftButton);
    auto got = settle(body);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<msg::SettingsTabChosen>(got[0]).tab, kSettingsTabs[i]);
    EXPECT_EQ(std::get<dialog::Settings>(*app.dialog).tab, kSettingsTabs[i]);
    // The selection is compared for every tab after the sync, so a tab that stayed marked from the
    // round before would fail.
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(body.tabs()[k]->selected(), k == i);
  }
  // Neither message is fed to the update, so the dialog is still open when Cancel is clicked after
  // Apply.
  QTest::mouseClick(body.apply(), Qt::LeftButton);
  QTest::mouseClick(body.cancel(), Qt::LeftButton);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"SettingsApply", "CloseDialog"}));
}

TEST_F(SettingsDialog, VideoChoicesCombineWithTheDraft) {
  // Set before the body is built, and below the slider's lowest position, to see whether showing
  // an out-of-range value changes it.
  draft().bitrate_kbps = 500;
  SettingsBody body(app, rec.sender(), only_x264);
  // One slider step is 500 kbps, so the lowest position is 2, or 1000 kbps. The text beside it
  // still gives the stored 500.
  EXPECT_EQ(body.bitrate()->value() * 500, 1000);
  EXPECT_EQ(body.bitrate_text()->text().toStdString(), "Stream quality: 500 kbps");
  QTest::mouseClick(body.resolutions()[4], Qt::LeftButton);  // 1080×1920
  auto got = settle(body);
  ASSERT_EQ(got.size(), 1u);
  // The frame rate of 30 comes from the draft: choosing a size replaces width and height only. The
  // frame rate click below must keep the size in the same way.
  EXPECT_EQ(draft().video, (engine::VideoSettings{1080, 1920, 30}));
  QTest::mouseClick(body.frame_rates()[1], Qt::LeftButton);  // 25
  settle(body);
  EXPECT_EQ(draft().video, (engine::VideoSettings{1080, 1920, 25}));
  // Placing the slider during a sync must not count as a change by the user. If it did, the pinned
  // 1000 would be written over the stored 500.
  EXPECT_EQ(draft().bitrate_kbps, 500u) << "a sync moved the bitrate";
  EXPECT_EQ(body.resolutions()[4]->styleSheet(), view::active_sheet(view::colors::accent, true, {}));
  EXPECT_EQ(body.frame_rates()[1]->styleSheet(), view::active_sheet(view::colors::accent, true, {}));
  EXPECT_EQ(body.resolutions()[0]->styleSheet(), view::active_sheet(view::colors::accent, false, {}));
  // Outside a sync, setValue does send a message, as a drag would: 12 steps of 500 give 6000 kbps.
  body.bitrate()->setValue(12);  // the operator moves it
  settle(body);
  EXPECT_EQ(draft().bitrate_kbps, 6000u);
  QTest::mouseClick(body.containers()[1], Qt::LeftButton);
  QTest::mouseClick(body.change_folder(), Qt::LeftButton);
  // Taken without settle(), so the container and folder choices are checked as messages alone and
  // the draft stays as it was.
  auto more = rec.take();
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(std::get<msg::SetContainer>(more[0]).container, tavlin_media::output::Container::Mkv);
  EXPECT_TRUE(std::holds_alternative<msg::PickRecordFolder>(more[1]));
}

TEST_F(SettingsDialog, SliderUnderTheHandAndFocusedFieldsAreLeftAlone) {
  // Lies beyond the slider's end, so the slider shows 60 while the text must keep the true 90.
  draft().stream_delay_secs = 90;
  SettingsBody body(app, rec.sender(), only_x264);
  EXPECT_EQ(body.delay()->value(), 60);
  EXPECT_EQ(body.delay_text()->text().toStdString(), "Stream delay: 90 s");
  EXPECT_TRUE(rec.take().empty()) << "building sent messages";
  // Qt reports the slider as held from here on. A sync in that state must leave the handle where
  // it is, and the first sync after release catches up with the draft.
  body.delay()->setSliderDown(true);
  draft().stream_delay_secs = 10;
  body.sync(app);
  EXPECT_EQ(body.delay()->value(), 60) << "sync moved a dragged slider";
  body.delay()->setSliderDown(false);
  body.sync(app);
  EXPECT_EQ(body.delay()->value(), 10);

  // Keyboard focus needs a visible, active window, and the field's page must be the current one,
  // hence the tab click and settle before setFocus.
  body.show();
  QTest::mouseClick(body.tabs()[1], Qt::LeftButton);
  settle(body);
  body.activateWindow();
  body.ndi_name()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return body.ndi_name()->hasFocus(); }, 2000));
  // With the old name selected, the first key replaces it, so the final text is exactly what is
  // typed.
  body.ndi_name()->selectAll();
  QTest::keyClicks(body.ndi_name(), "Desk");
  body.ndi_name()->setCursorPosition(2);
  auto got = settle(body);
  // Each key sends the whole text so far: D, De, Des, Desk. The last of the four is therefore the
  // full name.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(std::get<settings_field::NdiName>(std::get<msg::SettingsChanged>(got[3]).field).value, "Desk");
  // The draft is changed behind the focused field. The field has to keep both its text and the
  // cursor at 2, since rewriting the text would move the cursor to the end.
  draft().ndi_name = "Elsewhere";
  body.sync(app);
  EXPECT_EQ(body.ndi_name()->text().toStdString(), "Desk");
  EXPECT_EQ(body.ndi_name()->cursorPosition(), 2);
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(SettingsDialog, PortKeepsWhatIsTypedAndShowsTheStoredPortAfterwards) {
  SettingsBody body(app, rec.sender(), only_x264);
  body.show();
  QTest::mouseClick(body.tabs()[3], Qt::LeftButton);
  settle(body);
  ASSERT_EQ(body.port()->text().toStdString(), "8090");
  body.port()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return body.port()->hasFocus(); }, 2000));
  body.port()->clear();
  // Digit by digit, each message handled and synced before the next key.
  for (const char* key : {"8", "0", "9", "0"}) {
    QTest::keyClicks(body.port(), key);
    settle(body);
  }
  EXPECT_EQ(body.port()->text().toStdString(), "8090");
  EXPECT_EQ(draft().remote.port, 8090);
  body.port()->selectAll();
  QTest::keyClicks(body.port(), "80");
  settle(body);
  EXPECT_EQ(body.port()->text().toStdString(), "80") << "typing was overwritten";
  // The field and the draft differ on purpose here: 80 stays on screen while the draft holds the
  // lowest port accepted, 1024.
  EXPECT_EQ(draft().remote.port, 1024);
  QTest::keyClicks(body.port(), "x");
  settle(body);
  EXPECT_EQ(draft().remote.port, 1024) << "letters changed the port";
  // There is no sync between this focus change and the check of the port's text, so the field
  // itself must reload the stored port when it loses focus.
  body.password()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return body.password()->hasFocus(); }, 2000));
  EXPECT_EQ(body.port()->text().toStdString(), "1024") << "leaving the field kept the typed text";
}

TEST_F(SettingsDialog, PasswordIsMaskedAndItsMessageNeverLogged) {
  SettingsBody body(app, rec.sender(), only_x264);
  EXPECT_EQ(body.password()->echoMode(), QLineEdit::Password);
  body.show();
  body.password()->setFocus();
  // Not settled afterwards, so the typed password is examined in the recorded messages and does
  // not enter the draft.
  QTest::keyClicks(body.password(), "hunter2");
  auto got = rec.take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::get<settings_field::RemotePassword>(std::get<msg::SettingsChanged>(got.back()).field).value,
            "hunter2");
  // The message has to carry the password in full for the update, so the debug text is the place
  // where it must be held back.
  for (const auto& m : got) EXPECT_EQ(message_debug_text(m).find("hunter"), std::string::npos);
}

TEST_F(SettingsDialog, RemoteRowsFollowTheRunningServer) {
  SettingsBody body(app, rec.sender(), only_x264);
  body.show();
  QTest::mouseClick(body.tabs()[3], Qt::LeftButton);
  settle(body);
  EXPECT_FALSE(body.addresses()->isVisible()) << "addresses without a server";
  // A real server on a free port. Without a password it listens on
  // 127.0.0.1 only, so the page offers the localhost address.
  app.remote = remote::RemoteCtx::start(settings::RemoteSettings{true, 0, ""}, remote::Remote{});
  // The settings ask for port 0, which lets the system choose, so the real number has to be read
  // back before the expected address can be built.
  const uint16_t port = app.remote->bound_port();
  ASSERT_NE(port, 0);
  body.sync(app);
  ASSERT_TRUE(body.addresses()->isVisible());
  const std::string local = "http://localhost:" + std::to_string(port);
  EXPECT_EQ(body.address_rows()[0].address->text().toStdString(), local + "/");
  EXPECT_EQ(body.address_rows()[2].address->text().toStdString(), local + "/livelan");
  // With a password the address carries it as a query; the page never does.
  app.remote = remote::RemoteCtx::start(settings::RemoteSettings{true, 0, "pw-hidden"}, remote::Remote{});
  ASSERT_TRUE(app.remote_url());
  ASSERT_NE(app.remote_url()->find("?key="), std::string::npos);
  // The host is taken from the server's own address this time, because with a password it need not
  // be localhost.
  const std::string base = remote_base(*app.remote_url());
  draft().remote.port = 9000;  // the rows show the server, not the draft
  body.sync(app);
  EXPECT_EQ(body.address_rows()[0].caption->text().toStdString(), "Web controller");
  EXPECT_EQ(body.address_rows()[0].address->text().toStdString(), base + "/");
  for (const auto& r : body.address_rows()) EXPECT_EQ(r.address->text().indexOf("pw-hidden"), -1);
  // The copied text must match the row's address, without the password query, even though
  // remote_url() contains it.
  QTest::mouseClick(body.address_rows()[3].copy, Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::CopyText>(got[0]).text, base + "/api?Function=Cut");
  QTest::mouseClick(body.remote_enabled(), Qt::LeftButton);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  // The box starts ticked from the default settings, so one click asks for false. The message is
  // not applied, and the server is stopped by hand below.
  EXPECT_FALSE(std::get<settings_field::RemoteEnabled>(std::get<msg::SettingsChanged>(got[0]).field).value);
  app.remote.reset();
  body.sync(app);
  EXPECT_FALSE(body.addresses()->isVisible());
}

TEST_F(SettingsDialog, TheRemotePageSaysWhyTheServerIsNotListening) {
  SettingsBody body(app, rec.sender(), only_x264);
  body.show();
  QTest::mouseClick(body.tabs()[3], Qt::LeftButton);
  // Takes a free port first and keeps it, so the second start on the same number is certain to
  // fail without relying on a fixed port.
  auto holder = remote::RemoteCtx::start(settings::RemoteSettings{true, 0, ""}, remote::Remote{});
  ASSERT_NE(holder->bound_port(), 0);
  const uint16_t port = holder->bound_port();
  // A failed start still gives a context, and the page reads the reason from it.
  app.remote = remote::RemoteCtx::start(settings::RemoteSettings{true, port, ""}, remote::Remote{});
  body.sync(app);
  // The tab click is still waiting in the recorder. Only once it is applied is the remote page
  // current, and isVisible() is false for a widget on a hidden page.
  settle(body);
  ASSERT_TRUE(body.remote_failure()->isVisible());
  const std::string shown = body.remote_failure()->text().toStdString();
  EXPECT_NE(shown.find(std::to_string(port)), std::string::npos) << shown;
  EXPECT_NE(shown.find("in use"), std::string::npos) << shown;
  EXPECT_FALSE(body.addresses()->isVisible());
  // The listening server takes the failed one's place, so a single sync has to swap the failure
  // text for the addresses.
  app.remote = std::move(holder);
  body.sync(app);
  EXPECT_FALSE(body.remote_failure()->isVisible());
  EXPECT_TRUE(body.addresses()->isVisible());
}

TEST_F(SettingsDialog, StingerSlotsShowClipAndCutPoint) {
  // 0.99 is past the end of the slider, so the card must show 99% beside a handle at 95.
  draft().stingers[2] = engine::StingerConfig{"/clips/wipe.webm", 0.99f};
  draft().stingers.resize(5);  // a short list: the missing slots are empty cards
  SettingsBody body(app, rec.sender(), only_x264);
  body.show();
  QTest::mouseClick(body.tabs()[2], Qt::LeftButton);
  settle(body);
  const auto& cards = body.stinger_slots();
  ASSERT_EQ(cards.size(), 8u);
  EXPECT_TRUE(cards[2].filled->isVisible());
  EXPECT_FALSE(cards[2].empty->isVisible());
  EXPECT_EQ(cards[2].name->text().toStdString(), "wipe.webm");
  EXPECT_EQ(cards[2].percent->text().toStdString(), "99%");
  EXPECT_EQ(cards[2].cut->value(), 95);
  // Slot 0 is in the list but has no clip, while 6 and 7 lie past its five entries. Both cases
  // must look the same.
  for (size_t i : {0u, 6u, 7u}) EXPECT_TRUE(cards[i].empty->isVisible()) << i;
  // The slot has no entry in the shortened draft, yet its button must still send index 7.
  QTest::mouseClick(cards[7].choose, Qt::LeftButton);
  QTest::mouseClick(cards[2].clear, Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<msg::PickStinger>(got[0]).slot, 7u);
  EXPECT_EQ(std::get<settings_field::StingerClear>(std::get<msg::SettingsChanged>(got[1]).field).slot, 2u);
  // The clear message above was only recorded, so the card still has its clip. Position 40 is sent
  // as the fraction 0.40.
  cards[2].cut->setValue(40);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  const auto cut = std::get<settings_field::StingerCut>(std::get<msg::SettingsChanged>(got[0]).field);
  EXPECT_EQ(cut.slot, 2u);
  EXPECT_FLOAT_EQ(cut.value, 0.40f);
}

TEST_F(SettingsDialog, ShortcutRowsAreBuiltOnceAndFollowLearning) {
  const Action cut = Action::unit(ActionKind::Cut), autot = Action::unit(ActionKind::Auto);
  // Written to app.settings after the draft was copied, so the rows show these only if they read
  // the live settings. Learning and clearing act there too, not on the draft.
  app.settings.shortcuts = {{"Ctrl+K", cut}};
  app.settings.midi = {{"note 60", cut}};
  std::get<dialog::Settings>(*app.dialog).tab = SettingsTab::Shortcuts;
  SettingsBody body(app, rec.sender(), only_x264);
  // A copy taken before the syncs, so its label pointers can be compared with the current rows at
  // the end.
  const auto rows = body.action_rows();
  ASSERT_EQ(rows.size(), action_catalogue().size());
  // The number is fixed, so adding an action to the catalogue or removing one means changing it
  // here.
  EXPECT_EQ(rows.size(), 120u);
  // Finds the row by action instead of by position, so the checks do not depend on the order of
  // the catalogue.
  auto row_of = [&](const Action& a) {
    for (const auto& r : body.action_rows())
      if (r.action == a) return r;
    ADD_FAILURE() << "no row";
    return SettingsBody::ActionRow{};
  };
  EXPECT_EQ(row_of(cut).bindings->text().toStdString(), "Ctrl+K · note 60");
  EXPECT_TRUE(row_of(cut).clear->isEnabled());
  EXPECT_EQ(row_of(autot).bindings->text().toStdString(), "");
  EXPECT_FALSE(row_of(autot).clear->isEnabled());
  EXPECT_EQ(body.last_midi()->text().toStdString(), "Last MIDI message: —");

  // The two clicks are only recorded. The learning state they would lead to is set by hand below.
  QTest::mouseClick(row_of(autot).learn, Qt::LeftButton);
  QTest::mouseClick(row_of(cut).clear, Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<msg::LearnShortcut>(got[0]).action, autot);
  EXPECT_EQ(std::get<msg::ClearShortcuts>(got[1]).action, cut);

  // Ctrl+K learned for Auto moves from Cut; both rows change at once.
  app.learning = autot;
  app.last_midi = "cc 7 127";
  body.sync(app);
  EXPECT_EQ(row_of(autot).bindings->text().toStdString(), "Press a key or MIDI control…");
  EXPECT_EQ(row_of(autot).learn->styleSheet(), view::active_sheet(view::colors::warning, true, {}));
  EXPECT_EQ(body.last_midi()->text().toStdString(), "Last MIDI message: cc 7 127");
  app.learning.reset();
  // A key belongs to one action at a time, so binding it to Auto takes it from Cut. Cut's MIDI
  // note is in another list and stays.
  tavlin_1::bind(app.settings.shortcuts, "Ctrl+K", autot);
  body.sync(app);
  EXPECT_EQ(row_of(autot).bindings->text().toStdString(), "Ctrl+K");
  EXPECT_EQ(row_of(cut).bindings->text().toStdString(), "note 60");
  // Equal label pointers show that the syncs changed texts in place. Rows made anew would have
  // other addresses.
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(body.action_rows()[i].label, rows[i].label) << "row remade";
}

}  // namespace
}  // namespace tavlin_1::ui
