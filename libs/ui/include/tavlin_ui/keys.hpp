#pragma once
// Key presses for the application, without the ones a text field takes.
#include <functional>
#include <string>
#include <string_view>

#include <QObject>

class QKeyEvent;
class QWidget;

namespace tavlin_ui {

// One key press as the application sees it: a named key (its W3C UI Events
// `key` value: "Enter", "ArrowUp", "F5", "Control"; the space bar is
// "Space"), or a character key (its text without modifiers: "a", "1", "ß"),
// or neither (unidentified); the modifiers held and whether it repeats.
struct KeyPress {
  std::string named;
  std::string character;
  bool ctrl = false, alt = false, shift = false, super = false;
  bool repeat = false;  // auto-repeat of a held key
  int qt_key = 0;       // the Qt::Key value, for anything else
  std::string text;     // what the press types, modifiers included
};

// The W3C name of a Qt key that has one ("" for character keys and keys
// without a name).
std::string_view named_key(int qt_key);

// True for widgets that take typed keys: editable line edits, text edits,
// spin boxes and editable combo boxes.
bool takes_text(const QWidget* w);

// What a Qt key event says, in the terms above. Character keys are taken
// without modifiers: letters and digits from the key itself, Shift on the
// digit row of an X keyboard gives the digit, other keys their own
// character lower-cased.
KeyPress key_press(const QKeyEvent& event);

// True when `w` is a button that acts on this key itself (Space; Enter
// for a default push button).
bool button_takes(const QWidget* w, const QKeyEvent& event);

// Watches the whole application (install it with
// qApp->installEventFilter). Each key press is seen once, as it reaches a
// window; when the focused widget takes text, or is a button that acts on
// the key, the press is left to it, otherwise `on_press` gets it. (The
// theme gives buttons no focus, so clicking a button does not make it take
// the next Space.) Events always continue to their widgets.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(std::function<void(const KeyPress&)> on_press) : on_press_(std::move(on_press)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const KeyPress&)> on_press_;
};

// Watches the whole application for the release of the left mouse
// button, wherever it happens (a widget that grabbed the mouse gets the
// release, but it passes its window first, once). `on_release` runs for
// each one; events continue to their widgets.
class ReleaseWatcher : public QObject {
 public:
  explicit ReleaseWatcher(std::function<void()> on_release) : on_release_(std::move(on_release)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> on_release_;
};

}  // namespace tavlin_ui
