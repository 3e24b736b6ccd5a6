#pragma once
// Call's window state: one App owning the engine, the Message every control
// of the window sends, and update(), which turns each message into engine
// calls, dialog changes, toasts and the desktop tasks of the window kit.
// Qt-free: pictures stay Frames, so every message is tested without a
// window.
//
// Threads: the interface thread only. The engine locks its own parts; the
// App never holds an engine lock across a call.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_call/settings/config.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_ui/language_menu.hpp"
#include "tavlin_ui/task.hpp"

namespace call::app {

using engine::CallEngine;
using engine::ChatLine;
using engine::Clock;
using engine::Instant;
using engine::MicState;
using engine::ServerStatus;
using engine::SlotInfo;
using settings::CallConfig;
using settings::SLOTS;
using tavlin_media::FramePtr;

inline constexpr std::string_view APP_ID = "tavlin-call";
// How long a toast stays at least.
inline constexpr std::chrono::seconds TOAST_TIME{4};
// A talk button held longer than this talks only while held.
inline constexpr std::chrono::milliseconds TALK_HOLD{400};
// The refresh timer.
inline constexpr int TICK_MS = 66;

namespace dialog {
struct Qr {
  uint8_t slot = 0;
  std::string link;
  FramePtr picture;  // made when the dialog opens
};
// Every control edits the working copy; the port fields keep their text as
// typed and are read on Save.
struct Settings {
  CallConfig working;
  std::string port_text;
  std::string srt_port_text;
};
struct Rename {
  uint8_t slot = 0;
  std::string text;
};
struct Chat {
  uint8_t slot = 0;
  std::string input;
};
}  // namespace dialog
using Dialog = std::variant<dialog::Qr, dialog::Settings, dialog::Rename, dialog::Chat>;

namespace choice {
struct TestPattern {};
struct Screen {};
struct Camera {
  std::string device;
};
struct Color {};
}  // namespace choice
using ReturnChoice = std::variant<choice::TestPattern, choice::Screen, choice::Camera, choice::Color>;

namespace field {
struct Mode {
  settings::ServerMode mode;
};
struct Port {
  std::string text;
};
struct RelayUrl {
  std::string text;
};
struct TurnUrl {
  std::string text;
};
struct TurnUser {
  std::string text;
};
struct TurnPass {
  std::string text;
};
struct SrtEnabled {
  bool on;
};
struct SrtFirstPort {
  std::string text;
};
struct FullHd {
  bool on;
};
}  // namespace field
using SettingsField = std::variant<field::Mode, field::Port, field::RelayUrl, field::TurnUrl, field::TurnUser,
                                   field::TurnPass, field::SrtEnabled, field::SrtFirstPort, field::FullHd>;

// Pick-list entries: what the list shows and what choosing it means.
struct FeedOption {
  std::string label;
  settings::ReturnFeed feed;
  friend bool operator==(const FeedOption&, const FeedOption&) = default;
};
struct QualityOption {
  std::string label;
  settings::Quality quality;
  friend bool operator==(const QualityOption&, const QualityOption&) = default;
};

namespace msg {
struct Tick {};
struct Language {
  tavlin_ui::LanguageMessage message;
};
struct ToggleServer {};
struct Copy {
  std::string text;
};
struct ShowQr {
  uint8_t slot;
};
struct NewLink {
  uint8_t slot;
};
struct HangUp {
  uint8_t slot;
};
struct ToggleMute {
  uint8_t slot;
};
struct Volume {
  uint8_t slot;
  float gain;
};
struct SaveVolumes {};
struct ReturnPreset {
  ReturnChoice choice;
};
struct ReturnUrl {
  std::string text;
};
struct UseReturnUrl {};
// None: the list's first entry, no microphone.
struct Microphone {
  std::optional<std::string> device;
};
struct ToggleMicMute {};
struct OpenSettings {};
struct Setting {
  SettingsField field;
};
struct PickRecordFolder {};
struct RecordFolderPicked {
  std::optional<std::filesystem::path> path;
};
struct SaveSettings {};
struct CloseDialog {};
struct Accept {
  uint8_t slot;
};
struct Reject {
  uint8_t slot;
};
struct Reconnect {
  uint8_t slot;
};
struct TalkPress {
  uint8_t slot;
};
struct TalkRelease {
  uint8_t slot;
};
struct SetFeed {
  uint8_t slot;
  FeedOption option;
};
struct ToggleHearsShow {
  uint8_t slot;
};
struct SetQuality {
  uint8_t slot;
  QualityOption option;
};
struct MuteGuestMic {
  uint8_t slot;
};
struct ToggleRecord {
  uint8_t slot;
};
struct RecordAll {};
struct WaitingRoom {
  bool on;
};
struct OpenRename {
  uint8_t slot;
};
struct RenameInput {
  std::string text;
};
struct RenameSave {};
struct OpenChat {
  uint8_t slot;
};
struct ChatInput {
  std::string text;
};
struct SendChat {};
}  // namespace msg

using Message =
    std::variant<msg::Tick, msg::Language, msg::ToggleServer, msg::Copy, msg::ShowQr, msg::NewLink,
                 msg::HangUp, msg::ToggleMute, msg::Volume, msg::SaveVolumes, msg::ReturnPreset,
                 msg::ReturnUrl, msg::UseReturnUrl, msg::Microphone, msg::ToggleMicMute, msg::OpenSettings,
                 msg::Setting, msg::PickRecordFolder, msg::RecordFolderPicked, msg::SaveSettings,
                 msg::CloseDialog, msg::Accept, msg::Reject, msg::Reconnect, msg::TalkPress, msg::TalkRelease,
                 msg::SetFeed, msg::ToggleHearsShow, msg::SetQuality, msg::MuteGuestMic, msg::ToggleRecord,
                 msg::RecordAll, msg::WaitingRoom, msg::OpenRename, msg::RenameInput, msg::RenameSave,
                 msg::OpenChat, msg::ChatInput, msg::SendChat>;
using Task = tavlin_ui::Task<Message>;

struct Toast {
  std::string text;
  Instant shown;
};

// A talk button pressed that switched talkback on.
struct TalkHold {
  uint8_t slot = 0;
  Instant pressed;
};

// A port field's text as a port: white space trimmed, a decimal number
// that fits 16 bits, limited to 1024..65000; nothing for other text.
std::optional<uint16_t> read_port(std::string_view text);

class App {
 public:
  struct Options {
    // The monotonic clock of toasts and talk presses.
    std::function<Instant()> now;
    // Device names of a class ("Video/Source", "Audio/Source").
    std::function<std::vector<std::string>(std::string_view)> list_devices;
  };

