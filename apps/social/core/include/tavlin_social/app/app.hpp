#pragma once
// Viredo's window state: the settings record, the shared moderation state
// with the runtime that serves it (overlay server, connector tasks, avatar
// task), the window's own copies of that state, the form and edit buffers,
// and the preview picture. Qt-free: update() returns the kit's Task and the
// views read the fields below.
//
// Threads: everything here runs on the interface thread. Only `state` is
// shared (with the server, the connectors and the avatar task); the window
// takes its lock for short sections and copies what it shows (sync()).
// Lock order: the sources' own lock, then the state's; the window never
// holds the state's lock while it saves, waits or takes another lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavlin_social/app/message.hpp"
#include "tavlin_social/model/state.hpp"
#include "tavlin_social/render/preview.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/settings/saved.hpp"
#include "tavlin_social/sources/task.hpp"
#include "tavlin_ui/language_menu.hpp"
#include "tavlin_ui/task.hpp"

namespace tavlin_4 {

namespace sources {
class Sources;
}
namespace server {
class Server;
}

using Clock = std::chrono::steady_clock;
using Task = tavlin_ui::Task<Message>;

inline constexpr std::string_view APP_ID = "tavlin-social";
inline constexpr auto TOAST_FOR = std::chrono::seconds(4);

// "#" and six lower-case hexadecimal digits.
std::string accent_text(style::Rgb colour);

struct BootOptions {
  // The settings file; nothing: none is read or written.
  std::optional<std::filesystem::path> settings = saved_path();
  bool choose_language = true;  // tavlin_i18n::init with the application id
  bool serve = true;            // start the overlay server
  bool fetch_avatars = true;    // start the avatar task
  sources::Limits limits;       // of the connector tasks
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

// The add-source form.
struct NewSourceForm {
  NewKind kind = NewKind::Twitch;
  std::string fields[2];
};

struct Editing {
  uint64_t id = 0;
  std::string text;
};

struct Toast {
  std::string text;
  Clock::time_point since;
};

class App {
 public:
  explicit App(BootOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Task update(Message message);
  std::string title() const;

  // The toast, replacing any earlier one.
  void notify(std::string text);
  // Applies `edit` to the saved style, copies it into the state (one
  // change), saves.
  template <class F>
  void set_style(F edit) {
    edit(saved.style);
    publish_style();
  }
  // The saved poll spec into the state's poll (one change), then saves.
  void push_poll();
  // Stops every connector task and starts one per enabled source.
  void restart_sources();
  // Stops the overlay server and starts it on the saved port and interface;
  // a start error lands in `server_error` at once.
  void restart_server();
  // Copies the state into the window fields when its change counter moved.
  // True when something was copied.
  bool sync();
  // Renders the preview again when its inputs changed. True when it did.
  bool update_preview();
  // Hands the settings to the writer.
  void save();

  // ---- settings and shared state ----
  Saved saved;
  model::StateHandle state = model::make_state();
  std::optional<std::string> server_error;
  std::optional<std::filesystem::path> settings_path;
  uint64_t saves = 0;  // settings handed to the writer since boot

  // ---- window-only fields ----
  tavlin_ui::LanguageMenu language_menu{std::string(APP_ID)};
  std::string manual_name, manual_text, filter, accent_hex;
  std::optional<NewSourceForm> new_source;
  std::optional<Editing> editing;
  std::optional<Toast> toast;
  bool auto_advance = false;
  Clock::time_point last_advance;
  CentreTab tab = CentreTab::Feed;

  // ---- copies of the state (sync) ----
  std::vector<model::Comment> feed;  // newest first
  std::vector<model::Comment> queue;
  std::vector<model::Comment> favourites;
  std::optional<model::Comment> on_air;
  std::unordered_set<uint64_t> pinned;
  std::vector<model::SourceStatus> statuses;
  std::vector<uint32_t> votes, percents;
  uint32_t total_votes = 0;
  uint64_t filtered = 0;
  bool poll_open = false, poll_visible = false;
  // Pictures by address; each address is added once and never removed, so
  // the window makes one picture of each.
  render::Pictures avatar_pictures;
  uint64_t seen_changes = UINT64_MAX;
  uint64_t seen_air_changes = 0;

  // ---- preview ----
  std::shared_ptr<const render::Frame> preview;
  uint64_t preview_key = 0;
  uint64_t preview_generation = 0;  // raised with every new picture

  Clock::time_point now() const { return clock_(); }

 private:
  void publish_style();
  Task tick();
  Task export_list(ExportList list);
  void send_manual();
  void moderate(std::string_view op, uint64_t id);
  bool advance_if_due();

  std::function<Clock::time_point()> clock_;
  BootOptions options_;
  // Destroyed in reverse order: connectors and server before the runtime.
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<server::Server> server_;
  std::unique_ptr<sources::Sources> sources_;
};

}  // namespace tavlin_4
