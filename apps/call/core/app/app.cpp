// Call's window state: start-up, the refresh tick and the message handler.
#include "tavlin_call/app/app.hpp"

#include <charconv>
#include <utility>

#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_call/app/qr.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"

namespace call::app {

// Pins the number of message kinds. Adding or removing one stops the build here until this number
// is changed too; update needs one handler for each kind.
static_assert(std::variant_size_v<Message> == 39);

using tavlin_i18n::t;
using tavlin_i18n::tf;
namespace kinds = tavlin_media::input::kinds;

// Reads a port from typed text, or gives nothing if the trimmed text is not wholly a decimal
// number up to 65535. Signs and trailing letters are refused, so "-1" and "8090x" give nothing. A
// number that is accepted is moved into the range 1024 to 65000: "80" becomes 1024 and "65535"
// becomes 65000, while "65536" is refused.
std::optional<uint16_t> read_port(std::string_view text) {
  std::string_view digits = tavlin::utf8::trim(text);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return uint16_t(std::clamp<uint32_t>(value, 1024, 65000));
}

App::App(std::unique_ptr<CallEngine> e, Options options)
    : engine(std::move(e)), options_(std::move(options)) {
  // Empty options get the real clock and the real device list. This has to come before the calls
  // below, which already use the device list; the refresh then fills the copies, so there is
  // something to draw before the first tick.
  if (!options_.now) options_.now = [] { return Clock::now(); };
  if (!options_.list_devices)
    options_.list_devices = [](std::string_view c) { return tavlin_media::devices::list(c); };
  list_devices();
  refresh();
}

// Translations are set up first because the App constructor refreshes, and a refresh can translate
// texts. The network is started before that too, so the first copies are taken from an engine
// already told to start.
std::unique_ptr<App> App::boot() {
  tavlin_i18n::init(APP_ID);
  auto engine = std::make_unique<CallEngine>(CallConfig::load());
  engine->start_network();
  return std::make_unique<App>(std::move(engine), Options{});
}

std::string App::title() { return "Tavlin (" + t("call.product") + ")"; }

void App::notify(std::string text) {
  // Logged too, so a run without a screen shows what the operator was told.
  tavlin::log::logger("call::app").info("toast: {}", text);
  // There is room for one toast: a new one replaces the old and starts its time again. The text is
  // moved here, so it must be logged before.
  toast = Toast{std::move(text), now()};
}

void App::list_devices() {
  cameras = options_.list_devices(tavlin_media::devices::kVideoSource);
  microphones = options_.list_devices(tavlin_media::devices::kAudioSource);
}

// Copies the engine state that a message can change at once. The slots are not among them; they
// are read only in refresh.
void App::read_engine() {
  status = engine->status();
  network_running = engine->network_running();
  config = engine->config();
  invite_base = engine->invite_base();
  mic = engine->mic_state();
  return_error = engine->return_error();
}

// One tick: takes what the engine has gathered since the last one and renews the copies. The take_
// calls hand over finished recordings and notices, which are shown here as toasts.
void App::refresh() {
  // The device monitor may not have reported at start-up; once both lists
  // hold something they are left alone.
  if (cameras.empty() || microphones.empty()) list_devices();
  // Ended recordings first: a failed one's text is in this tick's slots.
  for (const engine::RecordingEnd& end : engine->take_recording_ends())
    if (end.complete) notify(t("call.record.saved"));
  slots = engine->slots();
  read_engine();
  engine::Thumbs thumbs = engine->thumbs();
  // Pictures are looked at only when the generation has changed. An empty entry means no new
  // picture, so the one already held stays in place.
  if (thumbs.generation != thumbnail_generation) {
    thumbnail_generation = thumbs.generation;
    for (size_t i = 0; i < thumbnails.size() && i < thumbs.pictures.size(); ++i)
      if (thumbs.pictures[i]) thumbnails[i] = std::move(thumbs.pictures[i]);
    if (thumbs.return_picture) return_picture = std::move(thumbs.return_picture);
  }
  // Old toasts expire before new notices are shown. If several notices come in one tick, the last
  // stays on screen and the others are only in the log.
  if (toast && now() - toast->shown > TOAST_TIME) toast.reset();
  for (std::string& notice : engine->take_notices()) notify(tf("call.status.error", {{"error", notice}}));
  // While a chat is open its messages count as read, so the unread mark is cleared at every tick
  // along with reading the lines.
  if (auto* chat = dialog ? std::get_if<dialog::Chat>(&*dialog) : nullptr) {
    engine->clear_unread(chat->slot);
    chat_lines = engine->chat(chat->slot);
  }
}

// The slot must be a valid index into the engine's slots. The member `slots` is not used, since it
// may be as old as the last tick.
void App::show_qr(uint8_t slot) {
  std::vector<SlotInfo> now = engine->slots();  // the link as it is now, after a new link
  std::string link = now[slot].link;
  // Drawn before the next line moves the link into the dialog.
  auto picture = std::make_shared<const tavlin_media::Frame>(qr_picture(link));
  dialog = dialog::Qr{slot, std::move(link), std::move(picture)};
}

// The dialog works on its own copy of the settings, so closing it without saving leaves the engine
// unchanged. The ports are held as text so that half-typed input can stay in the field.
void App::open_settings() {
  CallConfig working = engine->config();
  std::string port = std::to_string(working.port), srt = std::to_string(working.srt_base_port);
  dialog = dialog::Settings{std::move(working), std::move(port), std::move(srt)};
}

void App::edit_setting(const SettingsField& f) {
  // An edit that arrives when no settings dialog is open is dropped.
  auto* s = dialog ? std::get_if<dialog::Settings>(&*dialog) : nullptr;
  if (!s) return;
  CallConfig& w = s->working;
  std::visit(tavlin::overloaded{
                 [&](const field::Mode& m) { w.mode = m.mode; },
                 [&](const field::Port& p) { s->port_text = p.text; },
                 [&](const field::RelayUrl& v) { w.relay_url = v.text; },
                 [&](const field::TurnUrl& v) { w.turn_url = v.text; },
                 [&](const field::TurnUser& v) { w.turn_user = v.text; },
                 [&](const field::TurnPass& v) { w.turn_pass = v.text; },
                 [&](const field::SrtEnabled& v) { w.srt_enabled = v.on; },
                 [&](const field::SrtFirstPort& p) { s->srt_port_text = p.text; },
                 [&](const field::FullHd& v) { w.full_hd = v.on; },
             },
             f);
}

void App::save_settings() {
  // The dialog is closed first, and `taken` keeps its contents alive for the pointer below. If
  // another kind of dialog was open, it is closed and nothing is saved.
  std::optional<Dialog> taken = std::exchange(dialog, std::nullopt);
  auto* s = taken ? std::get_if<dialog::Settings>(&*taken) : nullptr;
  if (!s) return;
  // Text that is not a port keeps the port the dialog opened with.
  if (auto port = read_port(s->port_text)) s->working.port = *port;
  if (auto port = read_port(s->srt_port_text)) s->working.srt_base_port = *port;
  engine->apply_settings(s->working);
}

// Together with talk_release this makes one button both a switch and a push-to-talk key. A short
// press leaves talkback on until the next press; when the button is held longer than TALK_HOLD,
// letting go turns it off.
void App::talk_press_(uint8_t slot) {
  if (engine->talkback() == slot) {
    engine->set_talkback(std::nullopt);
    // Forgetting the press makes the release that follows do nothing, since talkback is already
    // off.
    talk_press.reset();
    return;
  }
  engine->set_talkback(slot);
  talk_press = TalkHold{slot, now()};
}

void App::talk_release(uint8_t slot) {
  // The press is used up whatever the outcome, so a second release has no effect. A release for
  // another slot than the pressed one changes nothing.
  std::optional<TalkHold> press = std::exchange(talk_press, std::nullopt);
  if (press && press->slot == slot && now() - press->pressed > TALK_HOLD) engine->set_talkback(std::nullopt);
}

// Carries out one message and returns work for the caller to run, such as a clipboard write or a
// file picker; for most messages the task stays empty. Handlers take the message by reference and
// may move its contents out. After any message but a tick, read_engine renews the copies; a tick
// has already done so in refresh.
Task App::update(Message message) {
  Task task;
  CallEngine& e = *engine;
  std::visit(tavlin::overloaded{
                 [&](msg::Tick&) { refresh(); },
                 [&](msg::Language& m) {
                   // The language part has its own message type, so messages from its task are
                   // wrapped again to come back to this handler.
                   task = language.update(std::move(m.message)).map([](tavlin_ui::LanguageMessage l) {
                     return Message{msg::Language{std::move(l)}};
                   });
                 },
                 [&](msg::ToggleServer&) {
                   // Asks the engine itself and not the copy, which may be out of date.
                   if (e.network_running())
                     e.halt_network(false);
                   else
                     e.start_network();
                 },
                 [&](msg::Copy& m) {
                   notify(t("call.copied"));
                   task = Task::write_clipboard(std::move(m.text));
                 },
                 [&](msg::ShowQr& m) { show_qr(m.slot); },
                 [&](msg::NewLink& m) {
                   // Slots count from 0 inside the program and from 1 on screen, so slot 0 is
                   // announced as 1.
                   e.new_link(m.slot);
                   notify(tf("call.new_link_done", {{"n", std::to_string(m.slot + 1)}}));
                 },
                 [&](msg::HangUp& m) { e.kick(m.slot); },
                 [&](msg::ToggleMute& m) { e.toggle_mute(m.slot); },
                 [&](msg::Volume& m) { e.set_volume(m.slot, m.gain); },
                 [&](msg::SaveVolumes&) { e.save_settings(); },
                 [&](msg::ReturnPreset& m) {
                   // Each lambda names the same return type, because std::visit needs one common
                   // type and the source kinds differ.
                   e.set_return_source(std::visit(
                       tavlin::overloaded{
                           [](const choice::TestPattern&) -> tavlin_media::SourceKind {
                             return kinds::TestPattern{};
                           },
                           [](const choice::Screen&) -> tavlin_media::SourceKind { return kinds::Screen{}; },
                           [](const choice::Camera& c) -> tavlin_media::SourceKind {
                             return kinds::Camera{c.device, std::nullopt};
                           },
                           [](const choice::Color&) -> tavlin_media::SourceKind {
                             return kinds::Color{{20, 40, 90, 255}};
                           },
                       },
                       m.choice));
                 },
                 [&](msg::ReturnUrl& m) { return_address = std::move(m.text); },
                 [&](msg::UseReturnUrl&) {
                   // The address is a view into return_address, so it is copied into a string for
                   // the source. Blank text leaves the current source alone.
                   std::string_view url = tavlin::utf8::trim(return_address);
                   if (!url.empty()) e.set_return_source(kinds::Stream{std::string(url)});
                 },
                 [&](msg::Microphone& m) { e.set_microphone(std::move(m.device)); },
                 [&](msg::ToggleMicMute&) { e.toggle_mic_muted(); },
                 [&](msg::OpenSettings&) { open_settings(); },
                 [&](msg::Setting& m) { edit_setting(m.field); },
                 [&](msg::PickRecordFolder&) {
                   // The choice comes back later as a RecordFolderPicked message. An empty list
                   // becomes an empty path, which that handler ignores.
                   task = Task::pick_files({.kind = tavlin_ui::FileDialogKind::PickFolder},
                                           [](std::vector<std::filesystem::path> paths) {
                                             std::optional<std::filesystem::path> first;
                                             if (!paths.empty()) first = std::move(paths.front());
                                             return Message{msg::RecordFolderPicked{std::move(first)}};
                                           });
                 },
                 [&](msg::RecordFolderPicked& m) {
                   // The settings dialog may have been closed while the picker was open; the
                   // folder is then dropped. Otherwise it goes into the working copy and takes
                   // effect on saving.
                   auto* s = dialog ? std::get_if<dialog::Settings>(&*dialog) : nullptr;
                   if (s && m.path) s->working.record_dir = std::move(*m.path);
                 },
                 [&](msg::SaveSettings&) { save_settings(); },
                 [&](msg::CloseDialog&) { dialog.reset(); },
                 [&](msg::Accept& m) { e.accept(m.slot); },
                 [&](msg::Reject& m) { e.reject(m.slot); },
                 [&](msg::Reconnect& m) { e.reconnect(m.slot); },
                 [&](msg::TalkPress& m) { talk_press_(m.slot); },
                 [&](msg::TalkRelease& m) { talk_release(m.slot); },
                 [&](msg::SetFeed& m) { e.set_feed(m.slot, m.option.feed); },
                 [&](msg::ToggleHearsShow& m) {
                   // Flips the value shown since the last tick; a slot outside the list counts as
                   // off, so it is asked to turn on.
                   bool on = m.slot < slots.size() ? slots[m.slot].hears_show : false;
                   e.set_hears_show(m.slot, !on);
                 },
                 [&](msg::SetQuality& m) { e.set_quality(m.slot, m.option.quality); },
                 [&](msg::MuteGuestMic& m) {
                   e.mute_guest_mic(m.slot);
                   notify(tf("call.mute_guest_done", {{"n", std::to_string(m.slot + 1)}}));
                 },
                 [&](msg::ToggleRecord& m) {
                   // "Recording saved" comes with the finished file (refresh).
                   if (m.slot < slots.size() && slots[m.slot].recording_for)
                     e.stop_recording(m.slot);
                   else
                     e.start_recording(m.slot);
                 },
                 [&](msg::RecordAll&) { e.record_all(!e.any_recording()); },
                 [&](msg::WaitingRoom& m) { e.set_waiting_room(m.on); },
                 [&](msg::OpenRename& m) {
                   // The field starts with the name now in the settings, so saving without an edit
                   // sends the same name back.
                   dialog = dialog::Rename{m.slot, e.config().slot_settings[m.slot].name};
                 },
                 [&](msg::RenameInput& m) {
                   if (auto* r = dialog ? std::get_if<dialog::Rename>(&*dialog) : nullptr)
                     r->text = std::move(m.text);
                 },
                 [&](msg::RenameSave&) {
                   // Closes the dialog whatever its kind, but renames only if it was the rename
                   // dialog.
                   std::optional<Dialog> taken = std::exchange(dialog, std::nullopt);
                   if (auto* r = taken ? std::get_if<dialog::Rename>(&*taken) : nullptr)
                     e.rename(r->slot, r->text);
                 },
                 [&](msg::OpenChat& m) {
                   // Starts with an empty input line and replaces any dialog that was open. The
                   // lines are read at once so the chat does not wait for the next tick.
                   dialog = dialog::Chat{m.slot, {}};
                   e.clear_unread(m.slot);
                   chat_lines = e.chat(m.slot);
                 },
                 [&](msg::ChatInput& m) {
                   if (auto* c = dialog ? std::get_if<dialog::Chat>(&*dialog) : nullptr)
                     c->input = std::move(m.text);
                 },
                 [&](msg::SendChat&) {
                   auto* c = dialog ? std::get_if<dialog::Chat>(&*dialog) : nullptr;
                   // Leaves only this handler; the code after the visit still runs.
                   if (!c) return;
                   // The text must be sent before the input is cleared. The lines are read again
                   // afterwards, without waiting for a tick.
                   e.send_chat(c->slot, c->input);
                   c->input.clear();
                   chat_lines = e.chat(c->slot);
                 },
             },
             message);
  // The views read these copies; a message may have changed any of them.
  if (!std::holds_alternative<msg::Tick>(message)) read_engine();
  return task;
}

}  // namespace call::app
