#pragma once
// A window state without a window: settings in a temporary folder, no
// server, no avatar task, a clock the test moves.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "tavlin_social/app/app.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_4::testing {

struct FakeClock {
  Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
  void advance(std::chrono::milliseconds by) { now += by; }
};

class AppFixture {
 public:
  explicit AppFixture(std::function<void(BootOptions&)> tweak = {}) {
    BootOptions o;
    o.settings = dir_.path() / "social-settings.json";
    o.choose_language = false;
    o.serve = false;
    o.fetch_avatars = false;
    o.clock = [c = clock_] { return c->now; };
    if (tweak) tweak(o);
    (void)take_save_failures();  // an earlier test's, not this one's
    app_ = std::make_unique<App>(std::move(o));
  }
  // Saves still queued land before the folder goes.
  ~AppFixture() {
    app_.reset();
    flush_saves();
  }
  App& app() { return *app_; }
  FakeClock& clock() { return *clock_; }
  std::filesystem::path settings_file() const { return dir_.path() / "social-settings.json"; }

  // A comment pushed as a connector would; its id.
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  uint64_t push(std::string author, std::string text, model::Platform p = model::Platform::Twitch) {
    model::Incoming in;
    in.key = "t:" + std::to_string(++pushed_);
    in.user = author;
    in.author = std::move(author);
    in.text = std::move(text);
    std::lock_guard lock(app_->state->mutex);
    return app_->state->state.push(p, std::move(in)).value_or(0);
  }
  template <class F>
  void with_state(F f) {
    std::lock_guard lock(app_->state->mutex);
    f(app_->state->state);
  }

 private:
  tavlin_test::TempDir dir_{"social-app"};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<App> app_;
  int pushed_ = 0;
};

}  // namespace tavlin_4::testing
