#pragma once
// Key presses for Zezuvu's shortcuts: the presses no text field took, with
// a character key named by the active keyboard layout at shift level 0
// (xkbcommon on the X server's keymap), so Shift+1 stays "1" on every
// layout and "ß" stays "ß". Without X (Wayland, offscreen) Qt's own reading
// of the key is used.
#include <memory>
#include <string>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/keys.hpp"
#include "tavlin_ui/runtime.hpp"

class QWidget;

namespace tavlin_1::keys_xkb {
class Keymap;
}

namespace tavlin_1::ui {

// The shell's key event for a press: `unshifted` (the layout's text for the
// key at level 0) replaces Qt's character when the key has no W3C name and
// the text is printable.
KeyEvent key_event(const tavlin_ui::KeyPress& press, const std::string& unshifted);

// Watches the application's windows and posts msg::Key for every press that
// reaches a window while no text field has the focus. Lives as long as
// `owner` (the main view); returns `owner`.
QWidget* with_key_input(QWidget* owner, const tavlin_ui::Sender<Message>& send);
// The same with `keymap` in place of the X server's (tests); its active
// layout stays as it is. Nothing: Qt's reading of the keys.
QWidget* with_key_input(QWidget* owner, const tavlin_ui::Sender<Message>& send,
                        std::unique_ptr<keys_xkb::Keymap> keymap);

}  // namespace tavlin_1::ui
