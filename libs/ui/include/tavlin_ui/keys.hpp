#pragma once
// Key presses for the application, without the ones a text field takes.
#include <functional>
#include <string>

#include <QObject>

class QWidget;

namespace tavlin_ui {

struct KeyPress {
  int key = 0;       // Qt::Key value
  std::string name;  // portable name of the key alone ("F5", "Space", "A")
  std::string text;  // the text the key types, if any
  bool ctrl = false, shift = false, alt = false, meta = false;
  bool repeat = false;  // auto-repeat of a held key
};

// True for widgets that take typed keys: editable line edits, text edits,
// spin boxes and editable combo boxes.
bool takes_text(const QWidget* w);

// Watches the whole application (install it with
// qApp->installEventFilter). Each key press is seen once, as it reaches a
// window; when the focused widget takes text the press is left to it,
// otherwise `on_press` gets it. Events always continue to their widgets.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(std::function<void(const KeyPress&)> on_press) : on_press_(std::move(on_press)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const KeyPress&)> on_press_;
};

}  // namespace tavlin_ui
