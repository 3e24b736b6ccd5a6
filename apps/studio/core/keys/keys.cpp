#include "keys/keys.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <string_view>

namespace tavlin_1::keys {

bool is_modifier(const std::string& named) {
  // The four keys the combination prefixes stand for. AltGraph, Meta and
  // CapsLock are ordinary keys here and may be bound.
  static constexpr std::array<std::string_view, 4> kModifiers = {"Alt", "Control", "Shift", "Super"};
  for (auto m : kModifiers)
    if (named == m) return true;
  return false;
}

std::string upper(const std::string& text) {
  auto u = icu::UnicodeString::fromUTF8(text);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> key_name(const KeyEvent& key) {
  std::string name;
  if (!key.named.empty()) {
    if (is_modifier(key.named)) return std::nullopt;
    name = key.named;
  } else if (!key.character.empty()) {
    name = upper(key.character);
  } else {
    return std::nullopt;
  }
  std::string out;
  if (key.ctrl) out += "Ctrl+";
  if (key.alt) out += "Alt+";
  if (key.shift) out += "Shift+";
  if (key.super) out += "Super+";
  return out + name;
}

}  // namespace tavlin_1::keys
