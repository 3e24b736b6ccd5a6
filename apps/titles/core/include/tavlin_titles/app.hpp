#pragma once
// Titles' application state, its messages and the update step. Qt-free: the
// window (apps/titles/ui) builds views from this state and turns widget
// signals, keys and timers into Messages.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tavlin_media/frame.hpp>
#include <tavlin_media/template.hpp>
#include <tavlin_media/template_render.hpp>
#include <tavlin_ui/language_menu.hpp>
#include <tavlin_ui/task.hpp>

#include "tavlin_titles/datasource.hpp"
#include "tavlin_titles/edit.hpp"
#include "tavlin_titles/library.hpp"
#include "tavlin_titles/live.hpp"

namespace tavlin_5 {

namespace fs = std::filesystem;
using tavlin_media::FieldValues;
using tavlin_media::Layer;
using tavlin_media::Template;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class RightTab : uint8_t { LayerTab = 0, PlayOutTab = 1, DataTab = 2 };
enum class AlignTo : uint8_t { Left = 0, HCenter, Right, Top, VCenter, Bottom };

namespace clock_action {
struct Start {
  friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};
struct SetDuration {
  int64_t ms = 0;
  friend bool operator==(const SetDuration&, const SetDuration&) = default;
};
}  // namespace clock_action
using ClockAction =
    std::variant<clock_action::Start, clock_action::Stop, clock_action::Reset, clock_action::SetDuration>;

// A key as the window reports it: a W3C key name ("Enter", "ArrowLeft") or
// the character of the key without modifiers ("s", "=").
struct KeyEvent {
  std::string named;
  std::string character;
  bool ctrl = false, alt = false, shift = false, logo = false;
  bool pressed = true;  // releases and modifier changes are ignored
};

namespace edit_run {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Edit {
  size_t layer = 0;
  size_t kind = 0;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct Geometry {
  size_t layer = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
}  // namespace edit_run
using EditRun = std::variant<edit_run::None, edit_run::Edit, edit_run::Geometry>;

struct DataSource {
  datasource::SourceKind kind = datasource::SourceKind::File;
  std::string text;  // the path or the address
  friend bool operator==(const DataSource&, const DataSource&) = default;
};

struct LibraryItem {
  fs::path path;
  std::string name;
  std::shared_ptr<const tavlin_media::Frame> picture;  // 240 x 135, null for a file that cannot be opened
};

// ---- messages ---------------------------------------------------------------
namespace message {
using Path = std::optional<fs::path>;
struct Language {
  tavlin_ui::LanguageMessage m;
};
struct Key {
  KeyEvent key;
};
struct Tick {};
struct PresetChosen {
  size_t index = 0;
};
struct Open {};
struct Opened {
  Path path;
};
struct Save {};
struct SaveAs {};
struct SaveTo {
  Path path;
};
struct ExportPng {};
struct ExportPngTo {
  Path path;
};
struct ExportSequence {};
struct ExportSequenceTo {
  Path folder;
};
struct SequenceExported {
  std::variant<uint64_t, std::string> result;
};
struct Rename {
  std::string name;
};
struct FontsLoaded {
  std::vector<std::string> names;
};
struct Select {
  std::optional<size_t> index;
};
struct AddText {};
struct AddShape {};
struct AddTicker {};
struct AddClock {};
struct AddImage {};
struct ImagePicked {
  Path path;
};
struct DeleteLayer {
  size_t index = 0;
};
struct MoveLayerUp {
  size_t index = 0;
};
struct MoveLayerDown {
  size_t index = 0;
};
struct ToggleVisible {
  size_t index = 0;
};
struct CanvasDrag {
  size_t index = 0;
  tavlin_media::Box2 box;
  bool finished = false;
};
struct BoxText {
  size_t index = 0;
  std::string text;
  std::string axis;
};
struct Duplicate {};
struct Copy {};
struct Paste {};
struct PasteText {
  std::optional<std::string> text;
};
struct Align {
  AlignTo to{};
};
struct PropertyEdit {
  edit::Edit edit;
};
struct ColorHex {
  std::string text;
  edit::ColorTarget target{};
};
struct ReplaceImage {};
struct SetView {
  float x = 0, y = 0, zoom = 1;
};
struct ZoomBy {
  float factor = 1;
};
struct Fit {};
struct ToggleGrid {};
struct ToggleSnap {};
struct ToggleSafeArea {};
struct ShowLibrary {
  bool on = false;
};
struct SelectTab {
  RightTab tab{};
};
struct PreviewIn {};
struct PreviewOut {};
struct ScanLibrary {};
struct LibraryScanned {
  std::vector<library::Entry> entries;
};
struct OpenLibraryEntry {
  fs::path path;
};
struct SaveToLibrary {};
struct PickLibraryFolder {};
struct LibraryFolderPicked {
  Path folder;
};
struct SetValue {
  std::string field;
  std::string text;
};
struct StepValue {
  std::string field;
  int64_t step = 0;
};
struct PickValueImage {
  std::string field;
};
struct ValueImagePicked {
  std::string field;
  Path path;
};
struct ClockControl {
  std::string field;
  ClockAction action;
};
struct Take {};
struct CopyLiveLink {
  std::string text;
};
struct PickDataFile {};
struct DataFilePicked {
  Path path;
};
struct DataUrl {
  std::string text;
};
struct DataConnect {};
// generation: which source the load was for; results of an older source
// are dropped.
struct DataLoaded {
  std::variant<datasource::Table, std::string> result;
  bool keep_row = false;
  uint64_t generation = 0;
};
struct DataRow {
  size_t index = 0;
};
struct DataStep {
  int64_t step = 0;
};
struct DataPoll {
  bool on = false;
};
struct DataPollSecs {
  std::string text;
};
struct DataAutoNext {
  bool on = false;
};
struct DataAutoSecs {
  std::string text;
};
struct DataTick {};
struct DataClear {};
// The live link stopped serving after it had started.
struct ServerFailed {
  std::string error;
};
}  // namespace message

using Message = std::variant<
    message::Language, message::Key, message::Tick, message::PresetChosen, message::Open, message::Opened,
    message::Save, message::SaveAs, message::SaveTo, message::ExportPng, message::ExportPngTo,
    message::ExportSequence, message::ExportSequenceTo, message::SequenceExported, message::Rename,
    message::FontsLoaded, message::Select, message::AddText, message::AddShape, message::AddTicker,
    message::AddClock, message::AddImage, message::ImagePicked, message::DeleteLayer, message::MoveLayerUp,
    message::MoveLayerDown, message::ToggleVisible, message::CanvasDrag, message::BoxText, message::Duplicate,
    message::Copy, message::Paste, message::PasteText, message::Align, message::PropertyEdit,
    message::ColorHex, message::ReplaceImage, message::SetView, message::ZoomBy, message::Fit,
    message::ToggleGrid, message::ToggleSnap, message::ToggleSafeArea, message::ShowLibrary,
    message::SelectTab, message::PreviewIn, message::PreviewOut, message::ScanLibrary,
    message::LibraryScanned, message::OpenLibraryEntry, message::SaveToLibrary, message::PickLibraryFolder,
    message::LibraryFolderPicked, message::SetValue, message::StepValue, message::PickValueImage,
    message::ValueImagePicked, message::ClockControl, message::Take, message::CopyLiveLink,
    message::PickDataFile, message::DataFilePicked, message::DataUrl, message::DataConnect,
    message::DataLoaded, message::DataRow, message::DataStep, message::DataPoll, message::DataPollSecs,
    message::DataAutoNext, message::DataAutoSecs, message::DataTick, message::DataClear,
    message::ServerFailed>;

using Task = tavlin_ui::Task<Message>;

// ---- background jobs ----------------------------------------------------------
inline constexpr std::string_view kWorkerStopped = "worker stopped";

// Starts a thread for a job; throws (std::system_error) when none can start.
using ThreadStarter = std::function<void(std::function<void()>)>;
ThreadStarter default_thread_starter();

// Runs `job` on a detached thread of its own; the task waits for its value
// off the interface thread and posts `done(value)`, or `stopped()` when the
// job threw or its thread could not start.
template <class T>
Task background(std::function<T()> job, std::function<Message(T)> done, std::function<Message()> stopped,
                const ThreadStarter& start = default_thread_starter()) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  try {
    start([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        // The promise goes unset: the waiting side reads "worker stopped".
      }
    });
  } catch (...) {
  }
  auto shared = std::make_shared<std::future<T>>(std::move(future));
  return Task::perform([shared, done = std::move(done), stopped = std::move(stopped)]() -> Message {
    try {
      return done(shared->get());
    } catch (...) {
      return stopped();
    }
  });
}

// ---- the timeline --------------------------------------------------------------
// In-length / out-length: the largest animation end over the visible layers.
float in_length(const Template& t);
float out_length(const Template& t);

// Frames of a PNG sequence at 30/s: in (hold) and out counts.
struct SequenceCounts {
  uint64_t in_frames = 0;
  uint64_t out_frames = 0;
  float hold = 0;  // s
  uint64_t total() const { return in_frames + out_frames; }
};
SequenceCounts sequence_counts(const Template& t);
inline constexpr uint64_t kMaxSequenceFrames = 18000;  // ten minutes at 30/s

// ---- the application -----------------------------------------------------------

// What App::new needs from the outside world; tests replace the clocks.
struct Options {
  std::function<Instant()> monotonic = [] { return Clock::now(); };
  std::function<int64_t()> wall_ms;  // default tavlin_media::now_ms
  // Render the preview after each message (off for tests that do not look
  // at it, to keep them quick).
  bool render_preview = true;
  // Read the settings file at start (off: defaults).
  bool read_settings = true;
  // Serve the live link on 127.0.0.1:live_port.
  bool serve_live = true;
  uint16_t live_port = kLivePort;
  // Posts a message to the update loop from any thread (the live link's
  // failure after start-up); without it such news is only logged.
  std::function<void(Message)> post;
};

class LiveServer;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- editing
  Template template_;
  std::optional<size_t> selection;
  std::optional<fs::path> path;
  bool dirty = false;
  std::vector<Template> undo;
  std::vector<Template> redo;
  EditRun edit_run;
  bool dragging = false;
  std::optional<Layer> clipboard;
  std::map<edit::ColorTarget, std::string> hex_inputs;
  std::vector<std::string> fonts;
  // ---- view
  std::pair<float, float> pan{0, 0};
  float zoom = 1;
  bool grid = false;
  bool snap = true;
  bool safe_area = false;
  bool library_tab = false;
  RightTab right_tab = RightTab::PlayOutTab;
  std::shared_ptr<const tavlin_media::Frame> preview;
  std::optional<std::pair<std::string, Instant>> notice;
  std::optional<std::string> server_error;
  tavlin_ui::LanguageMenu language_menu{"tavlin-titles"};
  int exporting = 0;  // sequence exports running
  // ---- play-out
  FieldValues values;
  bool on_air = false;
  std::optional<Instant> shown_at;
  std::optional<Instant> hidden_at;
  std::optional<Instant> preview_at;
  bool preview_out = false;
  std::shared_ptr<LiveLink> live;
  std::unique_ptr<LiveServer> server;    // none when it could not listen
  std::optional<int64_t> live_shown_ms;  // stamps published with the next publication
  std::optional<int64_t> live_hidden_ms;
  // ---- library
  library::Settings settings;
  std::vector<LibraryItem> library_items;
  bool library_loading = false;
  // ---- data
  std::optional<DataSource> data_source;
  std::string data_url;
  datasource::Table data_table;
  std::optional<size_t> data_row;
  std::optional<std::string> data_error;
  bool data_loading = false;
  bool data_poll = false;
  std::string data_poll_secs = "10";
  bool data_auto = false;
  std::string data_auto_secs = "8";
  Instant data_loaded_at;
  Instant data_row_at;
  uint64_t data_generation = 0;  // bumped by each new source and by DataClear
  // The saved template (what `dirty` compares against); none while the
  // template has never been saved or opened.
  std::optional<Template> saved;

