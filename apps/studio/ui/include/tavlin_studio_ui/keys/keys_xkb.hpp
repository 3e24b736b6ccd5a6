// The key under a scan code as the active keyboard layout gives it without
// modifiers, through xkbcommon. The Qt shell asks this with the event's
// native scan code (an X keycode) and falls back to Qt's key text when it
// gives nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace tavlin_1::keys_xkb {

class Keymap {
 public:
  // A keymap compiled from layout names ("us", "de", "us,de"), for tests and
  // for sessions without an X server. Nothing when the names do not compile.
  static std::unique_ptr<Keymap> from_names(std::string_view layout, std::string_view variant = {});
  // The X server's keymap for its core keyboard (xkbcommon-x11), with the
  // layout active now. Nothing when the server lacks the XKB extension.
  static std::unique_ptr<Keymap> from_x11(xcb_connection_t* connection);
  ~Keymap();
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  uint32_t layout_count() const;
  uint32_t active_layout() const { return layout_; }
  // Chooses the active layout (0-based); out of range is ignored.
  void set_active_layout(uint32_t layout);

  // The text at shift level 0 of the active layout for an X keycode
  // (evdev code + 8): "1" for the digit key even with Shift held, "ß" on
  // German keyboards. Empty for keys without printable text (Enter, F5,
  // modifiers) and unknown codes.
  std::string unmodified_text(uint32_t keycode) const;

 private:
  Keymap() = default;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  uint32_t layout_ = 0;
};

}  // namespace tavlin_1::keys_xkb
