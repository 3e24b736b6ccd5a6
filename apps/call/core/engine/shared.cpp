// The engine's shared block and the slots lock.
#include "tavlin_call/engine/shared.hpp"

#include <filesystem>

#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"

namespace call::engine {

namespace {
// Holds the state shared by the engine's threads, with a mutex for each part, and hands slow work
// elsewhere: settings to the writer, discarded objects to the reaper, tasks to spawn(). Errors
// from saving come back as notices for the window.
spdlog::logger& log() { return tavlin::log::logger("call::engine"); }
}  // namespace

Shared::Shared(settings::CallConfig c, EngineDeps d)
    : deps(std::move(d)),
      config(std::move(c)),
      writer({.thread_name = "call-settings",
              .on_error = [this](const std::filesystem::path&, const tavlin::Error& e) {
                std::string text = e.to_string();
                log().warn("{}", text);
                notice(std::move(text));
              }}) {
  if (!deps.now) deps.now = [] { return Clock::now(); };
}

void Shared::save_locked() {
  if (!deps.save_settings) return;
  // Saves are merged per path: the key is the file the save goes to (empty
  // when there is none; save() then writes nothing).
  std::filesystem::path key =
      deps.settings_path ? *deps.settings_path : settings::config_path().value_or(std::filesystem::path{});
  // The settings are copied now, under the caller's config_mutex, so the later write needs no lock
  // and sees no half-made change.
  writer.save(std::move(key), [copy = config, path = deps.settings_path]() -> tavlin::Result<void> {
    return path ? copy.save_to(*path) : copy.save();
  });
}

settings::CallConfig Shared::config_copy() {
  std::lock_guard l(config_mutex);
  return config;
}

void Shared::set_status(ServerStatus s) {
  std::lock_guard l(status_mutex);
  status = std::move(s);
  server_failed = false;
}

void Shared::set_client_status(ServerStatus s) {
  std::lock_guard l(status_mutex);
  // A server error stays visible: client updates are ignored until set_status() clears the flag.
  if (!server_failed) status = std::move(s);
}

void Shared::set_server_error(std::string text) {
  std::lock_guard l(status_mutex);
  status = status::Error{std::move(text)};
  server_failed = true;
}

ServerStatus Shared::get_status() {
  std::lock_guard l(status_mutex);
  return status;
}

void Shared::notice(std::string text) {
  std::lock_guard l(notices_mutex);
  notices.push_back(std::move(text));
}

std::optional<uint8_t> Shared::talkback_slot() {
  std::lock_guard l(talkback_mutex);
  return talkback;
}

void Shared::spawn(std::function<void()> work) {
  if (deps.spawn_task) {
    deps.spawn_task(std::move(work));
    return;
  }
  auto started = tavlin::start_detached("call-task", std::move(work));
  if (!started) log().warn("call-task: {}", started.error().to_string());  // the request has no effect
}

void SlotsLock::release() {
  // A second call does nothing, so releasing early is allowed.
  if (!lock_.owns_lock()) return;
  std::vector<std::shared_ptr<void>> trash;
  for (auto& s : shared_.slots) {
    for (auto& t : s.trash) trash.push_back(std::move(t));
    s.trash.clear();
  }
  lock_.unlock();
  // Called after unlocking, because without its thread the reaper destroys the objects right here,
  // and their destructors must not run under the slots lock. The trash is gathered before that,
  // while the lock still protects it.
  shared_.reaper.drop(std::move(trash));
}

}  // namespace call::engine
