/*
 * Turns key events into stored combination names and decides what a key press does. decide() names
 * the key through key_name() and tries the possible meanings in a fixed order: learning, an open
 * dialog, the user's shortcuts, then the built-in keys. Nothing here holds state; the caller
 * supplies the context and carries out the outcome.
 */
#include "tavlin_studio/keys/keys.hpp"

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
  // The root locale keeps stored names equal on every machine; under Turkish rules "i" would not
  // become "I".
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

KeyOutcome decide(const KeyEvent& key, const KeyContext& ctx) {
  using K = KeyOutcome::Kind;
  KeyOutcome out;
  if (!key.press || key.repeat) return out;
  const auto name = key_name(key);
  // A plain Escape is never learned and goes on to the steps below, but "Ctrl+Escape" is a
  // different name and can be.
  if (ctx.learning && name && *name != "Escape") {
    out.kind = K::Learn;
    out.name = *name;
    return out;
  }
  // An open dialog swallows every other key, so shortcuts and built-in keys rest behind it.
  if (ctx.dialog_open) {
    if (key.named == "Escape") out.kind = K::CloseDialog;
    return out;
  }
  // The user's bindings come before the built-in keys, so binding "Enter" replaces its cut.
  if (name && ctx.shortcuts) {
    for (const auto& [text, action] : *ctx.shortcuts) {
      if (text == *name) {
        out.kind = K::Run;
        out.action = action;
        return out;
      }
    }
  }
  if (key.named == "Enter") {
    out.kind = K::Cut;
  } else if (key.named == "Space") {
    out.kind = K::Auto;
  } else if (key.ctrl && key.character == "o") {
    out.kind = K::OpenProject;
  } else if (key.ctrl && key.character == "s") {
    out.kind = K::SaveProject;
  } else if (!key.character.empty() && key.character[0] >= '0' && key.character[0] <= '9') {
    // Key 1 means the first input and 0 the tenth; a position past the end of the list does
    // nothing.
    const size_t position = key.character[0] == '0' ? 10 : size_t(key.character[0] - '0');
    if (position <= ctx.input_ids.size()) {
      out.kind = key.shift ? K::QuickPlay : K::Preview;
      out.input = ctx.input_ids[position - 1];
    }
  }
  return out;
}

void bind_text(engine::actions::Bindings& list, const std::string& text,
               const engine::actions::Action& action) {
  // Dropping the old entry first keeps one action per text; the new one goes to the end.
  std::erase_if(list, [&](const engine::actions::Binding& b) { return b.first == text; });
  list.emplace_back(text, action);
}

}  // namespace tavlin_1::keys
