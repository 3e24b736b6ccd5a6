// Zezuvu's update: one handler per message, the two slow-step warnings,
// notices, windows and quitting, projects, and the output toggles.
#include "tavlin_studio/app/studio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <concepts>
#include <cstring>
#include <optional>
#include <ranges>
#include <typeinfo>
#include <variant>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <boost/core/demangle.hpp>
#include <boost/pfr/core.hpp>

#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/output_errors.hpp"

namespace tavlin_1 {

namespace {

constexpr std::string_view kLog = "tavlin_1";

// "1.5s", "250.0ms", "12.3µs", "80ns".
std::string duration_text(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return fmt::format("{:.3f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.3f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.3f}µs", ns / 1e3);
  return fmt::format("{}ns", d.count());
}

std::string path_text(const fs::path& p) { return tavlin::utf8::lossy(p.string()); }

// ---- a message's payload as text, for the slow-step warning ----------------------

constexpr size_t kPayloadChars = 240;  // a warning line, not a dump

// Declared ahead because describe_fields calls it and it calls describe_fields in turn.
// Argument-dependent lookup alone would not find it for built-in or std types.
template <class T>
void describe(std::string& out, const T& v);

// These traits recognise a template whatever its arguments, which std::is_same cannot do, so that
// describe() can choose a branch at compile time.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
struct is_duration : std::false_type {};
template <class R, class P>
struct is_duration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept Listed = std::ranges::forward_range<T> && !std::convertible_to<T, std::string_view>;

// The unqualified name of a class ("RemotePort"), for a variant's alternative.
template <class T>
std::string short_type_name() {
  std::string name = boost::core::demangle(typeid(T).name());
  // Template arguments are cut off before the last "::" is looked for, since they may contain "::"
  // themselves: a::Box<b::C> gives "Box", not "C>".
  if (auto lt = name.find('<'); lt != std::string::npos) name.resize(lt);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

template <class T>
void describe_fields(std::string& out, const T& v) {
  bool first = true;
  boost::pfr::for_each_field(v, [&](const auto& field) {
    if (!first) out += ", ";
    first = false;
    describe(out, field);
  });
}

template <class T>
void describe(std::string& out, const T& v) {
  // Once the text is past the limit, nothing more is added. One value may still overshoot it, so
  // payload_text does the final cut.
  if (out.size() > kPayloadChars) return;
  using U = std::remove_cvref_t<T>;
  // The order of the branches matters. A bool is also arithmetic and would otherwise print as a
  // number type, and a path must be caught before the list branch: iterating a path yields paths,
  // so describing its items would never end.
  if constexpr (std::is_same_v<U, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<U>) {
    out += fmt::format("{}", v);
  } else if constexpr (std::is_enum_v<U>) {
    out += fmt::format("{}", static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out += tavlin::utf8::lossy(std::string_view(v).substr(0, kPayloadChars));
  } else if constexpr (std::is_same_v<U, fs::path>) {
    describe(out, path_text(v));
  } else if constexpr (is_optional<U>::value) {
    if (v)
      describe(out, *v);
    else
      out += "None";
  } else if constexpr (is_variant<U>::value) {
    std::visit([&](const auto& alt) { describe(out, alt); }, v);
  } else if constexpr (is_duration<U>::value) {
    out += fmt::format("{}", v.count());
  } else if constexpr (Listed<U>) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (out.size() > kPayloadChars) break;
      if (!first) out += ", ";
      first = false;
      describe(out, item);
    }
    // The bracket is closed even when the loop stopped early at the limit.
    out += ']';
  } else if constexpr (std::is_class_v<U> && std::is_aggregate_v<U>) {
    if constexpr (boost::pfr::tuple_size_v<U> == 0) {
      out += short_type_name<U>();
    } else {
      out += short_type_name<U>() + "{";
      describe_fields(out, v);
      out += '}';
    }
  } else {
    // Whatever no branch above can print ends here, so a new field type in a message still
    // compiles and merely shows as two dots.
    out += "..";  // pictures, handles, callbacks: nothing worth a log line
  }
}

// The message's fields, comma-separated; a message without fields gives "".
std::string payload_text(const Message& m) {
  std::string out;
  std::visit(
      [&](const auto& message) {
        using M = std::remove_cvref_t<decltype(message)>;
        if constexpr (boost::pfr::tuple_size_v < M >> 0) describe_fields(out, message);
      },
      m);
  if (out.size() > kPayloadChars) {
    // The cut counts bytes and may split a multi-byte character, so the result goes through
    // lossy() before the ellipsis is added.
    out.resize(kPayloadChars);
    out = tavlin::utf8::lossy(out) + "…";
  }
  return out;
}

// Names the messages whose payload must stay out of the log: copied text, addresses, stream keys
// and the remote password. message_debug_text gives only their name. A new message or field that
// holds such a value has to be added here.
bool carries_secret(const Message& m) {
  if (std::holds_alternative<msg::CopyText>(m) || std::holds_alternative<msg::AddUrlChanged>(m)) return true;
  if (auto* s = std::get_if<msg::SettingsChanged>(&m))
    return std::holds_alternative<settings_field::RemotePassword>(s->field);
  if (auto* d = std::get_if<msg::DestinationChanged>(&m))
    return std::holds_alternative<destination_field::Key>(d->field) ||
           std::holds_alternative<destination_field::Url>(d->field);
  if (auto* e = std::get_if<msg::EditChanged>(&m)) return std::holds_alternative<edit_field::Url>(e->field);
  return false;
}

std::string error_text(const tavlin::Error& e) { return e.to_string(); }

bool active(const tavlin_media::output::OutputStatus& s) { return s.accepts_media(); }

}  // namespace

std::string_view message_name(const Message& message) {
  // Each message type must have a static log_name. The name is more than log text: update_inner
  // treats one that ends in "Picked" as the answer of a file chooser.
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::log_name; }, message);
}

