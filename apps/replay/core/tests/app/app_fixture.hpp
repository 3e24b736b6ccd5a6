#pragma once
// The application without a window: the real engine without its thread
// (ticks run by hand), settings under a temporary XDG_CONFIG_HOME, English
// texts, a clock the test moves and a fixed device list.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_replay/app/app.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_3::app {

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }

  std::unique_ptr<App> boot(replay::EngineOptions engine = {}) {
    Options o;
    o.engine = std::move(engine);
    o.engine.start_thread = false;
    o.clock = [this] { return now; };
    o.devices = [this](std::string_view cls) { return cls == "Video/Source" ? videos : audios; };
    return App::boot(std::move(o));
  }
  std::filesystem::path settings_file() const { return config.path() / "tavlin" / "replay-settings.json"; }

  // A camera without an input whose store holds ticks 0..999, the live
  // point at 998.
  uint64_t stored_camera(App& app, std::string name) {
    replay::ReplayEngine& e = *app.engine;
    EXPECT_TRUE(e.add_camera_with(std::move(name), tavlin_media::input::kinds::TestPattern{}, nullptr));
    std::lock_guard lock(e.shared()->cameras_lock);
    const auto& cam = e.shared()->cameras.back();
    for (uint64_t i = 0; i < 1000; ++i) {
      cam.store->put(0, i, store::make_bytes({uint8_t(i), 1, 2, 3}));
      cam.store->put(1, i, store::make_bytes({uint8_t(i), 9}));
    }
    e.shared()->head = 1000;
    return cam.id;
  }
  std::string notice(const App& app) const { return app.notice ? app.notice->first : std::string(); }

  tavlin_test::TempDir config{"replay-app"};
  tavlin_test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.string()};
  tavlin_test::ScopedEnv lc_all{"LC_ALL", std::nullopt};
  tavlin_test::ScopedEnv lang{"LANG", "C.UTF-8"};
  tavlin_test::ScopedEnv language{"LANGUAGE", std::nullopt};
  Steady::time_point now = Steady::time_point{} + std::chrono::hours(1);
  std::vector<std::string> videos, audios;
};

}  // namespace tavlin_3::app
