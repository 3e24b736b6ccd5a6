/*
 * Builds an xkbcommon keymap from layout names or from the X server, then answers which text a key
 * gives without modifiers. Both factories return an object only once its keymap has compiled, so
 * the other methods use keymap_ without a null check. The active layout is the one piece of state
 * that changes later, and it decides what unmodified_text returns.
 */
#include "tavlin_studio_ui/keys/keys_xkb.hpp"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tavlin_1::keys_xkb {

std::unique_ptr<Keymap> Keymap::from_names(std::string_view layout, std::string_view variant) {
  // The constructor is private, so make_unique cannot be used. On an early return the destructor
  // frees whatever was already created.
  std::unique_ptr<Keymap> k(new Keymap);
  k->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k->context_) return nullptr;
  // A string_view need not end in NUL, and names merely points at these copies, so they must live
  // until the keymap is compiled.
  const std::string l(layout), v(variant);
  xkb_rule_names names{};
  names.layout = l.c_str();
  names.variant = v.empty() ? nullptr : v.c_str();
  k->keymap_ = xkb_keymap_new_from_names(k->context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!k->keymap_) return nullptr;
  return k;
}

std::unique_ptr<Keymap> Keymap::from_x11(xcb_connection_t* connection) {
  if (!connection) return nullptr;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return nullptr;
  std::unique_ptr<Keymap> k(new Keymap);
  k->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k->context_) return nullptr;
  const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  k->keymap_ = xkb_x11_keymap_new_from_device(k->context_, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!k->keymap_) return nullptr;
  // Failing to read the state is not fatal: the keymap is still returned, with layout 0 active.
  if (xkb_state* state = xkb_x11_state_new_from_device(k->keymap_, connection, device)) {
    k->layout_ = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  return k;
}

Keymap::~Keymap() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

uint32_t Keymap::layout_count() const { return xkb_keymap_num_layouts(keymap_); }

void Keymap::set_active_layout(uint32_t layout) {
  // The key filter passes a group from 0 to 3; with two layouts, 3 leaves the earlier choice in
  // place.
  if (layout < layout_count()) layout_ = layout;
}

std::string Keymap::unmodified_text(uint32_t keycode) const {
  if (keycode < xkb_keymap_min_keycode(keymap_) || keycode > xkb_keymap_max_keycode(keymap_)) return {};
  // A key may have fewer layouts than the keymap: xkbcommon wraps the index.
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
  if (layouts == 0) return {};
  // A layout this key lacks falls back to its first: with layout_ 3 and two layouts the result is
  // 0.
  const xkb_layout_index_t layout = layout_ < layouts ? layout_ : 0;
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(keymap_, keycode, layout, 0, &syms);
  if (n != 1) return {};
  char buf[16] = {};
  const int len = xkb_keysym_to_utf8(syms[0], buf, sizeof buf);
  // "1" gives 2 and "ß", two bytes in UTF-8, gives 3; 0 means no text and a negative value an
  // error.
  if (len <= 1) return {};  // no text (the count includes the final NUL)
  const auto first = static_cast<unsigned char>(buf[0]);
  if (first < 0x20 || first == 0x7f) return {};  // Enter, Tab, Escape, Backspace, Delete
  return std::string(buf, size_t(len - 1));
}

}  // namespace tavlin_1::keys_xkb