std::string message_debug_text(const Message& message) {
  std::string name(message_name(message));
  if (carries_secret(message)) return name;
  return fmt::format("{}({})", name, payload_text(message));
}

std::string time_stamp(std::time_t when) {
  // Uses local time and the re-entrant localtime_r, which writes to a caller's buffer instead of a
  // shared one. The result has 19 characters and contains no colon, space or slash, so it can be
  // part of a file name.
  std::tm local{};
  localtime_r(&when, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
  return buf;
}

// Keeps letters and digits of any script and the hyphen, and turns everything else into an
// underscore, dots and slashes included. "Câmera 1/2" becomes "Câmera_1_2". A byte that does not
// decode becomes one underscore and the scan goes on with the next byte. An empty name stays
// empty.
std::string safe_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t c = 0;
    size_t n = tavlin::utf8::decode(name, i, c);
    if (n == 0) {
      out += '_';
      ++i;
      continue;
    }
    if (c == U'-' || u_isalnum(static_cast<UChar32>(c)))
      out.append(name.substr(i, n));
    else
      out += '_';
    i += n;
  }
  return out;
}

// Reserves a name by creating the empty file, so two recordings begun in the same second cannot
// pick the same one. If a.mp4 exists, it tries a-2.mp4, a-3.mp4 and so on up to 9999. The file
// stays behind, so a caller whose output then fails to start has to remove it.
tavlin::Result<fs::path> claim_file(const fs::path& folder, const std::string& name) {
  const fs::path first = folder / name;
  const std::string stem = first.stem().string();
  const std::string ext = first.extension().string();
  for (int n = 1; n < 10000; ++n) {
    fs::path p = n == 1 ? first : folder / fmt::format("{}-{}{}", stem, n, ext);
    // O_EXCL makes checking and creating one step: the call fails with EEXIST if the name is
    // taken. Any other error, such as a missing folder, would hit every further name too and ends
    // the search.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) return tavlin::fail("create {}: {}", path_text(p), std::strerror(errno));
  }
  return tavlin::fail("no free file name for {}", path_text(first));
}

// A floor for recordings and a ceiling for the extra outputs. With 6000 set, a recording runs at
// 8000 and an extra at 3000; a setting of 2000 gives 8000 and 2000.
uint32_t record_bitrate(uint32_t kbps) { return std::max<uint32_t>(kbps, 8000); }
uint32_t extra_bitrate(uint32_t kbps) { return std::min<uint32_t>(kbps, 3000); }

// ---- helpers ------------------------------------------------------------------------

void Zezuvu::notify(std::string text) { notice = Notice{std::move(text), Steady::now()}; }

void Zezuvu::fail(const tavlin::Error& e) {
  notify(tavlin_i18n::tf("studio.output.failed",
                         {{"error", tavlin_media::output::friendly_error(error_text(e))}}));
}

void Zezuvu::save_settings() {
  // Without a settings file, changes live in memory only and that is no error. A failed write is
  // logged and shown, and the settings in memory keep the change.
  if (!settings_file) return;
  if (auto r = settings.save_to(*settings_file); !r) {
    tavlin::log::logger(kLog).error("saving settings to {}: {}", path_text(*settings_file),
                                    error_text(r.error()));
    notify(error_text(r.error()));
  }
}

engine::OutputSettings Zezuvu::output_settings(uint32_t bitrate) const {
  // Size and rate come from the running engine, not from the settings. The delay is zero here;
  // toggle_stream sets its own afterwards.
  const auto& v = engine->shared()->video;
  engine::OutputSettings s;
  s.width = v.width;
  s.height = v.height;
  s.fps = v.fps;
  s.bitrate_kbps = bitrate;
  s.delay_secs = 0;
  s.encoder = settings.encoder;
  return s;
}

