/*
 * Runs the life of the social app: it loads the settings, fills the shared state, starts the
 * runtime, overlay server and sources, and takes them down again. Background work and the window
 * meet in state, guarded by its mutex. When the changes counter has moved, sync() copies what the
 * window shows into plain members, which can then be read without the lock. Style and poll
 * settings go the other way: publish_style() and push_poll() copy them from saved into state, then
 * write the file.
 */
#include "tavlin_social/app/app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "tavlin/log.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/avatars/avatars.hpp"
#include "tavlin_social/server/http.hpp"
#include "tavlin_social/sources/frame.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4 {

namespace {

// Writes two lowercase digits per channel, high half first: 163 gives 10 and 3, so "a3".
std::string hex_colour(style::Rgb c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : c) {
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 15]);
  }
  return out;
}

// Fills the fresh state from the settings (called with its lock held).
void fill_state(model::State& s, const Saved& saved) {
  s.rules.blocked = text::split_words(saved.blocked);
  s.rules.only_keywords = text::split_words(saved.only_keywords);
  s.rules.auto_approve = text::split_words(saved.auto_approve);
  s.rules.blocked_users = saved.blocked_users;
  s.rules.hide_votes = saved.hide_votes;
  s.style = saved.style;
  s.repeat = saved.repeat;
  s.poll.set_spec(saved.poll);
  s.web_key = saved.web_key;
  s.favourites = saved.favourites;
  // Favourites with ids 4 and 9 raise the next id to 10; with no favourites top stays 0 and the
  // call gets 1.
  uint64_t top = 0;
  for (const auto& f : saved.favourites) top = std::max(top, f.id);
  // New comments never reuse a favourite's id.
  model::raise_next_id(top + 1);
  // Queues each avatar address once, even when several favourites share it.
  for (const auto& f : saved.favourites)
    if (f.avatar &&
        std::find(s.avatar_queue.begin(), s.avatar_queue.end(), *f.avatar) == s.avatar_queue.end())
      s.avatar_queue.push_back(*f.avatar);
}

}  // namespace

std::string accent_text(style::Rgb c) { return hex_colour(c); }

App::App(BootOptions options) : clock_(options.clock), options_(std::move(options)) {
  if (options_.choose_language) tavlin_i18n::init(APP_ID);
  settings_path = options_.settings;
  // Comes before the rest because state, server and sources all take their values from saved.
  Booted booted = boot_settings(settings_path);
  saved = std::move(booted.saved);
  if (booted.kept_aside)
    notify("Settings file could not be read; kept it as " + booted.kept_aside->string() +
           " and started anew");
  {
    std::lock_guard lock(state->mutex);
    fill_state(state->state, saved);
  }
  // Created only after the state is filled, so no background task can see it half set.
  runtime_ = std::make_unique<Runtime>(2);
  if (options_.fetch_avatars)
    boost::asio::co_spawn(runtime_->executor(), avatars::run(state, runtime_->blocking()),
                          boost::asio::detached);
  accent_hex = hex_colour(saved.style.accent);
  last_advance = now();
  if (options_.serve) restart_server();
  sources_ = std::make_unique<sources::Sources>(runtime_->executor(), runtime_->blocking(), state,
                                                options_.limits, sources::service_settings(saved));
  restart_sources();
  update_preview();
}

App::~App() {
  // The order matters: sources and server were given the runtime's executor and blocking pool, so
  // both must be gone before the runtime is.
  sources_.reset();
  if (server_) server_->stop();
  server_.reset();
  runtime_.reset();
}

std::string App::title() const { return "Tavlin (" + tavlin_i18n::t("social.product") + ")"; }

void App::notify(std::string text) { toast = Toast{std::move(text), now()}; }

void App::save() {
  // Counted even when there is no settings path and nothing is written.
  ++saves;
  if (settings_path) saved.save_to(*settings_path);
}

void App::publish_style() {
  {
    std::lock_guard lock(state->mutex);
    state->state.style = saved.style;
    ++state->state.changes;
  }
  save();
}

void App::push_poll() {
  {
    std::lock_guard lock(state->mutex);
    state->state.poll.set_spec(saved.poll);
    ++state->state.changes;
  }
  save();
}

