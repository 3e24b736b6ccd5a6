#pragma once
// Zezuvu's application state, its messages and the update that the window
// runner calls with each of them. Qt-free: update() runs in tests without a
// window, and its tasks are plain data the runner carries out.
//
// Threads: everything here runs on the interface thread; the engine's own
// threads are reached only through Engine calls.
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_media/output_pipeline.hpp"
#include "tavlin_media/source_kind.hpp"
#include "tavlin_media/title_card.hpp"
#include "tavlin_studio/engine/actions/actions.hpp"
#include "tavlin_studio/engine/engine.hpp"
#include "tavlin_studio/settings/settings.hpp"
#include "tavlin_ui/language_menu.hpp"
#include "tavlin_ui/task.hpp"

namespace tavlin_1 {

namespace remote {
class RemoteCtx;
}
namespace midi {
class Inbox;
}

namespace fs = std::filesystem;
using engine::InputId;
using tavlin_ui::WindowId;
using Steady = std::chrono::steady_clock;

enum class OutWindow : uint8_t { Program, MultiView };
enum class Extra : uint8_t { LiveLan, VirtualCamera, Ndi };
enum class SidePanel : uint8_t { Mixer, Buses, Scopes, Alerts };
enum class AddKind : uint8_t { Camera, Microphone, Stream, Color, Title, DataTitle, TemplateLive, Browser };
enum class EditTab : uint8_t { General, Picture, Sound, Layers, Triggers };
enum class SettingsTab : uint8_t { Video, Outputs, Stingers, Remote, Shortcuts };

// One field of a stream destination as the destinations dialog edits it.
namespace destination_field {
struct Enabled {
  bool value = false;
};
struct Platform {
  settings::Platform value = settings::Platform::YouTube;
};
struct Url {
  std::string value;
};
struct Key {
  std::string value;
};
}  // namespace destination_field
using DestinationField = std::variant<destination_field::Enabled, destination_field::Platform,
                                      destination_field::Url, destination_field::Key>;

// Fields of the add dialog's title draft and of a Title input.
namespace title_field {
struct Headline {
  std::string value;
};
struct Subline {
  std::string value;
};
struct Layout {
  tavlin_media::title::TitleLayout value = tavlin_media::title::TitleLayout::LowerThird;
};
struct Accent {
  std::array<uint8_t, 3> rgb{0, 0, 0};
};
}  // namespace title_field
using TitleField =
    std::variant<title_field::Headline, title_field::Subline, title_field::Layout, title_field::Accent>;

// Fields of the input editor's draft.
namespace edit_field {
struct Name {
  std::string value;
};
struct Title {
  TitleField field;
};
struct Looping {
  bool value = false;
};
struct Position {
  engine::OverlayPosition value = engine::OverlayPosition::Full;
};
struct Url {
  std::string value;
};
struct TemplateValue {
  std::string field, value;
};
// The microphone used as the camera's sound; nothing for no sound.
struct CameraAudio {
  std::optional<std::string> value;
};
struct ImageSecs {
  uint32_t value = 5;
};
struct Transparent {
  bool value = false;
};
struct DirazUdezar {
  bool value = false;
};
struct Effects {
  engine::effects::Effects value;
};
struct AudioFx {
  engine::audio::AudioFx value;
};
struct Buses {
  uint8_t value = 1;
};
struct LayerAdd {};
struct LayerRemove {
  size_t index = 0;
};
struct Layer {
  size_t index = 0;
  engine::LayerConfig value;
};
struct SubMixToggle {
  std::string name;
};
struct TriggerDraft {
  engine::actions::TriggerWhen when = engine::actions::TriggerWhen::Live;
  engine::actions::Action action;
};
struct TriggerAdd {};
struct TriggerRemove {
  engine::actions::TriggerWhen when = engine::actions::TriggerWhen::Live;
  size_t index = 0;
};
}  // namespace edit_field
using EditField =
    std::variant<edit_field::Name, edit_field::Title, edit_field::Looping, edit_field::Position,
                 edit_field::Url, edit_field::TemplateValue, edit_field::CameraAudio, edit_field::ImageSecs,
                 edit_field::Transparent, edit_field::DirazUdezar, edit_field::Effects, edit_field::AudioFx,
                 edit_field::Buses, edit_field::LayerAdd, edit_field::LayerRemove, edit_field::Layer,
                 edit_field::SubMixToggle, edit_field::TriggerDraft, edit_field::TriggerAdd,
                 edit_field::TriggerRemove>;

// Fields of the settings dialog's draft.
namespace settings_field {
struct Video {
  engine::VideoSettings value;
};
struct Bitrate {
  uint32_t value = 0;
};
struct Encoder {
  tavlin_media::output::Encoder value = tavlin_media::output::Encoder::Cpu;
};
struct Delay {
  uint32_t value = 0;
};
struct VirtualCamera {
  std::string value;
};
struct NdiName {
  std::string value;
};
struct RemoteEnabled {
  bool value = true;
};
struct RemotePort {
  std::string text;
};
struct RemotePassword {
  std::string value;
};
struct StingerCut {
  size_t slot = 0;
  float value = 0.5f;
};
struct StingerClear {
  size_t slot = 0;
};
}  // namespace settings_field
using SettingsField =
    std::variant<settings_field::Video, settings_field::Bitrate, settings_field::Encoder,
                 settings_field::Delay, settings_field::VirtualCamera, settings_field::NdiName,
                 settings_field::RemoteEnabled, settings_field::RemotePort, settings_field::RemotePassword,
                 settings_field::StingerCut, settings_field::StingerClear>;

// A key press as the window runner hands it over (no Qt types here).
struct KeyEvent {
  std::string named;
  std::string character;
  bool ctrl = false, alt = false, shift = false, super = false;
  bool repeat = false;
  std::string text;
};

// ---- messages -----------------------------------------------------------------------

namespace msg {
// Every message carries the name its log lines use.
#define TAVLIN_UNIT(Name)                               \
  struct Name {                                         \
    static constexpr std::string_view log_name = #Name; \
  }
TAVLIN_UNIT(Tick);
struct Language {
  static constexpr std::string_view log_name = "Language";
  tavlin_ui::LanguageMessage message;
};
struct Key {
  static constexpr std::string_view log_name = "Key";
  KeyEvent event;
};
struct WindowClosed {
  static constexpr std::string_view log_name = "WindowClosed";
  WindowId id;
};
struct CloseRequested {
  static constexpr std::string_view log_name = "CloseRequested";
  WindowId id;
};
struct WindowOpened {
  static constexpr std::string_view log_name = "WindowOpened";
  WindowId id;
};
struct Preview {
  static constexpr std::string_view log_name = "Preview";
  InputId id = 0;
};
struct QuickPlay {
  static constexpr std::string_view log_name = "QuickPlay";
  InputId id = 0;
};
TAVLIN_UNIT(Cut);
TAVLIN_UNIT(Auto);
struct SetTransition {
  static constexpr std::string_view log_name = "SetTransition";
  engine::TransitionKind kind = engine::TransitionKind::Fade;
};
struct SetTransitionMs {
  static constexpr std::string_view log_name = "SetTransitionMs";
  uint32_t ms = 0;
};
struct TBar {
  static constexpr std::string_view log_name = "TBar";
  float value = 0.0f;
};
TAVLIN_UNIT(TBarReleased);
struct Overlay {
  static constexpr std::string_view log_name = "Overlay";
  size_t slot = 0;
  InputId id = 0;
};
struct OverlayOff {
  static constexpr std::string_view log_name = "OverlayOff";
  size_t slot = 0;
};
TAVLIN_UNIT(Ftb);
struct Stinger {
  static constexpr std::string_view log_name = "Stinger";
  size_t slot = 0;
};
TAVLIN_UNIT(OpenAddInput);
struct AddKindChosen {
  static constexpr std::string_view log_name = "AddKindChosen";
  AddKind kind = AddKind::Camera;
};
struct AddDevice {
  static constexpr std::string_view log_name = "AddDevice";
  std::string name;
};
struct AddUrlChanged {
  static constexpr std::string_view log_name = "AddUrlChanged";
  std::string text;
};
struct AddTransparent {
  static constexpr std::string_view log_name = "AddTransparent";
  bool value = false;
};
TAVLIN_UNIT(AddStream);
TAVLIN_UNIT(AddDataTitle);
TAVLIN_UNIT(AddTemplateLive);
TAVLIN_UNIT(AddBrowser);
TAVLIN_UNIT(PickTemplate);
struct TemplatePicked {
  static constexpr std::string_view log_name = "TemplatePicked";
  std::optional<fs::path> path;
};
struct AddColor {
  static constexpr std::string_view log_name = "AddColor";
  std::array<uint8_t, 4> rgba{0, 0, 0, 255};
};
TAVLIN_UNIT(AddTestPattern);
TAVLIN_UNIT(AddScreen);
TAVLIN_UNIT(AddSystemAudio);
TAVLIN_UNIT(AddMix);
TAVLIN_UNIT(PickFile);
TAVLIN_UNIT(PickImage);
TAVLIN_UNIT(PickPlaylist);
struct PlaylistPicked {
  static constexpr std::string_view log_name = "PlaylistPicked";
  std::vector<fs::path> paths;
};
TAVLIN_UNIT(PickPresentation);
struct PresentationPicked {
  static constexpr std::string_view log_name = "PresentationPicked";
  std::optional<fs::path> path;
};
struct FilePicked {
  static constexpr std::string_view log_name = "FilePicked";
  std::optional<fs::path> path;
  bool image = false;
};
struct AddTitleChanged {
  static constexpr std::string_view log_name = "AddTitleChanged";
  TitleField field;
};
TAVLIN_UNIT(AddTitle);
struct Remove {
  static constexpr std::string_view log_name = "Remove";
  InputId id = 0;
};
struct MoveInput {
  static constexpr std::string_view log_name = "MoveInput";
  InputId id = 0;
  int32_t step = 0;
};
struct Edit {
  static constexpr std::string_view log_name = "Edit";
  InputId id = 0;
};
struct EditTabChosen {
  static constexpr std::string_view log_name = "EditTabChosen";
  EditTab tab = EditTab::General;
};
struct EditChanged {
  static constexpr std::string_view log_name = "EditChanged";
  EditField field;
};
TAVLIN_UNIT(EditSave);
TAVLIN_UNIT(PickLut);
struct LutPicked {
  static constexpr std::string_view log_name = "LutPicked";
  std::optional<fs::path> path;
};
struct Play {
  static constexpr std::string_view log_name = "Play";
  InputId id = 0;
};
struct Pause {
  static constexpr std::string_view log_name = "Pause";
  InputId id = 0;
};
struct Restart {
  static constexpr std::string_view log_name = "Restart";
  InputId id = 0;
};
struct Seek {
  static constexpr std::string_view log_name = "Seek";
  InputId id = 0;
  float fraction = 0.0f;
};
struct Step {
  static constexpr std::string_view log_name = "Step";
  InputId id = 0;
  int32_t step = 0;
};
struct SubMixSelect {
  static constexpr std::string_view log_name = "SubMixSelect";
  InputId id = 0;
  uint64_t index = 0;
};
struct Volume {
  static constexpr std::string_view log_name = "Volume";
  InputId id = 0;
  float value = 1.0f;
};
struct Mute {
  static constexpr std::string_view log_name = "Mute";
  InputId id = 0;
};
struct AudioFollow {
  static constexpr std::string_view log_name = "AudioFollow";
  InputId id = 0;
};
struct Bus {
  static constexpr std::string_view log_name = "Bus";
  InputId id = 0;
  size_t bus = 0;
};
struct Solo {
  static constexpr std::string_view log_name = "Solo";
  InputId id = 0;
};
struct MasterVolume {
  static constexpr std::string_view log_name = "MasterVolume";
  float value = 1.0f;
};
TAVLIN_UNIT(MasterMute);
struct BusVolume {
  static constexpr std::string_view log_name = "BusVolume";
  size_t bus = 0;
  float value = 1.0f;
};
struct BusMute {
  static constexpr std::string_view log_name = "BusMute";
  size_t bus = 0;
};
struct Headphones {
  static constexpr std::string_view log_name = "Headphones";
  bool on = false;
};
struct HeadphonesSource {
  static constexpr std::string_view log_name = "HeadphonesSource";
  engine::MonitorSource source;
};
struct HeadphonesVolume {
  static constexpr std::string_view log_name = "HeadphonesVolume";
  float value = 0.8f;
};
TAVLIN_UNIT(ToggleRecord);
TAVLIN_UNIT(ToggleDirazUdezar);
TAVLIN_UNIT(PickRecordFolder);
struct SetContainer {
  static constexpr std::string_view log_name = "SetContainer";
  tavlin_media::output::Container container = tavlin_media::output::Container::Mp4;
};
struct RecordFolderPicked {
  static constexpr std::string_view log_name = "RecordFolderPicked";
  std::optional<fs::path> path;
};
TAVLIN_UNIT(OpenStream);
struct DestinationChanged {
  static constexpr std::string_view log_name = "DestinationChanged";
  size_t index = 0;
  DestinationField field;
};
TAVLIN_UNIT(ToggleStream);
struct ToggleExtra {
  static constexpr std::string_view log_name = "ToggleExtra";
  Extra extra = Extra::LiveLan;
};
struct OpenWindow {
  static constexpr std::string_view log_name = "OpenWindow";
  OutWindow kind = OutWindow::Program;
};
struct ToggleFullscreen {
  static constexpr std::string_view log_name = "ToggleFullscreen";
  WindowId id;
};
struct CopyText {
  static constexpr std::string_view log_name = "CopyText";
  std::string text;
};
TAVLIN_UNIT(OpenSettings);
struct SettingsTabChosen {
  static constexpr std::string_view log_name = "SettingsTabChosen";
  SettingsTab tab = SettingsTab::Video;
};
struct SettingsChanged {
  static constexpr std::string_view log_name = "SettingsChanged";
  SettingsField field;
};
struct PickStinger {
  static constexpr std::string_view log_name = "PickStinger";
  size_t slot = 0;
};
struct StingerPicked {
  static constexpr std::string_view log_name = "StingerPicked";
  size_t slot = 0;
  std::optional<fs::path> path;
};
struct LearnShortcut {
  static constexpr std::string_view log_name = "LearnShortcut";
  engine::actions::Action action;
};
struct ClearShortcuts {
  static constexpr std::string_view log_name = "ClearShortcuts";
  engine::actions::Action action;
};
TAVLIN_UNIT(SettingsApply);
TAVLIN_UNIT(SaveProject);
TAVLIN_UNIT(OpenProject);
struct ProjectPicked {
  static constexpr std::string_view log_name = "ProjectPicked";
  std::optional<fs::path> path;
  bool save = false;
};
TAVLIN_UNIT(CloseDialog);
TAVLIN_UNIT(QuitConfirmed);
TAVLIN_UNIT(DismissError);
struct SidePanel {
  static constexpr std::string_view log_name = "SidePanel";
  tavlin_1::SidePanel panel = tavlin_1::SidePanel::Mixer;
};
TAVLIN_UNIT(ClearDrawing);
#undef TAVLIN_UNIT
}  // namespace msg

using Message = std::variant<
    msg::Tick, msg::Language, msg::Key, msg::WindowClosed, msg::CloseRequested, msg::WindowOpened,
    msg::Preview, msg::QuickPlay, msg::Cut, msg::Auto, msg::SetTransition, msg::SetTransitionMs, msg::TBar,
    msg::TBarReleased, msg::Overlay, msg::OverlayOff, msg::Ftb, msg::Stinger, msg::OpenAddInput,
    msg::AddKindChosen, msg::AddDevice, msg::AddUrlChanged, msg::AddTransparent, msg::AddStream,
    msg::AddDataTitle, msg::AddTemplateLive, msg::AddBrowser, msg::PickTemplate, msg::TemplatePicked,
    msg::AddColor, msg::AddTestPattern, msg::AddScreen, msg::AddSystemAudio, msg::AddMix, msg::PickFile,
    msg::PickImage, msg::PickPlaylist, msg::PlaylistPicked, msg::PickPresentation, msg::PresentationPicked,
    msg::FilePicked, msg::AddTitleChanged, msg::AddTitle, msg::Remove, msg::MoveInput, msg::Edit,
    msg::EditTabChosen, msg::EditChanged, msg::EditSave, msg::PickLut, msg::LutPicked, msg::Play, msg::Pause,
    msg::Restart, msg::Seek, msg::Step, msg::SubMixSelect, msg::Volume, msg::Mute, msg::AudioFollow, msg::Bus,
    msg::Solo, msg::MasterVolume, msg::MasterMute, msg::BusVolume, msg::BusMute, msg::Headphones,
    msg::HeadphonesSource, msg::HeadphonesVolume, msg::ToggleRecord, msg::ToggleDirazUdezar,
    msg::PickRecordFolder, msg::SetContainer, msg::RecordFolderPicked, msg::OpenStream,
    msg::DestinationChanged, msg::ToggleStream, msg::ToggleExtra, msg::OpenWindow, msg::ToggleFullscreen,
    msg::CopyText, msg::OpenSettings, msg::SettingsTabChosen, msg::SettingsChanged, msg::PickStinger,
    msg::StingerPicked, msg::LearnShortcut, msg::ClearShortcuts, msg::SettingsApply, msg::SaveProject,
    msg::OpenProject, msg::ProjectPicked, msg::CloseDialog, msg::QuitConfirmed, msg::DismissError,
    msg::SidePanel, msg::ClearDrawing>;

using Task = tavlin_ui::Task<Message>;

// The variant's name ("ToggleRecord"), for logs.
std::string_view message_name(const Message& message);
// The debug text of a message for the slow-step warning: the name and its
// payload, or the name alone for every message whose text can carry a key,
// a password or an address.
std::string message_debug_text(const Message& message);

// ---- dialogs and windows ---------------------------------------------------------------

namespace dialog {
struct Add {
  std::vector<std::string> devices;
  std::string url;
  tavlin_media::title::TitleSpec title;
  bool transparent = false;
  std::optional<AddKind> kind;
};
struct Edit {
  InputId id = 0;
  std::unique_ptr<engine::InputConfig> draft;
  // The input as it was when the editor opened: fields the editor left
  // alone take the input's current values on save.
  std::unique_ptr<engine::InputConfig> original;
  EditTab tab = EditTab::General;
  std::optional<std::pair<engine::actions::TriggerWhen, engine::actions::Action>> trigger;
  // Read once when the editor opens, so drawing the dialog touches no file
  // and no device monitor: the data fields of a Template input's file
  // (empty when it does not load) and, for a Camera input, the names of the
  // sound sources it may use.
  std::vector<std::string> template_fields;
  std::vector<std::string> sound_devices;
};
struct Stream {};
struct Settings {
  std::unique_ptr<settings::AppSettings> draft;
  SettingsTab tab = SettingsTab::Video;
};
struct Quit {};
}  // namespace dialog
using Dialog = std::variant<dialog::Add, dialog::Edit, dialog::Stream, dialog::Settings, dialog::Quit>;

// A picture the state owns (its own copy of the bytes), shared with the
// views that turn it into a Qt image.
using Image = std::shared_ptr<const tavlin_media::Frame>;

// One tile of an output window's picture and where it sits, as fractions
// of the picture (left, top, width, height).
struct Tile {
  Image image;
  std::array<float, 4> rect{0, 0, 1, 1};
};

// At most this many RGBA bytes per tile (what a texture upload takes).
inline constexpr uint64_t kTileBytes = 2'093'055;
// The smallest n >= 1 for which an n x n cut of w x h fits kTileBytes.
uint32_t tile_count(uint32_t width, uint32_t height);
std::vector<Tile> cut_tiles(const tavlin_media::Frame& picture);

struct OutWin {
  OutWindow kind = OutWindow::Program;
  bool fullscreen = false;
  std::vector<Tile> tiles;
  float aspect = 16.0f / 9.0f;
};

struct Alert {
  std::string text;
  Steady::time_point since;
  std::string_view kind;  // "silence", "clip", "ftb", "late", "output", "remote", "input"
};

// Waveform (360 x 200) and vectorscope (200 x 200) of a picture.
Image waveform(const tavlin_media::Frame& picture);
Image vectorscope(const tavlin_media::Frame& picture);

// ---- the state -----------------------------------------------------------------------

inline constexpr std::string_view kAppId = "tavlin-studio";
inline constexpr tavlin_ui::WindowSettings kMainWindow{1500, 940};
inline constexpr tavlin_ui::WindowSettings kOutputWindow{960, 540};

// What boot may be told from outside: where settings live and how the
// engine starts its inputs and outputs (tests pass fakes).
struct BootOptions {
  std::optional<fs::path> settings_path = settings::settings_path();
  engine::EngineOptions engine;
  bool default_inputs = true;
  std::function<std::time_t()> wall_clock = [] { return std::time(nullptr); };
  // MIDI input and the remote-control server; the program turns them on,
  // tests of the state alone leave them off.
  bool control = false;
};

struct Notice {
  std::string text;
  Steady::time_point at;
};

class Zezuvu {
 public:
  // Boot: settings, engine, default inputs, stingers, main window. The task
  // opens the main window; its id is in main_window at once.
  static std::pair<std::unique_ptr<Zezuvu>, Task> boot(BootOptions options = {});

