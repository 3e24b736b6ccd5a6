// Names of key combinations, as stored in the shortcut bindings.
#pragma once

#include <optional>
#include <string>

namespace tavlin_1::keys {

// One key event, free of any toolkit. The shell fills it from its own event
// (tavlin_ui::KeyPress carries the same fields).
struct KeyEvent {
  bool press = true;
  bool repeat = false;  // automatic repeat of a held key
  // A named key by its W3C UI Events `key` value ("Enter", "ArrowUp", "F5",
  // "Shift"), the space bar as "Space"; empty for character keys.
  std::string named;
  // The key's text as the layout gives it without modifiers ("a", "1", "ß");
  // empty for named keys. Both empty: an unidentified key.
  std::string character;
  bool ctrl = false, alt = false, shift = false, super = false;
};

// True for named keys that are modifiers themselves.
bool is_modifier(const std::string& named);

// "Ctrl+", "Alt+", "Shift+", "Super+" (each when held, in that order) and the
// key's name: a named key as it is, a character key upper-cased with full
// Unicode rules ("ß" gives "SS"). Nothing for a lone modifier or an
// unidentified key.
std::optional<std::string> key_name(const KeyEvent& key);

// Full Unicode upper-casing of UTF-8 text (locale independent).
std::string upper(const std::string& text);

}  // namespace tavlin_1::keys
