/*
 * Turns Qt key events into KeyPress values and decides which presses reach the application as
 * shortcuts. KeyFilter looks at a press at window level, leaves it alone when the focused widget
 * wants it for typing or for pressing a button, and otherwise hands it to key_press and then to
 * its callback. key_press asks named_key for a name and works out a character when there is none.
 * ReleaseWatcher reports releases of the left mouse button in a similar way. Both filters return
 * false, so the events still travel on to their normal receivers.
 */
#include "tavlin_ui/keys.hpp"

#include <array>
#include <string>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWindow>

namespace tavlin_ui {

// Read-only editors do not count, so shortcuts keep working while one has the focus. Spin boxes
// and editable combo boxes are focus proxies for their inner line edits, so the focus widget is
// the box itself and needs its own test. Null gives false, which lets KeyFilter pass the focus
// widget unchecked.
bool takes_text(const QWidget* w) {
  if (!w) return false;
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (qobject_cast<const QAbstractSpinBox*>(w)) return true;
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->isEditable();
  return false;
}

// The view points at string literals or at the static array below, so callers may keep it without
// copying. An empty result means the key has no name, which key_press takes as the sign to look
// for a character.
std::string_view named_key(int k) {
  if (k >= Qt::Key_F1 && k <= Qt::Key_F35) {
    // Built once, on first use. The Qt codes for F1 to F35 are consecutive, so the offset from
    // Key_F1 is the index: Key_F5 gives 4, which holds "F5".
    static const std::array<std::string, 35> names = [] {
      std::array<std::string, 35> n;
      for (int i = 0; i < 35; ++i) n[i] = "F" + std::to_string(i + 1);
      return n;
    }();
    return names[k - Qt::Key_F1];
  }
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "Enter";
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. Both share one name, and key_press keeps the difference in
    // its shift flag.
    case Qt::Key_Backtab:
      return "Tab";
    case Qt::Key_Escape:
      return "Escape";
    case Qt::Key_Backspace:
      return "Backspace";
    case Qt::Key_Delete:
      return "Delete";
    case Qt::Key_Insert:
      return "Insert";
    case Qt::Key_Home:
      return "Home";
    case Qt::Key_End:
      return "End";
    case Qt::Key_PageUp:
      return "PageUp";
    case Qt::Key_PageDown:
      return "PageDown";
    case Qt::Key_Left:
      return "ArrowLeft";
    case Qt::Key_Right:
      return "ArrowRight";
    case Qt::Key_Up:
      return "ArrowUp";
    case Qt::Key_Down:
      return "ArrowDown";
    case Qt::Key_Space:
      return "Space";
    case Qt::Key_Shift:
      return "Shift";
    case Qt::Key_Control:
      return "Control";
    case Qt::Key_Alt:
      return "Alt";
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return "Super";
    case Qt::Key_AltGr:
      return "AltGraph";
    case Qt::Key_CapsLock:
      return "CapsLock";
    case Qt::Key_NumLock:
      return "NumLock";
    case Qt::Key_ScrollLock:
      return "ScrollLock";
    case Qt::Key_Print:
      return "PrintScreen";
    case Qt::Key_Pause:
      return "Pause";
    case Qt::Key_Menu:
      return "ContextMenu";
    case Qt::Key_Clear:
      return "Clear";
    case Qt::Key_Help:
      return "Help";
    case Qt::Key_MediaPlay:
      return "MediaPlay";
    case Qt::Key_MediaPause:
      return "MediaPause";
    case Qt::Key_MediaTogglePlayPause:
      return "MediaPlayPause";
    case Qt::Key_MediaStop:
      return "MediaStop";
    case Qt::Key_MediaNext:
      return "MediaTrackNext";
    case Qt::Key_MediaPrevious:
      return "MediaTrackPrevious";
    case Qt::Key_VolumeUp:
      return "AudioVolumeUp";
    case Qt::Key_VolumeDown:
      return "AudioVolumeDown";
    case Qt::Key_VolumeMute:
      return "AudioVolumeMute";
    default:
      return {};
  }
}

// The result has a name or a character, never both; a key that fits neither leaves both empty.
// Code, text and modifiers are filled in either way.
KeyPress key_press(const QKeyEvent& k) {
  KeyPress p;
  p.qt_key = k.key();
  p.text = k.text().toStdString();
  Qt::KeyboardModifiers m = k.modifiers();
  p.ctrl = m.testFlag(Qt::ControlModifier);
  p.shift = m.testFlag(Qt::ShiftModifier);
  p.alt = m.testFlag(Qt::AltModifier);
  p.super = m.testFlag(Qt::MetaModifier);
  p.repeat = k.isAutoRepeat();
  p.named = std::string(named_key(k.key()));
  // Space leaves here with its name, although its code 0x20 would pass the printable test below.
  if (!p.named.empty()) return p;

  int key = k.key();
  // X keycodes 10..19 are the digit row 1..9, 0 whatever Shift makes of them.
  quint32 scan = k.nativeScanCode();
  // With Shift held, key() gives the shifted symbol, so the digit is taken from the physical key
  // instead. Scan code 12 gives '1' + 2, which is '3'; 19 is handled apart because 0 follows 9 in
  // the row.
  if (p.shift && scan >= 10 && scan <= 19) {
    p.character = std::string(1, scan == 19 ? '0' : char('1' + (scan - 10)));
  } else if (key > 0 && key < 0x01000000 && key >= 0x20) {
    // Printable keys: Qt gives the upper-case code point whatever the
    // modifiers, so this is the key without them.
    char32_t c = static_cast<char32_t>(key);
    // Key_A is 0x41, so it ends up as "a", with Shift or without. Codes from 0x01000000 up are
    // Qt's non-character keys and do not get here.
    p.character = QString::fromUcs4(&c, 1).toLower().toStdString();
  }
  return p;
}

// True for the keys a focused button would act on itself. Enter counts for push buttons that are
// default or auto-default, since others ignore it. A null widget, a disabled button or another
// kind of widget gives false.
bool button_takes(const QWidget* w, const QKeyEvent& event) {
  const auto* button = qobject_cast<const QAbstractButton*>(w);
  if (!button || !button->isEnabled()) return false;
  switch (event.key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const auto* push = qobject_cast<const QPushButton*>(w);
      return push && (push->autoDefault() || push->isDefault());
    }
    default:
      return false;
  }
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  // A press passes the application's filters once for its window and again
  // for each widget it is offered to; the window is the one place every
  // press reaches exactly once.
  if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
  // The watched object is the QWindow, which says nothing about the widget being typed in, so the
  // focus is asked of the application.
  QWidget* focus = QApplication::focusWidget();
  if (takes_text(focus)) return false;
  // A button with the keyboard focus (reached with Tab) acts on its own
  // keys; they are not shortcuts as well.
  if (button_takes(focus, *static_cast<QKeyEvent*>(event))) return false;
  if (on_press_) on_press_(key_press(*static_cast<QKeyEvent*>(event)));
  return false;
}

// The window test plays the same part as in KeyFilter: without it one release would be reported
// again for the widgets it is delivered to.
bool ReleaseWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonRelease || !watched->isWindowType()) return false;
  if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && on_release_) on_release_();
  return false;
}

}  // namespace tavlin_ui