  Task update(Message message);
  Task update_inner(Message message);

  // Runs an action as the message it stands for; nothing when it names an
  // input that does not exist.
  Task execute(const engine::actions::Action& action);
  // Adds a new input of this kind with the starting record, closing any dialog.
  InputId add(tavlin_media::SourceKind kind);
  // Copies into an open settings draft the live fields other messages change.
  void sync_settings_draft();
  // A MIDI text or key text completing a pending learn into `list`.
  void learn(engine::actions::Bindings& list, std::string text);

  void notify(std::string text);
  void fail(const tavlin::Error& error);
  // Saves the settings where boot found them; a failure is logged and shown.
  void save_settings();

  settings::AppSettings settings;
  std::optional<fs::path> settings_file;
  std::unique_ptr<engine::Engine> engine;
  std::vector<engine::InputInfo> inputs;
  std::vector<engine::OutputInfo> outputs;
  std::optional<Dialog> dialog;
  std::optional<Notice> notice;
  std::optional<std::string> error;
  std::optional<uint64_t> failed_output;
  std::vector<uint64_t> dismissed_outputs;
  // A file chooser asked for and not answered yet: keys are held and no
  // second chooser opens.
  bool chooser_open = false;
  std::optional<uint64_t> recording;
  std::vector<uint64_t> stream_outputs;
  std::vector<uint64_t> dirazudezar_outputs;
  // Recordings told to stop whose files are not finished yet; "Recording
  // saved" shows once they have all stopped.
  std::vector<uint64_t> saving;
  std::map<Extra, uint64_t> extras;
  std::map<WindowId, OutWin> out_windows;
  std::optional<WindowId> main_window;
  std::optional<std::string> last_midi;
  std::optional<engine::actions::Action> learning;
  tavlin_ui::LanguageMenu language_menu{std::string(kAppId)};
  Steady::time_point last_tick = Steady::now();
  uint64_t ticks = 0;
  // UI script steps from TAVLIN_UI_SCRIPT and when the next may run
  // (run_script plays them, one per tick at most).
  std::vector<std::string> script;
  Steady::time_point script_next;
  float tbar = 0.0f;
  SidePanel side_panel = SidePanel::Mixer;
  // Switcher and sound state as last read from the engine.
  struct Status {
    bool headphones = false;
    engine::MonitorSource source;
    float headphone_volume = 0.8f;
    engine::Switcher switcher;
    bool drawing = false;
    std::optional<float> progress;  // of a running timed transition, 0..1
  } status;
  engine::Stats frame_stats;
  uint64_t monitor_generation = std::numeric_limits<uint64_t>::max();
  Image preview_image;
  Image program_image;
  std::map<InputId, Image> thumbnails;
  // The engine picture each thumbnail was made from. Weak: compared by
  // owner, so a freed picture never matches a new one at its address.
  std::map<InputId, std::weak_ptr<const tavlin_media::Frame>> thumbnail_frames;
  std::optional<std::pair<Image, Image>> scopes;
  std::vector<Alert> alerts;
  Steady::time_point last_sound = Steady::now();
  uint64_t late_frames_seen = 0;
  // Bytes the last refresh copied into the pictures above (for measuring).
  uint64_t copied_bytes = 0;
  // The refresh's picture copies, noted first and then run side by side:
  // a block of `to`'s size from `from` at (x, y). Kept to reuse its room.
  struct PictureCopy {
    const tavlin_media::Frame* from = nullptr;
    tavlin_media::Frame* to = nullptr;
    uint32_t x = 0, y = 0;
  };
  std::vector<PictureCopy> picture_copies;

