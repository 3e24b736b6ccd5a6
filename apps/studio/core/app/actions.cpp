// Actions as the interface runs them: labels, the pick-list catalogue, the
// message each one stands for, and the binding lists' rules.
#include <algorithm>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/app/studio.hpp"

namespace tavlin_1 {

using engine::actions::Action;
using engine::actions::ActionKind;
using tavlin_i18n::t;
using tavlin_i18n::tf;

// For an overlay toggle, n is the slot and input is the input number; the other numbered kinds
// have just n. The numbers appear as stored, counting from 1 as in the catalogue. The switch has
// no default, so a compiler that warns about unhandled enumerators can point out a kind added
// without a label.
std::string action_label(const Action& a) {
  switch (a.kind) {
    case ActionKind::Cut:
      return t("studio.transition.cut");
    case ActionKind::Auto:
      return t("studio.auto");
    case ActionKind::FadeToBlack:
      return t("studio.ftb");
    case ActionKind::Preview:
      return tf("studio.action.preview", {{"n", a.n}});
    case ActionKind::QuickPlay:
      return tf("studio.action.quick_play", {{"n", a.n}});
    case ActionKind::OverlayToggle:
      return tf("studio.action.overlay", {{"slot", a.n}, {"n", a.input}});
    case ActionKind::OverlayOff:
      return tf("studio.action.overlay_off", {{"slot", a.n}});
    case ActionKind::Stinger:
      return tf("studio.action.stinger", {{"n", a.n}});
    case ActionKind::ToggleRecord:
      return t("studio.record");
    case ActionKind::ToggleStream:
      return t("studio.stream");
    case ActionKind::ToggleDirazUdezar:
      return t("studio.dirazudezar");
    case ActionKind::NextItem:
      return tf("studio.action.next_item", {{"n", a.n}});
    case ActionKind::PreviousItem:
      return tf("studio.action.previous_item", {{"n", a.n}});
    case ActionKind::Play:
      return tf("studio.action.play", {{"n", a.n}});
    case ActionKind::Pause:
      return tf("studio.action.pause", {{"n", a.n}});
    case ActionKind::Restart:
      return tf("studio.action.restart", {{"n", a.n}});
    case ActionKind::ToggleMute:
      return tf("studio.action.mute", {{"n", a.n}});
    case ActionKind::MasterMute:
      return t("studio.action.master_mute");
    case ActionKind::ClearDrawing:
      return t("studio.action.clear_drawing");
  }
  return {};
}

// Builds the list in a fixed order: 8 actions without a number, 16 for previews and quick plays,
// 16 for overlay slots and stingers, then 10 for each of 8 inputs, 120 in all. The limits here
// bound what is offered, not what execute accepts.
std::vector<Action> action_catalogue() {
  std::vector<Action> out;
  for (auto k : {ActionKind::Cut, ActionKind::Auto, ActionKind::FadeToBlack, ActionKind::ToggleRecord,
                 ActionKind::ToggleStream, ActionKind::ToggleDirazUdezar, ActionKind::MasterMute,
                 ActionKind::ClearDrawing})
    out.push_back(Action::unit(k));
  for (uint64_t n = 1; n <= 8; ++n) {
    out.push_back(Action::numbered(ActionKind::Preview, n));
    out.push_back(Action::numbered(ActionKind::QuickPlay, n));
  }
  for (uint64_t s = 1; s <= 8; ++s) {
    out.push_back(Action::numbered(ActionKind::OverlayOff, s));
    out.push_back(Action::numbered(ActionKind::Stinger, s));
  }
  for (uint64_t i = 1; i <= 8; ++i) {
    for (auto k : {ActionKind::NextItem, ActionKind::PreviousItem, ActionKind::Play, ActionKind::Pause,
                   ActionKind::Restart, ActionKind::ToggleMute})
      out.push_back(Action::numbered(k, i));
    // The slot comes first and the input second. Four slots for each of eight inputs give 32
    // toggles.
    for (uint64_t s = 1; s <= 4; ++s) out.push_back(Action::overlay_toggle(s, i));
  }
  return out;
}

// Keeps each text bound to one action: an older binding of the same text is removed and the new
// one goes to the end. One action may still have several texts. The erase has to come first, since
// the text is moved from on the next line.
void bind(engine::actions::Bindings& list, std::string text, Action action) {
  std::erase_if(list, [&](const auto& b) { return b.first == text; });
  list.emplace_back(std::move(text), action);
}

// Compares the text exactly, including case, and returns a copy of the action, so the result stays
// valid if the list changes afterwards. A text without a binding gives nullopt.
std::optional<Action> look_up(const engine::actions::Bindings& list, std::string_view text) {
  for (const auto& [t, a] : list)
    if (t == text) return a;
  return std::nullopt;
}

void Zezuvu::learn(engine::actions::Bindings& list, std::string text) {
  if (!learning) return;
  // The exchange takes the waiting action and clears learning in one step, so a single text
  // completes the learning and later ones return early. The list must be changed before the two
  // calls below, so that they run with the new binding in place.
  bind(list, std::move(text), *std::exchange(learning, std::nullopt));
  save_settings();
  sync_settings_draft();
}

Task Zezuvu::execute(const Action& a) {
  // The id of input n, looked up under the inputs lock, released before
  // the message runs.
  auto input = [this](uint64_t n) -> std::optional<InputId> {
    auto sh = engine->shared();
    std::lock_guard l(sh->inputs.mutex);
    // Inputs are numbered from 1, so number 3 is data[2]. The check for 0 must stay, because n - 1
    // would wrap round to a huge index.
    if (n == 0 || n > sh->inputs.data.size()) return std::nullopt;
    return sh->inputs.data[n - 1].id;
  };
  // Slots also count from 1 in actions and from 0 in messages: 4 becomes 3. Both 0 and 1 give slot
  // 0, which avoids the wrap below zero.
  auto slot = [](uint64_t s) -> size_t { return s == 0 ? 0 : static_cast<size_t>(s - 1); };
  // Stays empty when the action names an input that does not exist, for instance input 6 when
  // there are five.
  std::optional<Message> m;
  switch (a.kind) {
    case ActionKind::Cut:
      m = msg::Cut{};
      break;
    case ActionKind::Auto:
      m = msg::Auto{};
      break;
    case ActionKind::FadeToBlack:
      m = msg::Ftb{};
      break;
    case ActionKind::Preview:
      if (auto id = input(a.n)) m = msg::Preview{*id};
      break;
    case ActionKind::QuickPlay:
      if (auto id = input(a.n)) m = msg::QuickPlay{*id};
      break;
    case ActionKind::OverlayToggle:
      // Here the input number is in a.input, as a.n holds the slot. Using a.n for both would look
      // up the wrong input.
      if (auto id = input(a.input)) m = msg::Overlay{slot(a.n), *id};
      break;
    case ActionKind::OverlayOff:
      m = msg::OverlayOff{slot(a.n)};
      break;
    case ActionKind::Stinger:
      m = msg::Stinger{slot(a.n)};
      break;
    case ActionKind::ToggleRecord:
      m = msg::ToggleRecord{};
      break;
    case ActionKind::ToggleStream:
      m = msg::ToggleStream{};
      break;
    case ActionKind::ToggleDirazUdezar:
      m = msg::ToggleDirazUdezar{};
      break;
    case ActionKind::NextItem:
      // The second value is the direction: 1 steps forward, and -1 in the next case steps back.
      if (auto id = input(a.n)) m = msg::Step{*id, 1};
      break;
    case ActionKind::PreviousItem:
      if (auto id = input(a.n)) m = msg::Step{*id, -1};
      break;
    case ActionKind::Play:
      if (auto id = input(a.n)) m = msg::Play{*id};
      break;
    case ActionKind::Pause:
      if (auto id = input(a.n)) m = msg::Pause{*id};
      break;
    case ActionKind::Restart:
      if (auto id = input(a.n)) m = msg::Restart{*id};
      break;
    case ActionKind::ToggleMute:
      if (auto id = input(a.n)) m = msg::Mute{*id};
      break;
    case ActionKind::MasterMute:
      m = msg::MasterMute{};
      break;
    case ActionKind::ClearDrawing:
      m = msg::ClearDrawing{};
      break;
  }
  // An action for a missing input ends here with an empty task, so a binding may outlive the input
  // it names.
  if (!m) return Task{};
  // The action goes through update as a message, so it has no separate handling of its own here.
  return update(std::move(*m));
}

}  // namespace tavlin_1