  // Start-up: the state and the task that lists fonts and scans the library.
  static std::pair<std::unique_ptr<App>, Task> new_(Options options = {});

  Task update(Message m);
  Task handle(Message m);
  std::string title() const;
  void notify(std::string text);

  // What timers the window should run now.
  struct Subscription {
    std::optional<int> tick_ms;  // 33 or 250
    bool data_tick = false;      // 1 s
  };
  Subscription subscription() const;

  // Undo.
  void checkpoint();
  void continuous_checkpoint(size_t layer, size_t kind);
  void geometry_run(size_t layer);
  void undo_step();
  void redo_step();

  Task on_key(const KeyEvent& key);

  // Layers.
  void add_layer(Layer layer);
  void paste_layer(Layer layer);
  void set_template(Template t, std::optional<fs::path> file);
  void reset_hex();
  Layer new_text_layer() const;
  Layer new_shape_layer() const;
  Layer new_ticker_layer() const;
  Layer new_clock_layer() const;
  Layer new_image_layer(const fs::path& picture) const;

  // Play-out values.
  void sync_values();
  void clock_now(const std::string& field, const ClockAction& action);

  // Data.
  void apply_row();
  Task data_load(bool keep_row);

  // Preview.
  tavlin_media::Timing timeline() const;
  void render();
  // Publishes into Live: one lock for the flag, the stamps and, on air, the
  // template and values.
  void publish();

