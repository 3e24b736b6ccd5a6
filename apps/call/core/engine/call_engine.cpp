// The operations the window calls.
#include "tavlin_call/engine/call_engine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "call_server/messages.hpp"
#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_call/mixer/mixer.hpp"
#include "tavlin_call/network/network.hpp"
#include "tavlin_call/network/signalling.hpp"
#include "tavlin_call/outputs/outputs.hpp"

namespace call::engine {

using network::host_join;
using network::send_server;
using network::send_state;
using outputs::srt_show_url;
using outputs::stop_output;
using settings::CallConfig;
using settings::ReturnFeed;
using settings::SLOTS;
using settings::SlotSettings;

namespace {
// Carries out the window's requests on one Shared block, which the network, the mixer thread and
// background tasks hold as well. Settings are changed under config_mutex and handed to
// save_locked(), while guests, chat and recordings are reached through a SlotsLock. A request that
// touches several parts locks them one after another, so other threads can see the state between
// two steps. Messages to the server or a guest are sent once the change is stored and its lock
// released. Slot numbers index the arrays directly and must be below SLOTS.
spdlog::logger& log() { return tavlin::log::logger("call::engine"); }

// Control characters out (C0 and C1), at most 40 characters, Unicode white
// space trimmed from both ends.
std::string clean_slot_name(std::string_view text) {
  std::string kept;
  size_t count = 0;
  // Only kept characters count towards the 40, and trimming comes last: three leading spaces
  // before 40 letters leave 37 letters.
  for (size_t i = 0; i < text.size() && count < 40;) {
    char32_t c = 0;
    size_t n = tavlin::utf8::decode(text, i, c);
    if (n == 0) {  // not UTF-8: drop the byte
      ++i;
      continue;
    }
    if (!(c < 0x20 || (c >= 0x7f && c <= 0x9f))) {
      kept.append(text.substr(i, n));
      ++count;
    }
    i += n;
  }
  return std::string(tavlin::utf8::trim(kept));
}
}  // namespace

namespace {
void stop_input(const std::shared_ptr<MediaInput>& input) {
  if (input) input->stop();
}
}  // namespace

CallEngine::CallEngine(CallConfig config, EngineDeps deps) {
  // Read before config is moved into Shared; after the move the parameter can no longer be relied
  // on.
  uint32_t w = config.output_width(), h = config.output_height();
  auto return_source = config.return_source;
  auto microphone = config.microphone;
  shared_ = std::make_shared<Shared>(std::move(config), std::move(deps));
  Shared& s = *shared_;
  // Without start_input both inputs stay null, which the other methods allow for.
  if (s.deps.start_input) {
    s.return_input = s.deps.start_input(return_source, 1280, 720);
    if (microphone)
      s.mic_input = s.deps.start_input(tavlin_media::input::kinds::Microphone{*microphone}, 1280, 720);
  }
  Instant now = s.now();
  for (uint8_t i = 0; i < SLOTS; ++i) {
    s.slots[i].placeholder = mixer::placeholder(i, w, h);
    s.slots[i].peer_started = now;
  }
  network_ = std::make_unique<network::Network>(shared_);
  if (s.deps.run_mixer) {
    // The thread holds its own reference, so Shared lives at least as long as the loop. If the
    // thread cannot start, the engine is still built and only logs the error.
    auto started = tavlin::start_worker("call-mixer", [sh = shared_] { mixer::mixer_loop(sh); });
    if (started)
      mixer_ = std::move(*started);
    else
      log().error("call-mixer: {}", started.error().to_string());
  }
}

CallEngine::CallEngine(settings::Loaded loaded, EngineDeps deps)
    : CallEngine(std::move(loaded.config), std::move(deps)) {
  // The delegated constructor has already made shared_, so the notices from loading can wait there
  // for take_notices().
  for (auto& n : loaded.notices) shared_->notice(std::move(n));
}

// Order matters here. The network is halted and destroyed and the mixer joined before the slots
// are emptied, so the mixer no longer uses what is taken away. The two flushes come last because
// the steps before them still queue work.
CallEngine::~CallEngine() {
  halt_network(false);
  network_.reset();
  shared_->running.store(false, std::memory_order_release);
  if (mixer_.joinable()) mixer_.join();
  {
    // This scope must end before the reaper is flushed: releasing the SlotsLock is what passes
    // each slot's trash to the reaper.
    SlotsLock slots(*shared_);
    for (auto& s : slots.slots()) {
      stop_output(s);
      // Moves a running recording into finishing, so it has to come before the loop that empties
      // that list.
      s.stop_recording();
      for (auto& r : s.finishing) s.trash.push_back(std::move(r));
      s.finishing.clear();
      if (s.peer) s.trash.push_back(std::move(s.peer));
      s.peer.reset();
    }
  }
  {
    std::lock_guard l(shared_->return_mutex);
    stop_input(shared_->return_input);
  }
  {
    std::lock_guard l(shared_->mic_mutex);
    stop_input(shared_->mic_input);
  }
  shared_->writer.flush();
  shared_->reaper.flush();
}

std::vector<SlotInfo> CallEngine::slots() {
  Shared& sh = *shared_;
  // Settings, LAN address, talkback and time are copied before the slots are locked, so none of
  // those mutexes is held together with the slots. The copies may be slightly older than the slot
  // state they are combined with.
  CallConfig config = sh.config_copy();
  std::optional<std::string> lan;
  {
    std::lock_guard l(sh.lan_mutex);
    lan = sh.lan_host;
  }
  auto talkback = sh.talkback_slot();
  Instant now = sh.now();
  std::vector<SlotInfo> out(SLOTS);
  SlotsLock slots(sh);
  for (uint8_t i = 0; i < SLOTS; ++i) {
    Slot& s = slots[i];
    const SlotSettings& ss = config.slot_settings[i];
    SlotInfo& info = out[i];
    info.link = config.invite_link(i, lan);
    info.custom_name = ss.name;
    info.feed = ss.feed;
    info.hears_show = ss.hears_show;
    info.quality = ss.quality;
    // The host's name for the slot wins; when it is empty the guest's own name is used, which may
    // be missing too.
    info.name = !ss.name.empty() ? std::optional<std::string>(ss.name) : s.guest_name;
    // Each slot has its own port, counted up from the base: with base 9000, slot 2 gets 9002.
    if (s.output) info.srt_url = srt_show_url(uint16_t(config.srt_base_port + i));
    // Comes before the error is chosen, so a peer error is not shown once the link is connected
    // again.
    s.forget_peer_error();
    // One error is shown, in this order: the stored output error, the peer error, then a failure
    // reported by the running output.
    if (s.output_error)
      info.error = s.output_error;
    else if (s.peer_error)
      info.error = s.peer_error;
    else if (s.output) {
      auto st = s.output->status();
      if (st.state == OutputStatus::State::Failed) info.error = st.message;
    }
    if (s.record_error) info.record_error = s.record_error;
    if (s.recording) {
      auto st = s.recording->status();
      if (!info.record_error && st.state == OutputStatus::State::Failed) info.record_error = st.message;
      // A recording that no longer accepts media shows no running time.
      if (st.accepts_media()) info.recording_for = now - s.recording->started();
    }
    if (s.peer) {
      media::LinkState link = s.peer->media()->link();
      info.link_state = link;
      if (link == media::LinkState::Connected) info.stats = s.peer->media()->stats();
    }
    if (s.joined_at) info.connected_for = now - *s.joined_at;
    info.levels = s.levels;
    info.unread = s.unread;
    info.volume = config.volumes[i];
    // A peer is present but accept() has not yet admitted it.
    info.waiting = s.peer && !s.admitted;
    info.muted = s.muted;
    info.talking = talkback == i;
    info.screen = s.screen;
  }
  return out;
}

ServerStatus CallEngine::status() { return shared_->get_status(); }

Thumbs CallEngine::thumbs() {
  std::lock_guard l(shared_->thumbs_mutex);
  return shared_->thumbs;
}

CallConfig CallEngine::config() { return shared_->config_copy(); }

void CallEngine::update_config(const CallConfig& w) {
  // Copies only these fields. Tokens, volumes, per-slot settings, the inputs and the waiting room
  // keep their live values, so passing an older copy of the settings does not undo changes made to
  // them since.
  std::lock_guard l(shared_->config_mutex);
  CallConfig& c = shared_->config;
  c.mode = w.mode;
  c.port = w.port;
  c.relay_url = w.relay_url;
  c.turn_url = w.turn_url;
  c.turn_user = w.turn_user;
  c.turn_pass = w.turn_pass;
  c.srt_enabled = w.srt_enabled;
  c.srt_base_port = w.srt_base_port;
  c.full_hd = w.full_hd;
  c.record_dir = w.record_dir;
  shared_->save_locked();
}

void CallEngine::apply_settings(const CallConfig& w) {
  // Taken before update_config() overwrites the live settings, as the comparisons below need the
  // former values.
  CallConfig old = shared_->config_copy();
  update_config(w);
  bool network_changed = old.mode != w.mode || old.port != w.port || old.relay_url != w.relay_url ||
                         old.turn_url != w.turn_url || old.turn_user != w.turn_user ||
                         old.turn_pass != w.turn_pass;
  // Stopped networking is started even when nothing changed. A new record_dir alone restarts
  // neither running networking nor the outputs.
  if (network_changed || !network_running()) start_network();
  bool outputs_changed =
      old.srt_enabled != w.srt_enabled || old.srt_base_port != w.srt_base_port || old.full_hd != w.full_hd;
  // The flag is true only for a change of full_hd; a new SRT port alone passes false.
  if (outputs_changed) restart_outputs(old.full_hd != w.full_hd);
}

std::optional<std::string> CallEngine::return_error() {
  std::lock_guard l(shared_->return_mutex);
  return shared_->return_input ? shared_->return_input->error() : std::nullopt;
}

MicState CallEngine::mic_state() {
  MicState m;
  {
    std::lock_guard l(shared_->mic_mutex);
    if (shared_->mic_input) m.error = shared_->mic_input->error();
  }
  m.muted = shared_->mic_muted.load();
  std::lock_guard l(shared_->mic_levels_mutex);
  m.levels = shared_->mic_levels;
  return m;
}

std::vector<ChatLine> CallEngine::chat(uint8_t slot) {
  SlotsLock slots(*shared_);
  return slots[slot].chat;
}

void CallEngine::send_chat(uint8_t slot, std::string_view text) {
  auto clean = call_server::clean_chat(text);
  // Text that clean_chat() refuses is neither sent nor logged. Otherwise the cleaned text goes to
  // both places, so the log shows what was sent.
  if (!clean) return;
  send_server(*shared_, call_server::client::Chat{slot, *clean});
  SlotsLock slots(*shared_);
  slots[slot].chat.push_back({*clean, now_hm(), true});
}

void CallEngine::accept(uint8_t slot) {
  // The task holds Shared rather than this, since it may outlast the engine object. The guest may
  // have left before it runs, so the peer is checked under the lock. The slot is marked admitted
  // first, and the lock is released before the outputs and the guest's state are dealt with.
  shared_->spawn([sh = shared_, slot] {
    {
      SlotsLock slots(*sh);
      if (!slots[slot].peer) return;
      slots[slot].admitted = true;
    }
    outputs::ensure_outputs(*sh);
    send_state(*sh, slot);
  });
}

void CallEngine::kick(uint8_t slot) {
  send_server(*shared_, call_server::client::Kick{slot, false});
  {
    SlotsLock slots(*shared_);
    Slot& s = slots[slot];
    // Passing false ends the slot's output and any rejoin period at once instead of holding the
    // place for a returning guest.
    s.guest_left(false, shared_->now());
  }
  std::lock_guard l(shared_->talkback_mutex);
  // Talkback to another slot must go on, so it is cleared only when it points at this one.
  if (shared_->talkback == slot) shared_->talkback.reset();
}

void CallEngine::reject(uint8_t slot) {
  send_server(*shared_, call_server::client::Kick{slot, true});
  {
    SlotsLock slots(*shared_);
    slots[slot].guest_left(false, shared_->now());
  }
  std::lock_guard l(shared_->talkback_mutex);
  if (shared_->talkback == slot) shared_->talkback.reset();
}

void CallEngine::rename(uint8_t slot, std::string_view text) {
  std::string name = clean_slot_name(text);
  {
    std::lock_guard l(shared_->config_mutex);
    shared_->config.slot_settings[slot].name = std::move(name);
    shared_->save_locked();
  }
  send_state(*shared_, slot);
}

// The new token is stored before the guest is removed, and host_join() is built last from a fresh
// copy of the settings, so it works from the new token. The slot's name and chat are cleared too,
// so the next guest does not inherit them.
void CallEngine::new_link(uint8_t slot) {
  {
    std::lock_guard l(shared_->config_mutex);
    shared_->config.tokens[slot] = settings::new_slot_token();
    shared_->config.slot_settings[slot].name.clear();
    shared_->save_locked();
  }
  kick(slot);
  {
    SlotsLock slots(*shared_);
    slots[slot].chat.clear();
    slots[slot].unread = 0;
  }
  send_server(*shared_, host_join(shared_->config_copy()));
}

void CallEngine::reconnect(uint8_t slot) {
  shared_->spawn([sh = shared_, slot] { network::start_peer(*sh, slot); });
}

void CallEngine::set_feed(uint8_t slot, ReturnFeed feed) {
  std::lock_guard l(shared_->config_mutex);
  shared_->config.slot_settings[slot].feed = feed;
  shared_->save_locked();
}

void CallEngine::set_hears_show(uint8_t slot, bool on) {
  std::lock_guard l(shared_->config_mutex);
  shared_->config.slot_settings[slot].hears_show = on;
  shared_->save_locked();
}

void CallEngine::set_volume(uint8_t slot, float volume) {
  std::lock_guard l(shared_->config_mutex);
  // Changes the volume in memory only; save_settings() or another saving call writes it out.
  // Negative values become 0 and large ones MAX_VOLUME, while NaN and infinity give 1.
  shared_->config.volumes[slot] = std::isfinite(volume) ? std::clamp(volume, 0.0f, MAX_VOLUME) : 1.0f;
}

void CallEngine::save_settings() {
  std::lock_guard l(shared_->config_mutex);
  shared_->save_locked();
}

void CallEngine::set_waiting_room(bool on) {
  std::lock_guard l(shared_->config_mutex);
  shared_->config.waiting_room = on;
  shared_->save_locked();
}

void CallEngine::toggle_mic_muted() { shared_->mic_muted.store(!shared_->mic_muted.load()); }

void CallEngine::toggle_mute(uint8_t slot) {
  SlotsLock slots(*shared_);
  slots[slot].muted = !slots[slot].muted;
}

void CallEngine::set_talkback(std::optional<uint8_t> slot) {
  std::optional<uint8_t> previous;
  {
    std::lock_guard l(shared_->talkback_mutex);
    previous = shared_->talkback;
    shared_->talkback = slot;
  }
  // Both ends of a switch are told: going from 1 to 2 sends to both, from 1 to none sends to 1,
  // and choosing 2 again sends to 2 once.
  if (previous) send_state(*shared_, *previous);
  if (slot && slot != previous) send_state(*shared_, *slot);
}

void CallEngine::mute_guest_mic(uint8_t slot) {
  send_server(*shared_,
              call_server::client::Signal{slot, call_server::payload_value(call_server::payload::Mute{})});
}

void CallEngine::set_microphone(std::optional<std::string> name) {
  std::shared_ptr<MediaInput> input;
  // The new input is started before the old one is removed, and outside mic_mutex, so readers of
  // the microphone do not wait for the device. No name leaves the input null.
  if (name && shared_->deps.start_input)
    input = shared_->deps.start_input(tavlin_media::input::kinds::Microphone{*name}, 1280, 720);
  std::shared_ptr<MediaInput> old;
  {
    std::lock_guard l(shared_->mic_mutex);
    old = std::exchange(shared_->mic_input, std::move(input));
  }
  if (old) {
    old->stop();
    // The last reference may go here, so the release is left to the reaper thread instead of the
    // caller.
    shared_->reaper.drop({std::move(old)});
  }
  // Clears the meter, which would otherwise keep the last levels of the removed microphone.
  if (!name) {
    std::lock_guard l(shared_->mic_levels_mutex);
    shared_->mic_levels = {0.0f, 0.0f};
  }
  std::lock_guard l(shared_->config_mutex);
  shared_->config.microphone = std::move(name);
  shared_->save_locked();
}

void CallEngine::set_return_source(tavlin_media::SourceKind kind) {
  std::shared_ptr<MediaInput> input;
  // Uses kind before it is moved into the settings at the end; the swap follows the same steps as
  // set_microphone().
  if (shared_->deps.start_input) input = shared_->deps.start_input(kind, 1280, 720);
  std::shared_ptr<MediaInput> old;
  {
    std::lock_guard l(shared_->return_mutex);
    old = std::exchange(shared_->return_input, std::move(input));
  }
  if (old) {
    old->stop();
    shared_->reaper.drop({std::move(old)});
  }
  std::lock_guard l(shared_->config_mutex);
  shared_->config.return_source = std::move(kind);
  shared_->save_locked();
}

// The choice goes to three places: the saved settings, the connected peer if there is one, and the
// guest through the server.
void CallEngine::set_quality(uint8_t slot, settings::Quality quality) {
  {
    std::lock_guard l(shared_->config_mutex);
    shared_->config.slot_settings[slot].quality = quality;
    shared_->save_locked();
  }
  {
    SlotsLock slots(*shared_);
    if (slots[slot].peer) slots[slot].peer->set_quality(quality);
  }
  send_server(*shared_, call_server::client::Signal{slot, settings::guest_message(quality)});
}

std::vector<std::string> CallEngine::take_notices() {
  std::lock_guard l(shared_->notices_mutex);
  // Empties the list while reading it, so each notice is handed out once.
  return std::exchange(shared_->notices, {});
}

std::vector<RecordingEnd> CallEngine::take_recording_ends() { return outputs::take_recording_ends(*shared_); }

void CallEngine::clear_unread(uint8_t slot) {
  SlotsLock slots(*shared_);
  slots[slot].unread = 0;
}

std::optional<uint8_t> CallEngine::talkback() { return shared_->talkback_slot(); }

bool CallEngine::any_recording() {
  SlotsLock slots(*shared_);
  // Recordings already stopped and waiting in finishing do not count.
  return std::ranges::any_of(slots.slots(), [](const Slot& s) { return s.recording != nullptr; });
}

std::string CallEngine::invite_base() {
  std::optional<std::string> lan;
  {
    std::lock_guard l(shared_->lan_mutex);
    lan = shared_->lan_host;
  }
  std::lock_guard l(shared_->config_mutex);
  return shared_->config.invite_base(lan);
}

void CallEngine::start_network() { network_->start(); }

void CallEngine::halt_network(bool keep_outputs) {
  if (network_) network_->halt(keep_outputs);
}

bool CallEngine::network_running() const { return network_ && network_->running(); }

void CallEngine::start_recording(uint8_t slot) { outputs::start_recording(shared_, slot); }

void CallEngine::stop_recording(uint8_t slot) { outputs::stop_recording(*shared_, slot); }

void CallEngine::record_all(bool on) { outputs::record_all(shared_, on); }

void CallEngine::restart_outputs(bool full) { outputs::restart_outputs(shared_, full); }

}  // namespace call::engine
