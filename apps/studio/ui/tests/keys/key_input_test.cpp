// Key presses from Qt events to the shell: the press reaches the state as
// msg::Key with the character the keyboard layout gives at level 0.
#include "tavlin_studio_ui/keys/key_input.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>

#include "../../../core/tests/fakes.hpp"
#include "tavlin_studio_ui/keys/keys_xkb.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

using tavlin_ui::test::gui_app;
using tavlin_ui::test::wait_until;

// The runner with a plain main window, so the only key filter is the one
// each test installs.
tavlin_ui::Program<Zezuvu, Message> bare_program(const fs::path& settings) {
  tavlin_ui::Program<Zezuvu, Message> p;
  // The path is captured by value because the closure outlives this function's argument.
  p.boot = [settings] {
    BootOptions o;
    o.settings_path = settings;
    // Every source becomes a fake input, so booting the engine opens no real device.
    o.engine.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      return std::make_shared<engine::testing::FakeInput>(kind);
    };
    auto [app, task] = Zezuvu::boot(o);
    return tavlin_ui::Boot<Zezuvu, Message>{std::move(app), std::move(task)};
  };
  p.update = [](Zezuvu& app, Message m) { return app.update(std::move(m)); };
  // The window holds just a text field, which the focus test uses to see where a press ends up.
  p.view = [](const Zezuvu&, WindowId, const tavlin_ui::Sender<Message>&) -> QWidget* {
    auto* w = new QWidget;
    auto* box = new QVBoxLayout(w);
    box->addWidget(new QLineEdit);
    return w;
  };
  return p;
}

// Runs the real shell and update loop, so a press is judged by the shortcut it ends up binding.
// The owner widget controls how long the key filter lives.
class KeyInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_app();
    // The process id keeps test processes running side by side from sharing a settings file.
    settings = fs::temp_directory_path() / ("studio-keys-" + std::to_string(::getpid()) + ".json");
    rt = std::make_unique<tavlin_ui::Runtime<Zezuvu, Message>>(bare_program(settings));
    rt->start();
    // The native window handle appears only after the window is created, and learned() sends its
    // events there.
    ASSERT_TRUE(wait_until([&] { return window() && window()->windowHandle(); }, 5000));
    // Keeps the text field from holding the focus, where it would take the key presses.
    window()->setFocus();
    owner = std::make_unique<QWidget>();
  }
  void TearDown() override {
    // The owner goes first because its filter holds a sender of the runtime.
    owner.reset();
    rt.reset();
    fs::remove(settings);
  }
  QWidget* window() { return rt->window(*rt->state()->main_window); }

  // Arms a learn, presses the key on the main window and gives the name the
  // shell bound (empty when the press never arrived).
  std::string learned(Qt::Key key, Qt::KeyboardModifiers mods, quint32 scan, const QString& text) {
    // Old bindings are dropped so that the last entry can only come from this press.
    rt->state()->settings.shortcuts.clear();
    rt->dispatch(msg::LearnShortcut{engine::actions::Action::unit(engine::actions::ActionKind::Cut)});
    // The native scan code is what the keymap reads; the Qt key and the text stand for what Qt
    // itself made of the press.
    QKeyEvent press(QEvent::KeyPress, key, mods, scan, 0, 0, text);
    // Sent to the QWindow, not to a widget, so the event takes Qt's normal path to whichever
    // widget has the focus.
    QCoreApplication::sendEvent(window()->windowHandle(), &press);
    // The result is not checked, because a timeout is a valid outcome: a press that never arrives
    // leaves the learn armed and the list empty.
    wait_until([&] { return !rt->state()->learning; }, 500);
    const auto& list = rt->state()->settings.shortcuts;
    return list.empty() ? "" : list.back().first;
  }

  fs::path settings;
  std::unique_ptr<tavlin_ui::Runtime<Zezuvu, Message>> rt;
  std::unique_ptr<QWidget> owner;
};

TEST_F(KeyInputTest, TheLayoutNamesCharacterKeysWithoutModifiers) {
  auto us = keys_xkb::Keymap::from_names("us");
  auto de = keys_xkb::Keymap::from_names("de");
  // Checked up front because with_key_input also accepts a null keymap, and a missing layout would
  // then show up only as wrong names.
  ASSERT_TRUE(us && de);
  struct Case {
    const char* layout;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    quint32 scan;  // X keycode
    const char* text;
    std::string name;
  };
  // For the second case, Shift with keycode 20 types ? on a German layout, but the key alone gives
  // ß, whose capital form is SS, hence Shift+SS.
  const Case cases[] = {
      {"us", Qt::Key_Exclam, Qt::ShiftModifier, 10, "!", "Shift+1"},
      {"de", Qt::Key_Question, Qt::ShiftModifier, 20, "?", "Shift+SS"},  // the ß key
      {"de", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 39, "", "Ctrl+Shift+S"},
      {"de", Qt::Key_F5, Qt::NoModifier, 71, "", "F5"},
      {"us", Qt::Key_Return, Qt::AltModifier, 36, "\r", "Alt+Enter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.name);
    // Deleting the previous owner removes its filter, so a press is not handled with the last
    // case's layout as well.
    owner = std::make_unique<QWidget>();
    with_key_input(owner.get(), rt->sender(), keys_xkb::Keymap::from_names(c.layout));
    EXPECT_EQ(learned(c.key, c.mods, c.scan, c.text), c.name);
  }
}

TEST_F(KeyInputTest, WithoutAKeymapQtsReadingIsUsed) {
  with_key_input(owner.get(), rt->sender(), nullptr);
  // With Ctrl held the text is a control character, so the name has to come from the Qt key.
  EXPECT_EQ(learned(Qt::Key_A, Qt::ControlModifier, 0, "\x01"), "Ctrl+A");
}

TEST_F(KeyInputTest, PressesGoToAFocusedTextFieldAndStopWithTheOwner) {
  with_key_input(owner.get(), rt->sender(), keys_xkb::Keymap::from_names("us"));
  auto* field = window()->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  field->setFocus();
  ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == field; }, 2000));
  // The focused field takes the letter, so nothing is bound. The same press binds K once the focus
  // is back on the window.
  EXPECT_EQ(learned(Qt::Key_K, Qt::NoModifier, 45, "k"), "");
  window()->setFocus();
  ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() != field; }, 2000));
  EXPECT_EQ(learned(Qt::Key_K, Qt::NoModifier, 45, "k"), "K");
  // Only the owner is destroyed; the window and runtime stay, so the empty result is due to the
  // removed filter.
  owner.reset();
  EXPECT_EQ(learned(Qt::Key_K, Qt::NoModifier, 45, "k"), "") << "the filter outlived its view";
}

TEST(KeyEvent, TheLayoutTextReplacesOnlyPrintableCharacterKeys) {
  tavlin_ui::KeyPress p;
  p.character = "?";
  p.shift = true;
  EXPECT_EQ(key_event(p, "ß").character, "ß");
  EXPECT_EQ(key_event(p, "").character, "?");
  // A carriage return is not printable, so it does not replace the character Qt gave.
  EXPECT_EQ(key_event(p, "\r").character, "?");
  p.named = "Enter";
  p.character.clear();
  // A named key keeps its empty character, or Enter would be treated as a character key.
  EXPECT_EQ(key_event(p, "\r").character, "");
  EXPECT_EQ(key_event(p, "\r").named, "Enter");
  EXPECT_TRUE(key_event(p, "").shift);
}

}  // namespace
}  // namespace tavlin_1::ui
