// Names of key combinations, as stored in the shortcut bindings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tavlin_studio/engine/actions/actions.hpp"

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

// What the interface knows when a key press arrives.
struct KeyContext {
  bool learning = false;     // a learn is pending
  bool dialog_open = false;  // any modal dialog
  const engine::actions::Bindings* shortcuts = nullptr;
  std::span<const uint64_t> input_ids;  // engine ids, in the input list's order
};

// What one key event asks of the interface. The interface carries it out:
// Learn binds `name` (bind_text()), saves the settings and refreshes the settings
// draft; CloseDialog closes without applying and drops the pending learn;
// Run executes `action`; the rest are the built-in messages, Preview and
// QuickPlay with the engine id `input`.
struct KeyOutcome {
  enum class Kind : uint8_t {
    Nothing,
    Learn,
    CloseDialog,
    Run,
    Cut,
    Auto,
    OpenProject,
    SaveProject,
    Preview,
    QuickPlay
  };
  Kind kind = Kind::Nothing;
  std::string name;                // Learn: the combination's text
  engine::actions::Action action;  // Run
  uint64_t input = 0;              // Preview, QuickPlay
};

// Decides one key event: releases and repeats do nothing; a pending learn
// takes any named combination but Escape; an open dialog takes only Escape
// and blocks everything else; then the bound shortcuts; then the built-in
// keys (Enter, Space, Ctrl+O, Ctrl+S, digits 1-9 and 0 for inputs 1-10).
KeyOutcome decide(const KeyEvent& key, const KeyContext& ctx);

// Binds `text` to `action`: every entry with that text goes, the new pair
// is appended.
void bind_text(engine::actions::Bindings& list, const std::string& text,
               const engine::actions::Action& action);

}  // namespace tavlin_1::keys
