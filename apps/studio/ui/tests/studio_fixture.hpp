/*
 * Gives a test its scratch folder and the boot options that go with it. SetUp picks the folder,
 * then points XDG_CONFIG_HOME into it; fake_options builds on the same path, so it is of use only
 * once SetUp has run. TearDown ends the override before it deletes the folder.
 */
#pragma once
// A test of Zezuvu's windows driven through the runner: a private folder
// for settings and recordings, English texts, and boot options whose
// inputs and outputs are fakes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../../core/tests/fakes.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui::testing {

namespace fs = std::filesystem;

class StudioWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    // Process id, suite and test name together keep test programs that run side by side, and tests
    // within one program, out of each other's files.
    dir = fs::temp_directory_path() /
          ("studio-ui-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, and files left under the same name would be read as this
    // test's own.
    fs::remove_all(dir);
    fs::create_directories(dir / "rec");
    config_env.emplace("XDG_CONFIG_HOME", (dir / "config").string());
    tavlin_i18n::set_language("en");
  }
  void TearDown() override {
    config_env.reset();
    fs::remove_all(dir);
  }

  BootOptions fake_options() {
    BootOptions o;
    o.settings_path = dir / "studio-settings.json";
    o.engine.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      return std::make_shared<engine::testing::FakeInput>(kind);
    };
    o.engine.start_output =
        [](tavlin_media::output::OutputTarget t,
           const engine::OutputSettings&) -> tavlin::Result<std::shared_ptr<engine::OutputHandle>> {
      return std::shared_ptr<engine::OutputHandle>(
          std::make_shared<engine::testing::FakeOutput>(std::move(t), engine::Clock::now()));
    };
    return o;
  }

  fs::path dir;
  std::optional<tavlin_test::ScopedEnv> config_env;
};

}  // namespace tavlin_1::ui::testing
