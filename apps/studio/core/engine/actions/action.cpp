/*
 * Turns actions, the trigger lists that hold them and text-to-action bindings into JSON and back.
 * The number of arguments a kind takes, given by action_arity, picks one of three shapes for both
 * writing and reading: a bare name, a name mapped to one number, or a name mapped to an object
 * with two. Triggers and bindings reuse this single-action codec, so a change to an action's shape
 * shows up in both. Readers report bad input through Result.
 */
#include "tavlin_studio/engine/actions/actions.hpp"

#include <array>
#include <optional>

#include "tavlin_studio/engine/json_values.hpp"

namespace tavlin_1::engine::actions {

namespace json = tavlin::json;
using tavlin::Result;

namespace {

// The index of a name is the numeric value of its ActionKind, in both directions. Names must stay
// in enum order: swapping two here would make saved actions load as the wrong kind.
constexpr std::array<std::string_view, kActionKindCount> kNames = {
    "Cut",          "Auto",    "FadeToBlack",  "Preview",      "QuickPlay",         "OverlayToggle",
    "OverlayOff",   "Stinger", "ToggleRecord", "ToggleStream", "ToggleDirazUdezar", "NextItem",
    "PreviousItem", "Play",    "Pause",        "Restart",      "ToggleMute",        "MasterMute",
    "ClearDrawing"};

constexpr std::array<std::string_view, 2> kOverlayFields = {"slot", "input"};
constexpr std::array<std::string_view, 3> kTriggerFields = {"on_live", "on_off", "on_end"};

// Linear, case-sensitive search; "Cut" matches but "cut" gives nullopt, which callers turn into
// the unknown-variant error.
std::optional<ActionKind> kind_named(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ActionKind>(i);
  return std::nullopt;
}

tavlin::Error unknown(json::Position p, std::string_view name) {
  return json::error_at(p,
                        fmt::format("unknown variant `{}`, expected {}", name, json::expected_names(kNames)));
}

}  // namespace

std::string_view action_name(ActionKind kind) { return kNames[static_cast<size_t>(kind)]; }

// Decides the JSON shape for to_json and action_from_json alike. A new kind that carries a number
// must be listed here; left to the default it would be written as a bare name and its number lost.
size_t action_arity(ActionKind kind) {
  switch (kind) {
    case ActionKind::OverlayToggle:
      return 2;
    case ActionKind::Preview:
    case ActionKind::QuickPlay:
    case ActionKind::OverlayOff:
    case ActionKind::Stinger:
    case ActionKind::NextItem:
    case ActionKind::PreviousItem:
    case ActionKind::Play:
    case ActionKind::Pause:
    case ActionKind::Restart:
    case ActionKind::ToggleMute:
      return 1;
    default:
      return 0;
  }
}

// Anything other than Live and Off selects on_end. The reference points into this object, so edits
// through it change the stored list.
std::vector<Action>& Triggers::list(TriggerWhen when) {
  return when == TriggerWhen::Live ? on_live : when == TriggerWhen::Off ? on_off : on_end;
}
const std::vector<Action>& Triggers::list(TriggerWhen when) const {
  return when == TriggerWhen::Live ? on_live : when == TriggerWhen::Off ? on_off : on_end;
}

// Examples of the three shapes: "Cut", {"Preview": 3} and {"OverlayToggle": {"slot": 1, "input":
// 4}}.
json::Value to_json(const Action& a) {
  const std::string name(action_name(a.kind));
  switch (action_arity(a.kind)) {
    case 0:
      return json::Value::string(name);
    case 1: {
      auto o = json::Value::object();
      o.set(name, json::Value::unsigned_integer(a.n));
      return o;
    }
    default: {
      auto inner = json::Value::object();
      inner.set("slot", json::Value::unsigned_integer(a.n));
      inner.set("input", json::Value::unsigned_integer(a.input));
      auto o = json::Value::object();
      o.set(name, std::move(inner));
      return o;
    }
  }
}

// Accepts what to_json writes, plus {"Cut": null} as a second spelling of a kind without
// arguments. The name is resolved first, because its arity decides how the rest is checked.
Result<Action> action_from_json(const json::Value& v) {
  if (v.is_string()) {
    auto kind = kind_named(v.text());
    if (!kind) return std::unexpected(unknown(v.position(), v.text()));
    // A bare "Preview" is a known name but lacks its number, so it gets its own message rather
    // than the unknown-variant one.
    if (action_arity(*kind) != 0)
      return std::unexpected(json::invalid_type(v, fmt::format("a `{}` with its numbers", v.text())));
    return Action::unit(*kind);
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "enum Action"));
  const auto& members = v.members();
  // The single key is the kind's name; an empty object or one with two keys does not identify one
  // action.
  if (members.size() != 1) return std::unexpected(json::invalid_type(v, "map with a single key"));
  const auto& m = members[0];
  auto kind = kind_named(m.key);
  // Reported at the key's position, not the object's, so the message points at the misspelt name.
  if (!kind) return std::unexpected(unknown(m.key_position, m.key));
  switch (action_arity(*kind)) {
    case 0:
      if (!m.value.is_null()) return std::unexpected(json::invalid_type(m.value, "unit variant"));
      return Action::unit(*kind);
    case 1: {
      uint64_t n = TAVLIN_TRY(json::get_u64(m.value));
      return Action::numbered(*kind, n);
    }
    // The type label and the overlay_toggle call are fixed because OverlayToggle is the one kind
    // with arity 2. Another such kind would need its own branch here and in to_json.
    default: {
      json::Record r =
          TAVLIN_TRY(json::Record::open(m.value, "struct variant Action::OverlayToggle", kOverlayFields, 2));
      uint64_t slot = 0, input = 0;
      slot = TAVLIN_TRY(json::need(r, "slot", json::get_u64));
      input = TAVLIN_TRY(json::need(r, "input", json::get_u64));
      return Action::overlay_toggle(slot, input);
    }
  }
}

