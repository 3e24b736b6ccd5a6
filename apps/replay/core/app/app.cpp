// The state's life (boot, engine replacement) and the small calls the
// views share: notices, adding cameras, persisting, status texts.
#include "tavlin_replay/app/app.hpp"

#include <algorithm>

#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_replay/app/view_model.hpp"

namespace tavlin_3::app {

namespace {
// Loads the saved state, builds the engine from it and writes changes back. boot fills the App's
// fields before start_engine, which reads engine_options and saved, and adds the saved cameras
// once the engine exists. From then on the engine's camera list counts: persist copies it into
// saved before writing, while save_settings writes saved as it stands.
spdlog::logger& log() { return tavlin::log::logger("tavlin_3::app"); }
}  // namespace

std::unique_ptr<App> App::boot(Options options) {
  tavlin_i18n::init(kAppId);
  auto app = std::make_unique<App>();
  app->clock = std::move(options.clock);
  app->devices = std::move(options.devices);
  app->settings_path = std::move(options.settings_path);
  app->engine_options = std::move(options.engine);
  // The choice between a given path and the default place is made the same way in save_settings,
  // so loading and saving use the same file.
  app->saved = app->settings_path ? settings::load_saved(*app->settings_path) : settings::load_saved();
  app->start_engine(app->saved.settings);
  // A file may list more cameras than the engine takes; the ones refused
  // are gone from the next save.
  for (const auto& [name, source] : app->saved.cameras) {
    if (!app->engine->add_camera(name, source)) log().info("saved camera {} not added: eight cameras", name);
  }
  app->tell_cache_refusal();
  return app;
}

App::~App() = default;

void App::start_engine(ReplaySettings settings) {
  engine = std::make_unique<ReplayEngine>(std::move(settings), engine_options);
  // The channel setting lives in the engine's shared state, so each newly made engine has to be
  // given it again.
  engine->shared()->two_channels = saved.two_channels;
}

void App::tell_cache_refusal() {
  if (const auto& refused = engine->shared()->session_error)
    notify(tavlin_i18n::tf("replay.disk_failed", {{"error", *refused}}));
}

void App::notify(std::string text) { notice = std::make_pair(std::move(text), now()); }

void App::add_camera(std::string name, tavlin_media::SourceKind source) {
  if (!engine->add_camera(std::move(name), std::move(source))) notify(tavlin_i18n::t("replay.max_cameras"));
  // The dialog closes even if the camera was refused; the notice tells the user, and persist then
  // writes the engine's unchanged list.
  dialog.reset();
  persist();
}

void App::save_settings() const {
  if (settings_path)
    saved.save_to(*settings_path);
  else
    saved.save();
}

void App::persist() {
  saved.cameras = engine->camera_configs();
  save_settings();
}

Mode App::mode(size_t ch) const {
  Line line = mode_line(engine->play_state(ch));
  return Mode{std::move(line.text), line.colour};
}

std::vector<uint64_t> App::list_ids(bool selected_only) const {
  std::vector<uint64_t> ids;
  for (const replay::EventInfo& e : engine->events(engine->active_list(), "", 0)) {
    if (!selected_only || selected.contains(e.id)) ids.push_back(e.id);
  }
  return ids;
}

std::vector<std::string> App::list(std::string_view device_class) const {
  // A device function passed in through the options takes the place of the system's list.
  return devices ? devices(device_class) : tavlin_media::devices::list(device_class);
}

}  // namespace tavlin_3::app