  // A new engine for this format with these inputs (the old one finishes
  // its outputs first); the output records start empty.
  void rebuild(engine::VideoSettings video, std::vector<engine::InputConfig> configs);
  // Pulls what the windows show out of the engine; `now` for tests.
  void refresh(Steady::time_point now = Steady::now());
  std::function<std::time_t()> wall_clock = [] { return std::time(nullptr); };
  // How the engine is made again when a project changes the picture format.
  engine::EngineOptions engine_options;
  // Typed destination fields are written at most once a second: the time
  // the pending write is due.
  std::optional<Steady::time_point> save_due;
  // Writes a pending save now (dialog closed, quitting, state dropped).
  void flush_settings();
  // Outputs told to stop: taken out of the engine's list under its lock and
  // stopped on a worker thread, outside it. Their status is read from here
  // (merged into `outputs` on refresh) until they have stopped.
  struct Stopping {
    uint64_t id = 0;
    engine::OutputFeed feed;
    std::shared_ptr<engine::OutputHandle> output;
  };
  std::vector<Stopping> stopping;
  void stop_outputs(std::vector<uint64_t> ids);
  // Waits until every stop handed to a worker has been made (tests, quit).
  void finish_stops();
  ~Zezuvu();

  // ---- control: keys, MIDI, the remote-control server, the UI script ----
  // One key press that no text field took.
  Task on_key(const KeyEvent& key);
  // Boot's part: MIDI input on midi_messages, then the server.
  void start_control();
  // Stops the running server and starts one as settings.remote asks (only
  // when boot started the control side).
  void restart_remote();
  // Writes the state text the server's /api/state answers.
  void publish_state();
  // The address shown to the user; nothing without a listening server.
  std::optional<std::string> remote_url() const;
  // Runs the next UI script step when it is due.
  Task run_script();
  // The input list as the script's quit line writes it.
  std::string input_summary() const;
  // The actions the server queued and the MIDI texts that arrived, as tasks.
  void take_control(std::vector<Task>& tasks);
  bool control = false;
  std::shared_ptr<remote::RemoteCtx> remote;
  std::shared_ptr<midi::Inbox> midi_messages;