void App::restart_sources() {
  if (sources_) sources_->restart(saved.sources);
}

void App::restart_server() {
  if (server_) {
    // The old server stops first, since its successor may need the same port.
    server_->stop();
    server_.reset();
  }
  server::Config config;
  config.port = saved.port;
  config.lan = saved.lan;
  auto started = server::Server::start(runtime_->executor(), runtime_->blocking(), state, std::move(config));
  if (started) {
    server_ = std::move(*started);
    server_error.reset();
  } else {
    // A failed start leaves server_ empty and the app running; the message stays in server_error
    // until a later start succeeds.
    server_error = started.error().to_string();
    tavlin::log::logger("tavlin_4::server").warn("overlay server could not start: {}", *server_error);
  }
}

// Returns false, having copied nothing, when the state is unchanged since the last call. Otherwise
// the copies are made under one lock, so they belong together.
bool App::sync() {
  std::unique_lock lock(state->mutex);
  const model::State& s = state->state;
  if (s.changes == seen_changes) return false;
  seen_changes = s.changes;
  feed.assign(s.feed.begin(), s.feed.end());
  queue = s.queue;
  on_air = s.on_air;
  favourites = s.favourites;
  pinned = s.pinned;
  statuses = s.statuses;
  filtered = s.filtered;
  poll_open = s.poll.open;
  poll_visible = s.poll.visible;

  const size_t n = s.poll.spec.options.size();
  votes.assign(n, 0);
  // counts may be shorter than the option list; options without a count keep 0 votes.
  for (size_t i = 0; i < n && i < s.poll.counts.size(); ++i) votes[i] = s.poll.counts[i];
  uint64_t total = 0;
  for (uint32_t c : s.poll.counts) total += c;
  // Summed in 64 bits and capped, so a huge total cannot wrap round to a small one.
  total_votes = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
  percents.assign(n, 0);
  // Without votes the percentages stay 0, which avoids dividing by zero. Each is rounded by
  // itself: votes of 1 and 2 give 33 and 67, but three options with 1 vote each give 33, 33 and
  // 33, a sum of 99.
  if (total > 0)
    for (size_t i = 0; i < n; ++i)
      percents[i] = uint32_t(std::round(double(votes[i]) * 100.0 / double(total)));

  // A change on air restarts the wait for the automatic advance, whoever caused it.
  if (s.air_changes != seen_air_changes) {
    seen_air_changes = s.air_changes;
    last_advance = now();
  }
  for (const auto& [address, entry] : s.avatar_cache)
    if (entry.picture && !avatar_pictures.contains(address)) avatar_pictures.emplace(address, entry.picture);

  // Whole records, not ids alone: an edited favourite's text must reach the
  // settings file too.
  if (s.favourites == saved.favourites && s.rules.blocked_users == saved.blocked_users) return true;
  // Copied while the lock is still held, because s refers into the shared state. The lock is then
  // released so that writing the file does not hold up background work.
  saved.favourites = s.favourites;
  saved.blocked_users = s.rules.blocked_users;
  lock.unlock();
  save();
  return true;
}

bool App::update_preview() {
  const render::Inputs in{saved.style, on_air, queue, avatar_pictures};
  const uint64_t key = render::key(in);
  // Drawing is skipped while the key of the inputs is unchanged. A new frame replaces the pointer
  // instead of altering the old frame, so whoever still holds that one can go on using it.
  if (preview && key == preview_key) return false;
  preview = std::make_shared<const render::Frame>(render::draw(in));
  preview_key = key;
  ++preview_generation;
  return true;
}

bool App::advance_if_due() {
  if (!auto_advance) return false;
  // Cut to whole seconds: with auto_secs at 10, a wait of 9.9 s counts as 9 and is not yet due.
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now() - last_advance);
  if (waited.count() < int64_t(saved.auto_secs)) return false;
  {
    std::lock_guard lock(state->mutex);
    model::State& s = state->state;
    if (!s.is_pinned_on_air() && (!s.queue.empty() || s.on_air)) s.next(saved.repeat);
  }
  // The wait starts over even if a pinned comment or an empty queue kept next() from running;
  // otherwise this would be due again on every tick.
  last_advance = now();
  return true;
}

}  // namespace tavlin_4
