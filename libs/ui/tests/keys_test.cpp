/*
 * Checks key_press, which turns a Qt key event into a KeyPress with either a name (Enter, F5) or a
 * character, or neither for a key it cannot identify. A table of events runs through one loop, and
 * a held key is checked separately.
 */
#include "tavlin_ui/keys.hpp"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

TEST(Keys, NamedCharacterOrUnidentified) {
  test::gui_app();
  // One event and the result it must give. `scan` is the hardware key code: for Shift+1 Qt reports
  // only the exclamation mark, and the code 10 leads back to the character 1.
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    quint32 scan;
    std::string named, character;
  };
  // Keys with both a name and a text, such as Return or Space, count as named and leave the
  // character empty. Ctrl+O arrives with the control character 0x0f as its text, yet must give o.
  const Case cases[] = {
      {Qt::Key_Return, {}, "\r", 0, "Enter", ""},
      {Qt::Key_Enter, Qt::KeypadModifier, "\r", 0, "Enter", ""},
      {Qt::Key_Space, {}, " ", 0, "Space", ""},
      {Qt::Key_F5, {}, "", 0, "F5", ""},
      {Qt::Key_F35, {}, "", 0, "F35", ""},
      {Qt::Key_Up, {}, "", 0, "ArrowUp", ""},
      {Qt::Key_PageDown, {}, "", 0, "PageDown", ""},
      {Qt::Key_Escape, {}, "\x1b", 0, "Escape", ""},
      {Qt::Key_Control, {}, "", 0, "Control", ""},
      {Qt::Key_Meta, {}, "", 0, "Super", ""},
      {Qt::Key_S, Qt::MetaModifier, "s", 39, "", "s"},
      {Qt::Key_MediaTogglePlayPause, {}, "", 0, "MediaPlayPause", ""},
      // Characters come without their modifiers.
      {Qt::Key_A, {}, "a", 38, "", "a"},
      {Qt::Key_A, Qt::ShiftModifier, "A", 38, "", "a"},
      {Qt::Key_O, Qt::ControlModifier, "\x0f", 32, "", "o"},
      {Qt::Key_1, Qt::ControlModifier, "1", 10, "", "1"},
      {Qt::Key_Exclam, Qt::ShiftModifier, "!", 10, "", "1"},  // Shift+1 on a US keyboard
      {Qt::Key_ParenRight, Qt::ShiftModifier, ")", 19, "", "0"},
      {Qt::Key_ssharp, {}, "ß", 20, "", "ß"},
      {Qt::Key_Adiaeresis, Qt::ShiftModifier, "Ä", 48, "", "ä"},
      {Qt::Key_unknown, {}, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    // This constructor takes the scan code; the two zeros after it are the native key and native
    // modifiers, which stay unset.
    QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.scan, 0, 0, c.text);
    KeyPress p = key_press(e);
    EXPECT_EQ(p.named, c.named) << c.key;
    EXPECT_EQ(p.character, c.character) << c.key;
    EXPECT_EQ(p.qt_key, c.key);
    if (c.key == Qt::Key_Control || c.key == Qt::Key_Meta)
      continue;  // Qt counts these as held by their own press
    EXPECT_EQ(p.shift, c.mods.testFlag(Qt::ShiftModifier)) << c.key;
    EXPECT_EQ(p.ctrl, c.mods.testFlag(Qt::ControlModifier)) << c.key;
    // Qt's Meta modifier is reported as super.
    EXPECT_EQ(p.super, c.mods.testFlag(Qt::MetaModifier)) << c.key;
    EXPECT_FALSE(p.alt);
  }
  // Auto-repeat is passed on and marked, not dropped. No scan code is given here, so the character
  // has to come from the key or its text.
  QKeyEvent held(QEvent::KeyPress, Qt::Key_B, Qt::AltModifier, "b", true);
  KeyPress p = key_press(held);
  EXPECT_TRUE(p.repeat);
  EXPECT_TRUE(p.alt);
  EXPECT_EQ(p.character, "b");
}

}  // namespace
}  // namespace tavlin_ui