 private:
  Task tick();
  void read_status();
  Task set_headphones(bool on, engine::MonitorSource source, float volume, bool report);
  Task open_window(OutWindow kind);
  Task window_closed(WindowId id);
  Task close_requested(WindowId id);
  Task project_picked(const msg::ProjectPicked& m);
  Task toggle_record();
  Task toggle_dirazudezar();
  Task toggle_stream();
  Task toggle_extra(Extra extra);
  void destination_changed(const msg::DestinationChanged& m);
  engine::OutputSettings output_settings(uint32_t bitrate) const;
  void keep_live_outputs();
  void watch_saving();
  void drop_stopped();
  // One handler per message, each in the file of its area (studio.cpp,
  // drafts.cpp for the editor and settings dialogs, add.cpp for the add
  // dialog); update_inner visits them.
  Task handle(msg::Tick& message);
  Task handle(msg::Language& message);
  Task handle(msg::Key& message);
  Task handle(msg::WindowClosed& message);
  Task handle(msg::CloseRequested& message);
  Task handle(msg::WindowOpened& message);
  Task handle(msg::Preview& message);
  Task handle(msg::QuickPlay& message);
  Task handle(msg::Cut& message);
  Task handle(msg::Auto& message);
  Task handle(msg::SetTransition& message);
  Task handle(msg::SetTransitionMs& message);
  Task handle(msg::TBar& message);
  Task handle(msg::TBarReleased& message);
  Task handle(msg::Overlay& message);
  Task handle(msg::OverlayOff& message);
  Task handle(msg::Ftb& message);
  Task handle(msg::Stinger& message);
  Task handle(msg::OpenAddInput& message);
  Task handle(msg::AddKindChosen& message);
  Task handle(msg::AddDevice& message);
  Task handle(msg::AddUrlChanged& message);
  Task handle(msg::AddTransparent& message);
  Task handle(msg::AddStream& message);
  Task handle(msg::AddDataTitle& message);
  Task handle(msg::AddTemplateLive& message);
  Task handle(msg::AddBrowser& message);
  Task handle(msg::PickTemplate& message);
  Task handle(msg::TemplatePicked& message);
  Task handle(msg::AddColor& message);
  Task handle(msg::AddTestPattern& message);
  Task handle(msg::AddScreen& message);
  Task handle(msg::AddSystemAudio& message);
  Task handle(msg::AddMix& message);
  Task handle(msg::PickFile& message);
  Task handle(msg::PickImage& message);
  Task handle(msg::PickPlaylist& message);
  Task handle(msg::PlaylistPicked& message);
  Task handle(msg::PickPresentation& message);
  Task handle(msg::PresentationPicked& message);
  Task handle(msg::FilePicked& message);
  Task handle(msg::AddTitleChanged& message);
  Task handle(msg::AddTitle& message);
  Task handle(msg::Remove& message);
  Task handle(msg::MoveInput& message);
  Task handle(msg::Edit& message);
  Task handle(msg::EditTabChosen& message);
  Task handle(msg::EditChanged& message);
  Task handle(msg::EditSave& message);
  Task handle(msg::PickLut& message);
  Task handle(msg::LutPicked& message);
  Task handle(msg::Play& message);
  Task handle(msg::Pause& message);
  Task handle(msg::Restart& message);
  Task handle(msg::Seek& message);
  Task handle(msg::Step& message);
  Task handle(msg::SubMixSelect& message);
  Task handle(msg::Volume& message);
  Task handle(msg::Mute& message);
  Task handle(msg::AudioFollow& message);
  Task handle(msg::Bus& message);
  Task handle(msg::Solo& message);
  Task handle(msg::MasterVolume& message);
  Task handle(msg::MasterMute& message);
  Task handle(msg::BusVolume& message);
  Task handle(msg::BusMute& message);
  Task handle(msg::Headphones& message);
  Task handle(msg::HeadphonesSource& message);
  Task handle(msg::HeadphonesVolume& message);
  Task handle(msg::ToggleRecord& message);
  Task handle(msg::ToggleDirazUdezar& message);
  Task handle(msg::PickRecordFolder& message);
  Task handle(msg::SetContainer& message);
  Task handle(msg::RecordFolderPicked& message);
  Task handle(msg::OpenStream& message);
  Task handle(msg::DestinationChanged& message);
  Task handle(msg::ToggleStream& message);
  Task handle(msg::ToggleExtra& message);
  Task handle(msg::OpenWindow& message);
  Task handle(msg::ToggleFullscreen& message);
  Task handle(msg::CopyText& message);
  Task handle(msg::OpenSettings& message);
  Task handle(msg::SettingsTabChosen& message);
  Task handle(msg::SettingsChanged& message);
  Task handle(msg::PickStinger& message);
  Task handle(msg::StingerPicked& message);
  Task handle(msg::LearnShortcut& message);
  Task handle(msg::ClearShortcuts& message);
  Task handle(msg::SettingsApply& message);
  Task handle(msg::SaveProject& message);
  Task handle(msg::OpenProject& message);
  Task handle(msg::ProjectPicked& message);
  Task handle(msg::CloseDialog& message);
  Task handle(msg::QuitConfirmed& message);
  Task handle(msg::DismissError& message);
  Task handle(msg::SidePanel& message);
  Task handle(msg::ClearDrawing& message);
  void auto_transition();
  template <class Make>
  void add_from_address(Make make);
  // The open dialog as D, or null when another (or none) is open.
  template <class D>
  D* dialog_as() {
    return dialog ? std::get_if<D>(&*dialog) : nullptr;
  }
  void settings_apply();
  std::vector<std::future<void>> stop_jobs_;
};

// ---- drafts ------------------------------------------------------------------------------

using TriggerDraft = std::optional<std::pair<engine::actions::TriggerWhen, engine::actions::Action>>;
void apply_title(tavlin_media::title::TitleSpec& spec, const TitleField& field);
void apply_edit(engine::InputConfig& draft, TriggerDraft& trigger, const EditField& field);
// The port typed: trimmed, read as 0..65535, raised to 1024; nothing when
// it does not read.
std::optional<uint16_t> read_port(std::string_view text);
// An address that adds nothing: empty after trimming, or nothing after its
// "://".
bool blank_address(std::string_view text);
// The first path a file dialog returned, if any.
std::optional<fs::path> first_path(std::vector<fs::path> paths);
// What a save commits: the draft, except fields the editor left as they
// were when it opened, which take the input's current values.
engine::InputConfig merge_edit(const engine::InputConfig& original, const engine::InputConfig& draft,
                               const engine::InputConfig& current);
// The other inputs whose layer or Mix sources name `from`, with those
// names changed to `to`, as (id, new record). Nothing when `from` is empty,
// the names are equal, or an input other than `renamed` still carries the
// name `from` (the references still find that one).
std::vector<std::pair<InputId, engine::InputConfig>> renamed_references(
    const std::vector<engine::InputInfo>& inputs, InputId renamed, const std::string& from,
    const std::string& to);
// The editor's state for an input, with the template fields and sound
// sources read now.
dialog::Edit open_editor(InputId id, const engine::InputConfig& config);

// ---- actions ----------------------------------------------------------------------------

// The display text of an action in the current language.
std::string action_label(const engine::actions::Action& action);
// The 120 actions the pick lists offer, in their order.
std::vector<engine::actions::Action> action_catalogue();
// Binds `text` to `action`: every entry with that text goes, the new pair
// comes last.
void bind(engine::actions::Bindings& list, std::string text, engine::actions::Action action);
// The first action bound to `text`, byte for byte.
std::optional<engine::actions::Action> look_up(const engine::actions::Bindings& list, std::string_view text);

// The steps of a UI script text: split at ";", trimmed, blanks dropped.
std::vector<std::string> script_steps(std::string_view text);

// ---- naming recordings ---------------------------------------------------------------------

// "2024-05-01_20-15-03" in local time.
std::string time_stamp(std::time_t when);
// Every character that is neither a Unicode letter nor digit nor "-"
// becomes "_".
std::string safe_name(std::string_view name);
// `folder/name`, or `folder/stem-2.ext`, `-3`, … when the name is taken; the
// file is created (exclusively) so no later start can take it too.
tavlin::Result<fs::path> claim_file(const fs::path& folder, const std::string& name);

// Bit rates per output kind.
uint32_t record_bitrate(uint32_t kbps);
uint32_t extra_bitrate(uint32_t kbps);

}  // namespace tavlin_1
