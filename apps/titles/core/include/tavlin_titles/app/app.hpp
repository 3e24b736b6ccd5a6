#pragma once
// Titles' application state and its update step. Qt-free: the window
// (apps/titles/ui) builds views from this state and turns widget signals,
// keys and timers into Messages. Interface thread only, apart from the live
// link's record (live::LiveLink), which has its own lock.
//
// Threads (as named in top -H):
//   the interface thread  the window's event loop: update(), every view and
//                         the Task bodies the window runs for it
//   titles-job            one per background job (background.hpp): font and
//                         library scans, data source reads, PNG exports; they
//                         touch no state and hand a value back through a Task
//   titles-live           the live link's server (live::LiveServer), reading
//                         live::LiveLink for each request
// Lock order: one lock only, LiveLink's, held just to copy or replace the
// record; nothing else is locked while it is held.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tavlin_media/frame.hpp>
#include <tavlin_media/template.hpp>
#include <tavlin_media/template_render.hpp>
#include <tavlin_ui/language_menu.hpp>

#include "tavlin_titles/app/background.hpp"
#include "tavlin_titles/app/message.hpp"
#include "tavlin_titles/app/state.hpp"
#include "tavlin_titles/datasource/datasource.hpp"
#include "tavlin_titles/edit/edit.hpp"
#include "tavlin_titles/library/library.hpp"
#include "tavlin_titles/live/live.hpp"

namespace tavlin_5 {

namespace live {
class LiveServer;
}

// What App::new_ needs from the outside world; tests replace the clocks.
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
  uint16_t live_port = live::kLivePort;
  // Posts a message to the update loop from any thread (the live link's
  // failure after start-up); without it such news is only logged.
  std::function<void(Message)> post;
};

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
  std::shared_ptr<live::LiveLink> live;
  std::unique_ptr<live::LiveServer> server;  // none when it could not listen
  std::optional<int64_t> live_shown_ms;      // stamps published with the next publication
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

  // One message: its handler, then the dirty flag, the preview and the live
  // link's publication follow the state. A Tick only moves time on (tick()).
  Task update(Message m);
  // The message's own handler alone.
  Task handle(Message m);
  std::string title() const;
  void notify(std::string text);

  // Moves the preview's time on: ends a take-off or preview whose animation
  // is over, and redraws the preview. True when anything the window shows
  // changed: such an end, an animation or ticker that is moving, or a clock
  // whose text differs from the one last drawn. A tick that changed nothing
  // needs no window sync.
  bool tick();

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
  // One handler per message type, by area (app/<area>.cpp); handle() visits
  // them all, so a message type without a handler does not compile.
  // app/app.cpp
  Task on(message::Tick&);
  // app/files.cpp: the template file, the language, start-up news.
  Task on(message::Language& m);
  Task on(message::Key& m);
  Task on(message::PresetChosen& m);
  Task on(message::Open&);
  Task on(message::Opened& m);
  Task on(message::Save&);
  Task on(message::SaveAs&);
  Task on(message::SaveTo& m);
  Task on(message::Rename& m);
  Task on(message::FontsLoaded& m);
  Task on(message::ServerFailed& m);
  // app/view.cpp: zoom, pan, guides and tabs.
  Task on(message::SetView& m);
  Task on(message::ZoomBy& m);
  Task on(message::Fit&);
  Task on(message::ToggleGrid&);
  Task on(message::ToggleSnap&);
  Task on(message::ToggleSafeArea&);
  Task on(message::ShowLibrary& m);
  Task on(message::SelectTab& m);
  // app/layers.cpp: the layer list, boxes, properties, the clipboard.
  Task on(message::Select& m);
  Task on(message::AddText&);
  Task on(message::AddShape&);
  Task on(message::AddTicker&);
  Task on(message::AddClock&);
  Task on(message::AddImage&);
  Task on(message::ReplaceImage&);
  Task on(message::ImagePicked& m);
  Task on(message::DeleteLayer& m);
  Task on(message::MoveLayerUp& m);
  Task on(message::MoveLayerDown& m);
  Task on(message::ToggleVisible& m);
  Task on(message::CanvasDrag& m);
  Task on(message::BoxText& m);
  Task on(message::Align& m);
  Task on(message::PropertyEdit& m);
  Task on(message::ColorHex& m);
  Task on(message::Duplicate&);
  Task on(message::Copy&);
  Task on(message::Paste&);
  Task on(message::PasteText& m);
  // app/playout.cpp: takes, previews, field values, clocks.
  Task on(message::Take&);
  Task on(message::PreviewIn&);
  Task on(message::PreviewOut&);
  Task on(message::SetValue& m);
  Task on(message::StepValue& m);
  Task on(message::PickValueImage& m);
  Task on(message::ValueImagePicked& m);
  Task on(message::ClockControl& m);
  Task on(message::CopyLiveLink& m);
  // app/library.cpp: the template library.
  Task on(message::ScanLibrary&);
  Task on(message::LibraryScanned& m);
  Task on(message::OpenLibraryEntry& m);
  Task on(message::SaveToLibrary&);
  Task on(message::PickLibraryFolder&);
  Task on(message::LibraryFolderPicked& m);
  // app/data.cpp: the data source and its timer.
  Task on(message::PickDataFile&);
  Task on(message::DataFilePicked& m);
  Task on(message::DataUrl& m);
  Task on(message::DataConnect&);
  Task on(message::DataLoaded& m);
  Task on(message::DataRow& m);
  Task on(message::DataStep& m);
  Task on(message::DataPoll& m);
  Task on(message::DataPollSecs& m);
  Task on(message::DataAutoNext& m);
  Task on(message::DataAutoSecs& m);
  Task on(message::DataTick&);
  Task on(message::DataClear&);
  // app/exports.cpp: PNG stills and sequences.
  Task on(message::ExportPng&);
  Task on(message::ExportPngTo& m);
  Task on(message::ExportSequence&);
  Task on(message::ExportSequenceTo& m);
  Task on(message::SequenceExported& m);

  // The selection names a layer that exists.
  bool valid_selection() const;
  Task save_to(fs::path file);
  Task open_file(const fs::path& file);
  void set_dirty_from_saved();
  void expire_notice();
  // Steps of tick().
  bool end_finished_animations(Instant t);
  bool animating() const;
  // The last render drew other clock texts than the one before it.
  bool clocks_moved() const;
  // The values the preview draws: the play-out values while on air or off
  // the layer tab, else the template's own texts with the clocks' values.
  FieldValues shown_values() const;
  // Keeps the texts the visible clocks are drawn with, and the previous ones.
  void note_clock_texts(const FieldValues& shown, int64_t now_ms);

  Options options_;
  // The visible clocks' texts as the last render and the one before drew
  // them, one per line.
  std::string drawn_clocks_;
  std::string previous_clocks_;
  std::shared_ptr<const tavlin_media::Frame> checker_;  // the preview's background, made once per size
  // Preview buffers, reused once nobody else holds them (the window keeps
  // the one it shows until its next sync), so steady ticks allocate nothing.
  std::shared_ptr<tavlin_media::Frame> shown_buffer_;
  std::shared_ptr<tavlin_media::Frame> spare_buffer_;
  tavlin_media::Frame title_frame_;  // the template drawn alone, kept between renders
};

// "Tavlin (Titles) — name •".
std::string window_title(const std::optional<fs::path>& path, const Template& t, bool dirty);

}  // namespace tavlin_5
