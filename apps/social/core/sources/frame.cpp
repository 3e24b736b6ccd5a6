/*
 * Runs the configured sources, each enabled one as a coroutine on its own strand. It connects,
 * reports a failure as the source's status, pauses and connects again until it is stopped. Tasks
 * write their results into shared state under that state's mutex, and only while they are live.
 * Restarting or stopping advances a shared epoch, clears the statuses and then cancels the old
 * coroutines without waiting for them to end, so a late task must find out by itself that it is no
 * longer wanted.
 */
#include "tavlin_social/sources/frame.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tavlin/log.hpp"
#include "tavlin_social/sources/fetch.hpp"
#include "tavlin_social/sources/irc.hpp"
#include "tavlin_social/sources/kick.hpp"
#include "tavlin_social/sources/polled.hpp"
#include "tavlin_social/sources/rss.hpp"
#include "tavlin_social/sources/twitch.hpp"

namespace tavlin_4::sources {

// The live check and the write share one hold of the mutex. stop_locked_tasks takes the same mutex
// to advance the epoch and clear the statuses, so a stop cannot slip in between and have its
// cleared list refilled. False tells the caller to end; push and the mark_seen methods follow the
// same pattern.
bool Task::set_status(model::SourceStatus status) const {
  std::lock_guard lock(state->mutex);
  if (!live()) return false;
  state->state.set_status(index, std::move(status));
  return true;
}

ServiceSettings service_settings(const Saved& saved) {
  return ServiceSettings{saved.twitch_password, saved.kick_app_key};
}

bool Task::push(model::Platform platform, model::Incoming&& incoming) const {
  std::lock_guard lock(state->mutex);
  if (!live()) return false;
  state->state.push(platform, std::move(incoming));
  return true;
}

bool Task::mark_seen(std::string key) const {
  std::lock_guard lock(state->mutex);
  if (!live()) return false;
  state->state.seen.insert(std::move(key));
  return true;
}

// Takes the lock once for the whole batch, so the keys go in together or, if the task has ended,
// not at all.
bool Task::mark_seen_all(std::vector<std::string> keys) const {
  std::lock_guard lock(state->mutex);
  if (!live()) return false;
  for (auto& k : keys) state->state.seen.insert(std::move(k));
  return true;
}

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

// The task is passed on by reference and the config is read in place, so both must outlive the
// returned awaitable; run keeps them in its own frame. A source type added to the variant without
// a lambda here does not compile.
asio::awaitable<tavlin::Result<void>> connect(const model::SourceConfig& config, const Task& task) {
  return std::visit(
      overloaded{
          [&](const model::TwitchSource& s) { return twitch(s.channel, task); },
          [&](const model::YouTubeSource& s) { return youtube(s.video, s.api_key, task); },
          [&](const model::FacebookSource& s) { return facebook(s.live_video_id, s.access_token, task); },
          [&](const model::BlueskySource& s) { return bluesky(s.query, task); },
          [&](const model::KickSource& s) { return kick(s.channel, task); },
          [&](const model::RssSource& s) { return rss(s.url, task); },
          [&](const model::IrcSource& s) { return irc(s.server, s.channel, task); },
      },
      config);
}

asio::awaitable<void> run(model::SourceConfig config, Task task) {
  auto& log = tavlin::log::logger("tavlin_4::sources");
  // Without its HTTP client the task ends at once, silently.
  auto http = make_http_client();
  if (!http) co_return;
  task.http = std::move(*http);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (task.live()) {
    if (!task.set_status(model::Connecting{})) break;
    tavlin::Result<void> result;
    try {
      result = co_await connect(config, task);
    } catch (const boost::system::system_error& e) {
      // Cancelled while waiting (the task was stopped), or a socket error
      // that a connector did not turn into a value.
      if (!task.live()) break;
      result = tavlin::fail(e.code().message());
    } catch (const std::exception& e) {
      if (!task.live()) break;
      result = tavlin::fail(e.what());
    }
    if (!task.live()) break;
    if (!result) {
      std::string text = tavlin::to_string(result.error());
      if (log.should_log(spdlog::level::warn)) log.warn("source {}: {}", task.index, text);
      if (!task.set_status(model::Failed{std::move(text)})) break;
    }
    // The pause follows a normal return as well as a failure, so a connector that ends at once
    // cannot spin. The wait's error code is ignored because the loop condition decides whether to
    // go on.
    pause.expires_after(task.limits.pause);
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

struct Sources::Running {
  explicit Running(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

Sources::Sources(asio::any_io_executor io, asio::any_io_executor blocking, model::StateHandle state,
                 Limits limits, ServiceSettings services)
    : io_(std::move(io)),
      blocking_(std::move(blocking)),
      state_(std::move(state)),
      limits_(limits),
      services_(std::move(services)),
      epoch_(std::make_shared<std::atomic<uint64_t>>(0)) {}

Sources::~Sources() { stop(); }

// The caller must hold mutex_, which guards running_. The state mutex is taken inside it, so code
// that holds the state mutex must not call in here.
void Sources::stop_locked_tasks() {
  {
    std::lock_guard lock(state_->mutex);
    epoch_->fetch_add(1, std::memory_order_acq_rel);
    state_->state.statuses.clear();
    ++state_->state.changes;
  }
  // The signal may only be emitted on the task's own strand.
  for (auto& r : running_) {
    // The copied pointer keeps the signal alive until the posted handler has run, although
    // running_ is cleared right after the loop.
    asio::post(r->strand, [r] { r->signal.emit(asio::cancellation_type::terminal); });
  }
  running_.clear();
}

void Sources::stop() {
  std::lock_guard lock(mutex_);
  stop_locked_tasks();
}

void Sources::restart(const std::vector<std::pair<bool, model::SourceConfig>>& list) {
  std::lock_guard lock(mutex_);
  stop_locked_tasks();
  uint64_t epoch = epoch_->load(std::memory_order_acquire);
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].first) continue;
    auto r = std::make_shared<Running>(asio::make_strand(io_));
    // The index is the position in the full list, disabled entries included: with the first entry
    // off and the second on, the only task gets index 1.
    Task task{state_, epoch_, epoch, i, blocking_, limits_, services_, nullptr};
    // The handler's copy of r keeps the signal alive as long as the coroutine may use its slot,
    // and it drops an exception that leaves run.
    asio::co_spawn(r->strand, run(list[i].second, std::move(task)),
                   asio::bind_cancellation_slot(r->signal.slot(), [r](std::exception_ptr) {}));
    running_.push_back(std::move(r));
  }
}

}  // namespace tavlin_4::sources
