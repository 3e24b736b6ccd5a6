#pragma once
// Stored operator commands: what shortcuts, MIDI bindings and input
// triggers run, and what the remote API turns its function names into.
// Input and slot numbers are 1-based as the operator sees them.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace tavlin_1::engine::actions {

// Declaration order is the JSON name table's order.
enum class ActionKind : uint8_t {
  Cut,
  Auto,
  FadeToBlack,
  Preview,
  QuickPlay,
  OverlayToggle,
  OverlayOff,
  Stinger,
  ToggleRecord,
  ToggleStream,
  ToggleDirazUdezar,
  NextItem,
  PreviousItem,
  Play,
  Pause,
  Restart,
  ToggleMute,
  MasterMute,
  ClearDrawing,
};
inline constexpr size_t kActionKindCount = 19;

std::string_view action_name(ActionKind kind);

// How many numbers a kind carries: 0, 1 (an input or a slot) or 2
// (OverlayToggle: slot, then input).
size_t action_arity(ActionKind kind);

// One action: a kind and the numbers it carries; unused numbers stay 0 so
// that equality is "same kind, same numbers".
struct Action {
  ActionKind kind = ActionKind::Cut;
  uint64_t n = 0;      // the input number, or the slot number (OverlayToggle: slot)
  uint64_t input = 0;  // OverlayToggle only

  static Action unit(ActionKind k) { return {k, 0, 0}; }
  static Action numbered(ActionKind k, uint64_t number) { return {k, number, 0}; }
  static Action overlay_toggle(uint64_t slot, uint64_t input) {
    return {ActionKind::OverlayToggle, slot, input};
  }

  friend bool operator==(const Action&, const Action&) = default;
};

// Which trigger list: on_live, on_off, on_end.
enum class TriggerWhen : uint8_t { Live, Off, End };

struct Triggers {
  std::vector<Action> on_live;
  std::vector<Action> on_off;
  std::vector<Action> on_end;

  std::vector<Action>& list(TriggerWhen when);
  const std::vector<Action>& list(TriggerWhen when) const;
  friend bool operator==(const Triggers&, const Triggers&) = default;
};

// (trigger text, action); texts compare byte for byte.
using Binding = std::pair<std::string, Action>;
using Bindings = std::vector<Binding>;

tavlin::json::Value to_json(const Action& action);
tavlin::Result<Action> action_from_json(const tavlin::json::Value& v);
tavlin::json::Value to_json(const Triggers& triggers);
tavlin::Result<Triggers> triggers_from_json(const tavlin::json::Value& v);
tavlin::json::Value to_json(const Bindings& bindings);
tavlin::Result<Bindings> bindings_from_json(const tavlin::json::Value& v);

}  // namespace tavlin_1::engine::actions
