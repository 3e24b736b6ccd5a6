#include "tavlin_studio_ui/keys/key_input.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include "tavlin_studio_ui/keys/keys_xkb.hpp"

namespace tavlin_1::ui {

namespace {

bool printable(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The X server's keymap, or nothing on other platforms.
std::unique_ptr<keys_xkb::Keymap> x11_keymap() {
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    return keys_xkb::Keymap::from_x11(x11->connection());
  return nullptr;
}

// tavlin_ui::KeyFilter decides which presses count (once per press, none
// while a text field has the focus); this adds the scan code's level-0 text.
class XkbKeyFilter : public tavlin_ui::KeyFilter {
 public:
  XkbKeyFilter(tavlin_ui::Sender<Message> send, std::unique_ptr<keys_xkb::Keymap> keymap, bool follow_layout)
      : KeyFilter([this](const tavlin_ui::KeyPress& p) { pressed(p); }),
        send_(std::move(send)),
        keymap_(std::move(keymap)),
        follow_layout_(follow_layout) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* k = static_cast<QKeyEvent*>(event);
      unshifted_.clear();
      if (keymap_) {
        // The X event state carries the layout group in bits 13 and 14.
        if (follow_layout_) keymap_->set_active_layout((k->nativeModifiers() >> 13) & 3u);
        unshifted_ = keymap_->unmodified_text(k->nativeScanCode());
      }
    }
    return KeyFilter::eventFilter(watched, event);
  }

 private:
  void pressed(const tavlin_ui::KeyPress& p) { send_.post(msg::Key{key_event(p, unshifted_)}); }

  tavlin_ui::Sender<Message> send_;
  std::unique_ptr<keys_xkb::Keymap> keymap_;
  bool follow_layout_ = false;
  std::string unshifted_;  // of the press being filtered
};

}  // namespace

KeyEvent key_event(const tavlin_ui::KeyPress& press, const std::string& unshifted) {
  KeyEvent e;
  e.named = press.named;
  e.character = press.named.empty() && printable(unshifted) ? unshifted : press.character;
  e.ctrl = press.ctrl;
  e.alt = press.alt;
  e.shift = press.shift;
  e.super = press.super;
  e.repeat = press.repeat;
  e.text = press.text;
  return e;
}

namespace {
QWidget* install(QWidget* owner, const tavlin_ui::Sender<Message>& send,
                 std::unique_ptr<keys_xkb::Keymap> keymap, bool follow_layout) {
  auto* filter = new XkbKeyFilter(send, std::move(keymap), follow_layout);
  filter->setParent(owner);  // removed from the application's filters when the view goes
  qApp->installEventFilter(filter);
  return owner;
}
}  // namespace

QWidget* with_key_input(QWidget* owner, const tavlin_ui::Sender<Message>& send) {
  return install(owner, send, x11_keymap(), true);
}

QWidget* with_key_input(QWidget* owner, const tavlin_ui::Sender<Message>& send,
                        std::unique_ptr<keys_xkb::Keymap> keymap) {
  return install(owner, send, std::move(keymap), false);
}

}  // namespace tavlin_1::ui