// Reads just the headphone state, for handlers that must build on its current value instead of the
// copy from the last tick. The two locks are taken one after the other, never together.
void Zezuvu::read_status() {
  auto sh = engine->shared();
  {
    std::lock_guard l(sh->switcher.mutex);
    status.source = sh->switcher.data.headphone_source;
    status.headphone_volume = sh->switcher.data.headphone_volume;
  }
  std::lock_guard l(sh->headphones.mutex);
  status.headphones = sh->headphones.data != nullptr;
}

// ---- update ---------------------------------------------------------------------------

Task Zezuvu::update(Message message) {
  const auto start = Steady::now();
  // The text is made before the message is moved into its handler, since afterwards there may be
  // nothing left to describe.
  std::string text = message_debug_text(message);
  if (text.size() > 60) {
    size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  Task task = update_inner(std::move(message));
  auto elapsed = Steady::now() - start;
  if (elapsed < Steady::duration::zero()) elapsed = Steady::duration::zero();
  if (elapsed > std::chrono::milliseconds(250))
    tavlin::log::logger(kLog).warn("UI step took {}: {}", duration_text(elapsed), text);
  return task;
}

Task Zezuvu::update_inner(Message message) {
  // A file chooser of the window is a window of its own: while it is open,
  // what is typed there must not reach the shortcuts, and its button opens
  // no second one. Its answer (a "…Picked" message) ends the wait.
  const bool answer = message_name(message).ends_with("Picked");
  // Cleared before the handler runs, so an answer is free to open the next chooser itself.
  if (answer) chooser_open = false;
  if (chooser_open && std::holds_alternative<msg::Key>(message)) return Task{};
  // Every message type has its own handle overload: a message without one
  // does not compile.
  Task task = std::visit([this](auto& m) { return handle(m); }, message);
  const bool opens = std::any_of(task.commands().begin(), task.commands().end(), [](const auto& c) {
    return std::holds_alternative<tavlin_ui::command::PickFiles<Message>>(c);
  });
  // The handler has already run at this point; only its task is dropped. A handler that opens a
  // chooser should therefore change no state before the answer arrives.
  if (opens && chooser_open && !answer) return Task{};
  if (opens) chooser_open = true;
  return task;
}

void Zezuvu::auto_transition() {
  engine->transition(settings.transition, std::chrono::milliseconds(settings.transition_ms));
}

Task Zezuvu::handle(msg::Tick&) { return tick(); }

Task Zezuvu::handle(msg::Language& m) {
  // The menu's tasks produce its own message type, so each result is wrapped again to find its way
  // back to this handler.
  return language_menu.update(std::move(m.message)).map([](tavlin_ui::LanguageMessage l) {
    return Message{msg::Language{std::move(l)}};
  });
}

Task Zezuvu::handle(msg::Key& m) { return on_key(m.event); }

Task Zezuvu::handle(msg::WindowClosed& m) { return window_closed(m.id); }

Task Zezuvu::handle(msg::CloseRequested& m) { return close_requested(m.id); }

Task Zezuvu::handle(msg::WindowOpened&) { return Task{}; }

Task Zezuvu::handle(msg::Preview& m) {
  engine->set_preview(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::QuickPlay& m) {
  engine->set_preview(m.id);
  auto_transition();
  return Task{};
}

Task Zezuvu::handle(msg::Cut&) {
  engine->transition(engine::TransitionKind::Cut, std::chrono::nanoseconds(0));
  return Task{};
}

Task Zezuvu::handle(msg::Auto&) {
  auto_transition();
  return Task{};
}

Task Zezuvu::handle(msg::SetTransition& m) {
  settings.transition = m.kind;
  save_settings();
  return Task{};
}

Task Zezuvu::handle(msg::SetTransitionMs& m) {
  settings.transition_ms = m.ms;
  save_settings();
  return Task{};
}

Task Zezuvu::handle(msg::TBar& m) {
  tbar = m.value;
  engine->set_tbar(m.value);
  return Task{};
}

Task Zezuvu::handle(msg::TBarReleased&) {
  // A bar let go at either end goes back to zero, ready for the next move; released in between, it
  // stays where it is.
  if (tbar >= 0.999f || tbar <= 0.001f) tbar = 0.0f;
  return Task{};
}

Task Zezuvu::handle(msg::Overlay& m) {
  engine->toggle_overlay(m.slot, m.id);
  return Task{};
}

Task Zezuvu::handle(msg::OverlayOff& m) {
  engine->overlay_off(m.slot);
  return Task{};
}

Task Zezuvu::handle(msg::Ftb&) {
  engine->toggle_ftb();
  return Task{};
}

Task Zezuvu::handle(msg::Stinger& m) {
  engine->play_stinger(m.slot);
  return Task{};
}

Task Zezuvu::handle(msg::Remove& m) {
  engine->remove_input(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::MoveInput& m) {
  engine->move_input(m.id, m.step);
  return Task{};
}

Task Zezuvu::handle(msg::Play& m) {
  engine->play(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::Pause& m) {
  engine->pause(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::Restart& m) {
  engine->restart(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::Seek& m) {
  engine->seek(m.id, m.fraction);
  return Task{};
}

Task Zezuvu::handle(msg::Step& m) {
  engine->step_input(m.id, m.step);
  return Task{};
}

Task Zezuvu::handle(msg::SubMixSelect& m) {
  engine->set_submix_active(m.id, m.index);
  return Task{};
}

Task Zezuvu::handle(msg::Volume& m) {
  engine->set_volume(m.id, m.value);
  return Task{};
}

Task Zezuvu::handle(msg::Mute& m) {
  engine->toggle_mute(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::AudioFollow& m) {
  engine->toggle_audio_follow(m.id);
  return Task{};
}

Task Zezuvu::handle(msg::Bus& m) {
  engine->toggle_bus(m.id, m.bus);
  return Task{};
}

Task Zezuvu::handle(msg::MasterVolume& m) {
  engine->set_master_volume(m.value);
  return Task{};
}

Task Zezuvu::handle(msg::MasterMute&) {
  engine->toggle_master_mute();
  return Task{};
}

Task Zezuvu::handle(msg::BusVolume& m) {
  engine->set_bus_volume(m.bus, m.value);
  return Task{};
}

Task Zezuvu::handle(msg::BusMute& m) {
  engine->toggle_bus_mute(m.bus);
  return Task{};
}

Task Zezuvu::handle(msg::Solo& m) {
  // Fetches the current source first, because a second press on the same input must switch back to
  // the master.
  read_status();
  auto solo = engine::MonitorSource::solo(m.id);
  auto src = status.source == solo ? engine::MonitorSource::master() : solo;
  return set_headphones(true, src, status.headphone_volume, true);
}

Task Zezuvu::handle(msg::Headphones& m) {
  read_status();
  return set_headphones(m.on, status.source, status.headphone_volume, true);
}

Task Zezuvu::handle(msg::HeadphonesSource& m) {
  read_status();
  return set_headphones(true, m.source, status.headphone_volume, true);
}

Task Zezuvu::handle(msg::HeadphonesVolume& m) {
  read_status();
  // Keeps the on/off state and reports no failure, unlike the other headphone handlers: a moving
  // slider sends many messages, and each could raise a notice.
  return set_headphones(status.headphones, status.source, m.value, false);
}

Task Zezuvu::handle(msg::ToggleRecord&) { return toggle_record(); }

Task Zezuvu::handle(msg::ToggleDirazUdezar&) { return toggle_dirazudezar(); }

Task Zezuvu::handle(msg::PickRecordFolder&) {
  // A cancelled chooser gives an empty list and still sends its message, with no path. It has to,
  // since the "Picked" message is what clears chooser_open; without it, keys would stay blocked.
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::PickFolder, "", std::nullopt, ""}, [](std::vector<fs::path> p) {
        return Message{
            msg::RecordFolderPicked{p.empty() ? std::nullopt : std::optional<fs::path>(p.front())}};
      });
}

Task Zezuvu::handle(msg::SetContainer& m) {
  settings.container = m.container;
  save_settings();
  sync_settings_draft();
  return Task{};
}

Task Zezuvu::handle(msg::RecordFolderPicked& m) {
  if (!m.path) return Task{};
  settings.record_folder = *m.path;
  // One choice sets both folders, so recordings of the program and of single inputs land in the
  // same place.
  settings.dirazudezar_folder = *m.path;
  save_settings();
  sync_settings_draft();
  return Task{};
}

Task Zezuvu::handle(msg::OpenStream&) {
  dialog = Dialog{dialog::Stream{}};
  return Task{};
}

Task Zezuvu::handle(msg::DestinationChanged& m) {
  destination_changed(m);
  return Task{};
}

Task Zezuvu::handle(msg::ToggleStream&) { return toggle_stream(); }

Task Zezuvu::handle(msg::ToggleExtra& m) { return toggle_extra(m.extra); }

Task Zezuvu::handle(msg::OpenWindow& m) { return open_window(m.kind); }

Task Zezuvu::handle(msg::ToggleFullscreen& m) {
  auto it = out_windows.find(m.id);
  if (it == out_windows.end()) return Task{};
  it->second.fullscreen = !it->second.fullscreen;
  return Task::set_mode(
      m.id, it->second.fullscreen ? tavlin_ui::WindowMode::Fullscreen : tavlin_ui::WindowMode::Windowed);
}

Task Zezuvu::handle(msg::CopyText& m) {
  notify(tavlin_i18n::t("studio.copied"));
  return Task::write_clipboard(std::move(m.text));
}

Task Zezuvu::handle(msg::SaveProject&) {
  return Task::pick_files({tavlin_ui::FileDialogKind::SaveFile, "",
                           tavlin_ui::FileFilter{"Tavlin (Estúdio)", {"tavlin"}}, "show.tavlin"},
                          [](std::vector<fs::path> p) {
                            return Message{msg::ProjectPicked{
                                p.empty() ? std::nullopt : std::optional<fs::path>(p.front()), true}};
                          });
}

Task Zezuvu::handle(msg::OpenProject&) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "", tavlin_ui::FileFilter{"Tavlin (Estúdio)", {"tavlin"}}, ""},
      [](std::vector<fs::path> p) {
        return Message{
            msg::ProjectPicked{p.empty() ? std::nullopt : std::optional<fs::path>(p.front()), false}};
      });
}

Task Zezuvu::handle(msg::ProjectPicked& m) { return project_picked(m); }

Task Zezuvu::handle(msg::LearnShortcut& m) {
  learning = m.action;
  return Task{};
}

Task Zezuvu::handle(msg::ClearShortcuts& m) {
  std::erase_if(settings.shortcuts, [&](const auto& b) { return b.second == m.action; });
  std::erase_if(settings.midi, [&](const auto& b) { return b.second == m.action; });
  save_settings();
  sync_settings_draft();
  return Task{};
}

Task Zezuvu::handle(msg::CloseDialog&) {
  // Writes typed fields still waiting for their delayed save before the dialog that edits them
  // goes away.
  flush_settings();
  dialog.reset();
  learning.reset();
  return Task{};
}

Task Zezuvu::handle(msg::QuitConfirmed&) {
  flush_settings();
  return Task::exit();
}

Task Zezuvu::handle(msg::DismissError&) {
  error.reset();
  // Remembering the id keeps the banner down: refresh skips dismissed outputs while the failed one
  // is still listed. The exchange also clears failed_output, so a second dismissal adds nothing.
  if (failed_output) dismissed_outputs.push_back(*std::exchange(failed_output, std::nullopt));
  return Task{};
}

Task Zezuvu::handle(msg::SidePanel& m) {
  side_panel = m.panel;
  return Task{};
}

Task Zezuvu::handle(msg::ClearDrawing&) {
  engine->clear_drawing();
  return Task{};
}

// The regular heartbeat of the interface. refresh() goes first so that the script and the triggers
// below see current inputs and outputs. The tasks they produce are gathered and returned as one
// batch.
Task Zezuvu::tick() {
  const auto now = Steady::now();
  // Measures the gap between two ticks, so it also catches delays outside update(), which times
  // only its own messages.
  if (now - last_tick > std::chrono::milliseconds(500))
    tavlin::log::logger(kLog).warn("UI was blocked for {}", duration_text(now - last_tick));
  last_tick = now;
  ++ticks;
  refresh(now);
  if (save_due && now >= *save_due) flush_settings();
  std::vector<Task> tasks;
  tasks.push_back(run_script());
  take_control(tasks);
  // Each input's triggers run for its events, in queue order; an event for
  // an input that is gone is skipped.
  for (const auto& ev : engine->take_events()) {
    auto it = std::find_if(inputs.begin(), inputs.end(), [&](const auto& i) { return i.id == ev.input; });
    if (it == inputs.end()) continue;
    using Kind = engine::EngineEvent::Kind;
    const auto& t = it->config.triggers;
    // The list is copied on purpose: a trigger's action may change the inputs while the loop is
    // still running over it.
    const auto list = ev.kind == Kind::Live ? t.on_live : ev.kind == Kind::Off ? t.on_off : t.on_end;
    for (const auto& a : list) tasks.push_back(execute(a));
  }
  return Task::batch(std::move(tasks));
}

// Keeps in the bookkeeping only the outputs the engine still runs.
void Zezuvu::keep_live_outputs() {
  // An output missing from the list counts as not live, so a stream, extra or recording that
  // failed or vanished drops out and its button starts a new one. It relies on the list refresh()
  // has just built.
  auto live = [this](uint64_t id) {
    for (auto& o : outputs)
      if (o.id == id) return active(o.status);
    return false;
  };
  if (recording && !live(*recording)) recording.reset();
  std::erase_if(stream_outputs, [&](uint64_t id) { return !live(id); });
  std::erase_if(dirazudezar_outputs, [&](uint64_t id) { return !live(id); });
  std::erase_if(extras, [&](auto& kv) { return !live(kv.second); });
}

// A stopped recording is saved once its output reports Stopped (or the
// engine has dropped it, which it does only after Stopped); a failure shows
// the banner instead.
void Zezuvu::watch_saving() {
  if (saving.empty()) return;
  bool failed = false;
  // An entry leaves the list when its output failed, stopped or is no longer listed; while it is
  // still stopping, it stays. The notice waits until the last entry has gone, so several
  // recordings stopped together give one message.
  std::erase_if(saving, [&](uint64_t id) {
    for (auto& o : outputs) {
      if (o.id != id) continue;
      using State = tavlin_media::output::OutputStatus::State;
      if (o.status.state == State::Failed) {
        failed = true;
        return true;
      }
      return o.status.state == State::Stopped;
    }
    return true;
  });
  if (saving.empty() && !failed) notify(tavlin_i18n::t("studio.record.saved"));
}

// Outputs told to stop leave the stopping list once they have ended,
// stopped or failed, and no recording waits on them: a failure while
// stopping was the operator's own stop and raises no lasting alert.
void Zezuvu::drop_stopped() {
  using State = tavlin_media::output::OutputStatus::State;
  // The saving check comes first: refresh() lists stopping outputs from these handles, and
  // watch_saving needs to see the final state before the handle goes.
  std::erase_if(stopping, [&](const Stopping& st) {
    if (std::find(saving.begin(), saving.end(), st.id) != saving.end()) return false;
    const auto state = st.output->status().state;
    return state == State::Stopped || state == State::Failed;
  });
}

Task Zezuvu::set_headphones(bool on, engine::MonitorSource source, float volume, bool report) {
  auto r = engine->set_headphones(on, source, volume);
  if (!r && report) fail(r.error());
  // Reads back what the engine really holds, so after a failed switch the controls show the true
  // state and not the requested one.
  read_status();
  return Task{};
}

// ---- windows and quitting ---------------------------------------------------------------

Task Zezuvu::open_window(OutWindow kind) {
  // At most one window of each kind exists; asking again brings the open one to the front.
  for (auto& [id, w] : out_windows)
    if (w.kind == kind) return Task::focus_window(id);
  auto [id, task] =
      Task::open_window(kOutputWindow, [](WindowId w) { return Message{msg::WindowOpened{w}}; });
  out_windows[id] = OutWin{kind};
  if (kind == OutWindow::MultiView) engine->shared()->multiview_wanted = true;
  return std::move(task);
}

Task Zezuvu::window_closed(WindowId id) {
  // Closing the main window ends the program, even with output windows still open. Any other id is
  // taken out of the list.
  if (main_window && id == *main_window) {
    flush_settings();
    return Task::exit();
  }
  out_windows.erase(id);
  bool any = false;
  // Worked out from the windows that remain, so closing the program window does not switch off a
  // multiview still being shown.
  for (auto& [wid, w] : out_windows) any = any || w.kind == OutWindow::MultiView;
  engine->shared()->multiview_wanted = any;
  return Task{};
}

Task Zezuvu::close_requested(WindowId id) {
  if (main_window && id == *main_window) {
    // While an output runs, the main window stays open and a dialog asks first; QuitConfirmed then
    // does the same flush and exit as below.
    if (engine->is_any_output_active()) {
      dialog = Dialog{dialog::Quit{}};
      return Task{};
    }
    flush_settings();
    return Task::exit();
  }
  return Task::close_window(id);
}

// ---- projects ---------------------------------------------------------------------------

Task Zezuvu::project_picked(const msg::ProjectPicked& m) {
  if (!m.path) return Task{};
  if (m.save) {
    settings::Project p;
    p.video = settings.video;
    // Inputs are read from the engine, which holds their present configuration; video and stingers
    // come from the settings.
    p.inputs = engine->input_configs();
    p.stingers = settings.stingers;
    if (auto r = p.save(*m.path); r)
      notify(tavlin_i18n::tf("studio.project.saved", {{"path", path_text(*m.path)}}));
    else
      notify(error_text(r.error()));
    return Task{};
  }
  auto loaded = settings::Project::load(*m.path);
  if (!loaded) {
    notify(error_text(loaded.error()));
    return Task{};
  }
  // Loading a project replaces the engine and would end running outputs, so it is refused. Both
  // this check and the load come before any change, which leaves the current show and settings as
  // they were.
  if (engine->is_any_output_active()) {
    notify(tavlin_i18n::t("studio.settings.stop_outputs_first"));
    return Task{};
  }
  settings.video = loaded->video;
  if (!loaded->stingers.empty()) {
    settings.stingers = loaded->stingers;
    // Brings the list to exactly eight slots: missing ones are filled with default entries and
    // extra ones are cut off.
    settings.stingers.resize(8);
  }
  save_settings();
  rebuild(loaded->video, std::move(loaded->inputs));
  return Task{};
}

// Swaps the engine for a new one and drops everything that refers to the old one. The order is
// fixed: the remote goes first, then the engine, then the new engine gets its inputs and stingers,
// and the remote starts again only once they are in place.
void Zezuvu::rebuild(engine::VideoSettings video, std::vector<engine::InputConfig> configs) {
  auto options = engine_options;
  remote.reset();  // its hooks point into the old engine
  engine.reset();  // the old mixer stops before the new one starts
  engine = std::make_unique<engine::Engine>(video, options);
  for (auto& c : configs) engine->add_input(std::move(c));
  for (size_t i = 0; i < 8 && i < settings.stingers.size(); ++i) engine->set_stinger(i, settings.stingers[i]);
  bool multiview = false;
  for (auto& [id, w] : out_windows) multiview = multiview || w.kind == OutWindow::MultiView;
  engine->shared()->multiview_wanted = multiview;
  thumbnails.clear();
  thumbnail_frames.clear();
  // A value the new engine's frame counter will not have, so the refresh below takes its pictures
  // even if the counter happens to match the old one.
  monitor_generation = std::numeric_limits<uint64_t>::max();
  // These ids were given out by the old engine and would mean nothing, or another output, in the
  // new one.
  recording.reset();
  stream_outputs.clear();
  dirazudezar_outputs.clear();
  extras.clear();
  restart_remote();
  refresh();
}

// ---- outputs ----------------------------------------------------------------------------

void Zezuvu::stop_outputs(std::vector<uint64_t> ids) {
  std::vector<std::shared_ptr<engine::OutputHandle>> taken;
  {
    auto sh = engine->shared();
    std::lock_guard lock(sh->outputs.mutex);
    auto& list = sh->outputs.data;
    for (auto it = list.begin(); it != list.end();) {
      if (std::find(ids.begin(), ids.end(), it->id) == ids.end()) {
        ++it;
        continue;
      }
      // The handle is copied for the stopping list before it is moved into `taken`. refresh()
      // reads status through the first copy while the background job stops the output through the
      // second.
      stopping.push_back(Stopping{it->id, it->feed, it->output});
      taken.push_back(std::move(it->output));
      it = list.erase(it);
    }
  }
  if (taken.empty()) return;
  // A stop may wait on its pipeline; the interface thread and the mixer
  // (which needs the list's lock every tick) never wait for it.
  std::erase_if(stop_jobs_,
                [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // A future from std::async waits in its destructor until the job is done, so it is stored rather
  // than dropped here, and the sweep above removes finished ones only. The job owns its handles,
  // which keeps them alive until stop() has returned.
  stop_jobs_.push_back(std::async(std::launch::async, [taken = std::move(taken)] {
    tavlin::name_this_thread("output-stop");
    for (const auto& out : taken) out->stop();
  }));
}

// Blocks until every background stop has returned, so call it only where waiting is acceptable.
void Zezuvu::finish_stops() {
  for (auto& f : stop_jobs_) f.wait();
  stop_jobs_.clear();
}

Task Zezuvu::toggle_record() {
  if (recording) {
    // Cleared at once, so the button shows the recording as off while the file is still being
    // finished. The id moves to `saving`, and watch_saving reports the end.
    const auto id = *std::exchange(recording, std::nullopt);
    stop_outputs({id});
    saving.push_back(id);
    return Task{};
  }
  const char* ext = settings.container == tavlin_media::output::Container::Mkv ? "mkv" : "mp4";
  auto path = claim_file(settings.record_folder, fmt::format("tavlin-{}.{}", time_stamp(wall_clock()), ext));
  if (!path) {
    fail(path.error());
    return Task{};
  }
  auto id = engine->start_output_with(tavlin_media::output::target::Record{*path, settings.container},
                                      output_settings(record_bitrate(settings.bitrate_kbps)),
                                      engine::OutputFeed::program());
  if (!id) {
    std::error_code ec;
    fs::remove(*path, ec);  // the empty file claimed for it
    fail(id.error());
    return Task{};
  }
  recording = *id;
  notify(tavlin_i18n::tf("studio.record.started", {{"path", path_text(*path)}}));
  return Task{};
}

Task Zezuvu::toggle_dirazudezar() {
  if (!dirazudezar_outputs.empty()) {
    auto ids = std::exchange(dirazudezar_outputs, {});
    // The ids are copied to the saving list before the vector is moved into stop_outputs.
    saving.insert(saving.end(), ids.begin(), ids.end());
    stop_outputs(std::move(ids));
    return Task{};
  }
  std::vector<std::pair<InputId, std::string>> chosen;
  // The choice is taken from the last refreshed inputs and copied, so starting outputs does not
  // depend on that list staying the same.
  for (auto& i : inputs)
    if (i.config.dirazudezar) chosen.emplace_back(i.id, i.config.name);
  if (chosen.empty()) {
    notify(tavlin_i18n::t("studio.dirazudezar.none"));
    return Task{};
  }
  // One stamp for all files of this press, which shows that they belong together. Inputs whose
  // names come out alike still get separate files, because claim_file adds a number.
  const std::string stamp = time_stamp(wall_clock());
  for (auto& [id, name] : chosen) {
    auto path =
        claim_file(settings.dirazudezar_folder, fmt::format("tavlin-{}-{}.mp4", stamp, safe_name(name)));
    if (!path) {
      fail(path.error());
      // A failure skips this input only; the others still record.
      continue;
    }
    auto out = engine->start_output_with(
        tavlin_media::output::target::Record{*path, tavlin_media::output::Container::Mp4},
        output_settings(record_bitrate(settings.bitrate_kbps)), engine::OutputFeed::of_input(id));
    if (!out) {
      std::error_code ec;
      fs::remove(*path, ec);
      fail(out.error());
      continue;
    }
    dirazudezar_outputs.push_back(*out);
  }
  return Task{};
}

Task Zezuvu::toggle_stream() {
  if (!stream_outputs.empty()) {
    stop_outputs(std::exchange(stream_outputs, {}));
    return Task{};
  }
  std::vector<std::pair<size_t, settings::Destination>> enabled;
  // Keeps the position in the full list along with the destination, so a message names the number
  // the user sees: index 2 is destination 3, even when the first two are off.
  for (size_t i = 0; i < settings.destinations.size(); ++i)
    if (settings.destinations[i].enabled) enabled.emplace_back(i, settings.destinations[i]);
  if (enabled.empty()) {
    dialog = Dialog{dialog::Stream{}};
    notify(tavlin_i18n::t("studio.stream.none_enabled"));
    return Task{};
  }
  // Every destination that fails is named in the one notice of this press.
  std::vector<std::string> failures;
  for (auto& [index, d] : enabled) {
    auto s = output_settings(settings.bitrate_kbps);
    s.delay_secs = settings.stream_delay_secs;
    // Spaces around a pasted address or key are trimmed for the output alone; the settings keep
    // the text as typed.
    auto out = engine->start_output_with(
        tavlin_media::output::target::Stream{std::string(tavlin::utf8::trim(d.url)),
                                             std::string(tavlin::utf8::trim(d.key))},
        s, engine::OutputFeed::program());
    if (!out) {
      failures.push_back(fmt::format(
          "{} ({}): {}", tavlin_i18n::tf("studio.stream.destination", {{"n", std::to_string(index + 1)}}),
          settings::to_string(d.platform), tavlin_media::output::friendly_error(error_text(out.error()))));
      continue;
    }
    stream_outputs.push_back(*out);
  }
  if (!failures.empty()) {
    std::string all;
    for (const auto& f : failures) all += (all.empty() ? "" : "; ") + f;
    notify(tavlin_i18n::tf("studio.output.failed", {{"error", all}}));
  }
  // One started destination is enough to count as streaming and close the dialog. If all failed,
  // it stays open for corrections.
  if (!stream_outputs.empty()) {
    flush_settings();  // the destinations dialog closes: typed fields are written now
    dialog.reset();
  }
  return Task{};
}

Task Zezuvu::toggle_extra(Extra extra) {
  if (auto it = extras.find(extra); it != extras.end()) {
    // The id is copied before the erase, which would leave the iterator invalid.
    auto id = it->second;
    extras.erase(it);
    stop_outputs({id});
    return Task{};
  }
  tavlin_media::output::OutputTarget target;
  switch (extra) {
    case Extra::LiveLan: {
      auto dir = tavlin::files::private_dir("tavlin-livelan");
      if (!dir) {
        fail(dir.error());
        return Task{};
      }
      // Empties the folder without following links: remove_all removes a
      // link itself, never what it points to.
      std::error_code ec;
      for (auto& entry : fs::directory_iterator(*dir, ec)) fs::remove_all(entry.path(), ec);
      target = tavlin_media::output::target::Hls{*dir};
      break;
    }
    case Extra::VirtualCamera:
      target = tavlin_media::output::target::VirtualCamera{settings.virtual_camera};
      break;
    case Extra::Ndi:
      target = tavlin_media::output::target::Ndi{settings.ndi_name};
      break;
  }
  auto out =
      engine->start_output_with(std::move(target), output_settings(extra_bitrate(settings.bitrate_kbps)),
                                engine::OutputFeed::program());
  if (!out) {
    fail(out.error());
    return Task{};
  }
  extras[extra] = *out;
  return Task{};
}

void Zezuvu::destination_changed(const msg::DestinationChanged& m) {
  // Ignores a position past the end, which the list may no longer have when the message arrives.
  if (m.index >= settings.destinations.size()) return;
  auto& d = settings.destinations[m.index];
  std::visit(tavlin::overloaded{
                 [&](const destination_field::Enabled& f) { d.enabled = f.value; },
                 [&](const destination_field::Platform& f) {
                   // Choosing a platform also replaces the address with that platform's preset, so
                   // one typed earlier is lost; the key stays.
                   d.url = settings::Destination::make(f.value).url;
                   d.platform = f.value;
                 },
                 [&](const destination_field::Url& f) { d.url = f.value; },
                 [&](const destination_field::Key& f) { d.key = f.value; },
             },
             m.field);
  // Typing must not wait on the disk: a typed field is written within a
  // second (on the tick), at once when the dialog closes or on quit.
  const bool typed = std::holds_alternative<destination_field::Url>(m.field) ||
                     std::holds_alternative<destination_field::Key>(m.field);
  if (!typed) {
    // The save writes all settings, typed fields included, so a pending delayed save is no longer
    // needed.
    save_due.reset();
    save_settings();
  } else if (!save_due) {
    // The time is set by the first keystroke and not pushed back by later ones, so long typing is
    // still saved about once a second instead of only after a pause.
    save_due = Steady::now() + std::chrono::seconds(1);
  }
}

}  // namespace tavlin_1