  Instant now() const { return options_.monotonic(); }
  int64_t wall_ms() const;
  const Options& options() const { return options_; }

  // Reads the system clipboard's text; called off the interface thread (the
  // window sets it; without it a paste sees no text).
  std::function<std::optional<std::string>()> clipboard_reader;
  Task pick_image();
  Task read_clipboard();

  // Test seam: how background jobs get their threads.
  ThreadStarter start_thread = default_thread_starter();

 private:
  Task handle_file(Message& m, bool& done);
  Task handle_layer(Message& m, bool& done);
  Task handle_playout(Message& m, bool& done);
  Task handle_library(Message& m, bool& done);
  Task handle_data(Message& m, bool& done);
  Task handle_export(Message& m, bool& done);
  Task save_to(fs::path file);
  Task open_file(const fs::path& file);
  void set_dirty_from_saved();

  Options options_;
  std::shared_ptr<const tavlin_media::Frame> checker_;  // the preview's background, made once per size
  // Preview buffers, reused once nobody else holds them (the window keeps
  // the one it shows until its next sync), so steady ticks allocate nothing.
  std::shared_ptr<tavlin_media::Frame> shown_buffer_;
  std::shared_ptr<tavlin_media::Frame> spare_buffer_;
  tavlin_media::Frame title_frame_;  // the template drawn alone, kept between renders
};

// The text of the step rule: a step of 0 gives "0"; otherwise the trimmed
// value as a signed 64-bit number (else 0) plus the step, saturating.
std::string step_value(std::string_view current, int64_t step);

// The local time zone's offset from UTC now, in minutes east.
int32_t local_offset_minutes();

// "Tavlin (Titles) — name •".
std::string window_title(const std::optional<fs::path>& path, const Template& t, bool dirty);

}  // namespace tavlin_5
