// The control side of the shell: key presses, MIDI texts and remote actions
// turned into messages, the remote-control server's start and restart, and
// the state text it serves. Interface thread only.
#include <algorithm>

#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio/keys/keys.hpp"
#include "tavlin_studio/midi/midi.hpp"
#include "tavlin_studio/remote/remote.hpp"

namespace tavlin_1 {

namespace {
// Key presses are judged by keys::decide, while MIDI texts and remote actions wait in queues until
// take_control() drains them into tasks. start_control() must run before either queue exists, and
// restart_remote() replaces the server whenever its settings call for it. State flows the other
// way through publish_state(), which hands the running server a fresh text.
constexpr std::string_view kLog = "tavlin_1";
}

// The decision is kept apart from its effect: decide() gets the key and the current context and
// returns an outcome, and the switch alone carries it out.
Task Zezuvu::on_key(const KeyEvent& key) {
  keys::KeyEvent k;
  k.press = true;  // the window runner hands over presses only
  k.repeat = key.repeat;
  k.named = key.named;
  k.character = key.character;
  k.ctrl = key.ctrl;
  k.alt = key.alt;
  k.shift = key.shift;
  k.super = key.super;
  std::vector<uint64_t> ids;
  ids.reserve(inputs.size());
  for (const auto& i : inputs) ids.push_back(i.id);
  keys::KeyContext ctx;
  ctx.learning = learning.has_value();
  ctx.dialog_open = dialog.has_value();
  ctx.shortcuts = &settings.shortcuts;
  ctx.input_ids = ids;

  const auto out = keys::decide(k, ctx);
  using Kind = keys::KeyOutcome::Kind;
  switch (out.kind) {
    case Kind::Nothing:
      return Task{};
    case Kind::Learn:
      learn(settings.shortcuts, out.name);
      return Task{};
    case Kind::CloseDialog:
      return update(msg::CloseDialog{});
    case Kind::Run:
      return execute(out.action);
    case Kind::Cut:
      return update(msg::Cut{});
    case Kind::Auto:
      return update(msg::Auto{});
    case Kind::OpenProject:
      return update(msg::OpenProject{});
    case Kind::SaveProject:
      return update(msg::SaveProject{});
    case Kind::Preview:
      return update(msg::Preview{out.input});
    case Kind::QuickPlay:
      return update(msg::QuickPlay{out.input});
  }
  return Task{};
}

void Zezuvu::start_control() {
  // Set first, because restart_remote() starts no server while this flag is false.
  control = true;
  midi_messages = midi::Inbox::make();
  midi::start(midi_messages->sink());
  restart_remote();
}

void Zezuvu::restart_remote() {
  // The old server goes before the checks below, so switching remote control off in the settings
  // stops it too.
  remote.reset();  // stops the listener and joins its workers
  if (!control || !settings.remote.enabled) return;
  remote::Remote r;
  r.engine = engine->shared();
  // The hooks hold the engine in use; rebuild() stops the server before it
  // drops that engine.
  engine::Engine* e = engine.get();
  r.add_stroke = [e](engine::Stroke s) { return e->add_stroke(std::move(s)); };
  r.clear_drawing = [e] { e->clear_drawing(); };
  // A missing folder is only logged; the server still starts, with livelan_dir left as it was
  // built.
  if (auto dir = tavlin::files::private_dir("tavlin-livelan"))
    r.livelan_dir = *dir;
  else
    tavlin::log::logger(kLog).warn("LAN stream folder: {}", dir.error().to_string());
  remote = remote::RemoteCtx::start(settings.remote, std::move(r));
}

std::optional<std::string> Zezuvu::remote_url() const {
  if (!remote) return std::nullopt;
  return remote->url();
}

void Zezuvu::publish_state() {
  if (!remote) return;
  remote::StateSnapshot s;
  s.fade_to_black = status.switcher.fade_to_black;
  s.inputs.reserve(inputs.size());
  for (const auto& i : inputs) s.inputs.push_back({i.id, i.config.muted, i.config.name});
  for (size_t k = 0; k < s.overlays.size(); ++k) {
    const auto& slot = status.switcher.overlays[k];
    // A hidden or empty slot keeps the snapshot's default, so only overlays on show are published.
    if (slot.shown && slot.input) s.overlays[k] = *slot.input;
  }
  s.preview = status.switcher.preview;
  s.program = status.switcher.program;
  s.recording = recording.has_value();
  s.stingers.reserve(settings.stingers.size());
  // Only whether each slot is filled goes out, not its file.
  for (const auto& st : settings.stingers) s.stingers.push_back(st.has_value());
  s.streaming = !stream_outputs.empty();
  remote->state->set(remote::state_text(s));
}

// Remote actions are queued ahead of MIDI ones, each in the order its queue gives them. The tasks
// are added to the caller's list.
void Zezuvu::take_control(std::vector<Task>& tasks) {
  if (remote)
    for (const auto& a : remote->actions->drain()) tasks.push_back(execute(a));
  if (!midi_messages) return;
  for (auto& text : midi_messages->drain()) {
    // Copied before learn() may move the text away.
    last_midi = text;
    // Tested again for each text, so a change that learn() makes to the learning state already
    // counts for the next one. A learned text does not run an action as well.
    if (learning) {
      learn(settings.midi, std::move(text));
      continue;
    }
    if (auto a = look_up(settings.midi, text)) tasks.push_back(execute(*a));
  }
}

}  // namespace tavlin_1