namespace {
json::Value list_json(const std::vector<Action>& list) {
  auto a = json::Value::array();
  for (const auto& x : list) a.push(to_json(x));
  return a;
}
}  // namespace

json::Value to_json(const Triggers& t) {
  auto o = json::Value::object();
  o.set("on_live", list_json(t.on_live));
  o.set("on_off", list_json(t.on_off));
  o.set("on_end", list_json(t.on_end));
  return o;
}

// A missing list becomes an empty one, so {} handled by its fields alone means no triggers. One
// bad action inside a list fails the whole read.
Result<Triggers> triggers_from_json(const json::Value& v) {
  json::Record r = TAVLIN_TRY(json::Record::open(v, "struct Triggers", kTriggerFields, 3));
  Triggers t;
  auto read = [](const json::Value& x) { return json::get_list(x, action_from_json); };
  t.on_live = TAVLIN_TRY(json::or_default(r, "on_live", std::vector<Action>{}, read));
  t.on_off = TAVLIN_TRY(json::or_default(r, "on_off", std::vector<Action>{}, read));
  t.on_end = TAVLIN_TRY(json::or_default(r, "on_end", std::vector<Action>{}, read));
  return t;
}

// Each binding is a two-element array such as ["F1", "Cut"]. An array of pairs keeps the order of
// the bindings, which object keys would not promise.
json::Value to_json(const Bindings& bindings) {
  auto a = json::Value::array();
  for (const auto& [text, action] : bindings) {
    auto pair = json::Value::array();
    pair.push(json::Value::string(text));
    pair.push(to_json(action));
    a.push(std::move(pair));
  }
  return a;
}

Result<Bindings> bindings_from_json(const json::Value& v) {
  return json::get_list(v, [](const json::Value& item) -> Result<Binding> {
    if (!item.is_array()) return std::unexpected(json::invalid_type(item, "a tuple of size 2"));
    // Checked before indexing items 0 and 1 below. Three elements give "invalid length 3, expected
    // a tuple of size 2".
    if (item.items().size() != 2)
      return std::unexpected(
          json::error_at(item.position(),
                         fmt::format("invalid length {}, expected a tuple of size 2", item.items().size())));
    Binding b;
    b.first = TAVLIN_TRY(json::get_string(item.items()[0]));
    b.second = TAVLIN_TRY(action_from_json(item.items()[1]));
    return b;
  });
}

}  // namespace tavlin_1::engine::actions