  // Takes the engine as it is (networking is the caller's), lists the
  // devices and refreshes once.
  App(std::unique_ptr<CallEngine> engine, Options options);
  // The program's start: language, settings, engine, networking, devices.
  static std::unique_ptr<App> boot();

  Task update(Message message);
  // Pulls the engine's state: slots, status, thumbnails, notices, ended
  // recordings, the open chat.
  void refresh();
  void notify(std::string text);
  // "Tavlin (Call)" in the current language.
  static std::string title();
  Instant now() const { return options_.now(); }

  std::unique_ptr<CallEngine> engine;
  tavlin_ui::LanguageMenu language{std::string(APP_ID)};
  std::vector<SlotInfo> slots;
  ServerStatus status;
  bool network_running = false;
  std::array<FramePtr, SLOTS> thumbnails;
  FramePtr return_picture;
  uint64_t thumbnail_generation = std::numeric_limits<uint64_t>::max();
  std::vector<std::string> cameras;
  std::vector<std::string> microphones;
  std::string return_address;
  std::vector<ChatLine> chat_lines;
  std::optional<Toast> toast;
  std::optional<Dialog> dialog;
  std::optional<TalkHold> talk_press;

  // What the views read besides the snapshots, copied once per message so
  // drawing takes no engine lock: the live settings, the invite address,
  // the host microphone and the return source's error.
  CallConfig config;
  std::string invite_base;
  MicState mic;
  std::optional<std::string> return_error;

 private:
  void list_devices();
  void read_engine();
  void open_settings();
  void save_settings();
  void edit_setting(const SettingsField& field);
  void show_qr(uint8_t slot);
  void talk_press_(uint8_t slot);
  void talk_release(uint8_t slot);
  Options options_;
};

}  // namespace call::app
