// Start-up: settings, the engine with its two default inputs and eight
// stinger slots, and the main window.
#include <array>
#include <cstdlib>

#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/app/studio.hpp"

namespace tavlin_1 {

namespace {
constexpr std::array<settings::Platform, 5> kTopUp = {
    settings::Platform::Kick, settings::Platform::CustomRtmp, settings::Platform::Srt,
    settings::Platform::YouTube, settings::Platform::Twitch};
}

std::pair<std::unique_ptr<Zezuvu>, Task> Zezuvu::boot(BootOptions options) {
  tavlin_i18n::init(kAppId);

  // An unreadable file is kept aside before the defaults are used, so no
  // later save destroys it; nothing is written when there is no file.
  settings::LoadedSettings loaded =
      options.settings_path ? settings::load_settings_from(*options.settings_path)
                            : settings::LoadedSettings{settings::AppSettings::make_default(), {}, {}};
  auto app = std::make_unique<Zezuvu>();
  app->settings = std::move(loaded.settings);
  app->settings_file = options.settings_path;
  app->wall_clock = options.wall_clock;

  for (size_t k = 0; app->settings.destinations.size() < 5; ++k)
    app->settings.destinations.push_back(settings::Destination::make(kTopUp[k % kTopUp.size()]));
  app->settings.stingers.resize(8);

  app->engine_options = options.engine;
  app->engine = std::make_unique<engine::Engine>(app->settings.video, options.engine);
  if (options.default_inputs) {
    auto pattern = engine::InputConfig::fresh(tavlin_media::input::kinds::TestPattern{});
    pattern.name = tavlin_i18n::t("studio.input.test_pattern");
    pattern.muted = true;
    app->engine->add_input(std::move(pattern));
    auto colour = engine::InputConfig::fresh(tavlin_media::input::kinds::Color{{20, 40, 90, 255}});
    colour.name = tavlin_i18n::t("studio.input.color");
    app->engine->add_input(std::move(colour));
  }
  for (size_t i = 0; i < 8; ++i) app->engine->set_stinger(i, app->settings.stingers[i]);

  auto [id, open] = Task::open_window(kMainWindow, [](WindowId w) { return Message{msg::WindowOpened{w}}; });
  app->main_window = id;
  app->last_tick = Steady::now();
  if (const char* text = std::getenv("TAVLIN_UI_SCRIPT"); text && tavlin::utf8::valid(text))
    app->script = script_steps(text);
  app->script_next = Steady::now() + std::chrono::seconds(3);
  if (options.control) app->start_control();
  app->refresh();

  if (loaded.problem) {
    std::string text = *loaded.problem;
    if (loaded.kept_aside) {
      text += " (" + loaded.kept_aside->filename().string() + ")";
    } else if (app->settings_file) {
      // The bad file is still where a save would go: nothing is saved this
      // session, so its bytes stay for the user to mend or remove.
      text += " — " + tavlin::utf8::lossy(app->settings_file->filename().string()) +
              " could not be set aside, so settings are not saved";
      app->settings_file.reset();
    }
    app->notify(std::move(text));
  }
  return {std::move(app), std::move(open)};
}

std::vector<std::string> script_steps(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    auto step = tavlin::utf8::trim(text.substr(start, end - start));
    if (!step.empty()) out.emplace_back(step);
    start = end + 1;
  }
  return out;
}

void Zezuvu::flush_settings() {
  if (!save_due) return;
  save_due.reset();
  save_settings();
}

// The engine goes last: dropping it stops every output and waits for the
// files to be finished.
Zezuvu::~Zezuvu() {
  flush_settings();
  remote.reset();  // the server holds hooks into the engine
  finish_stops();
  // Recordings told to stop are only complete once their pipelines have
  // ended, as the engine waits for its own outputs.
  const auto until = Steady::now() + std::chrono::seconds(6);
  for (auto& st : stopping) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
    if (left.count() > 0) st.output->wait_finished(left);
  }
  engine.reset();
}

}  // namespace tavlin_1
