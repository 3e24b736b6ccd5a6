/*
 * Recycles picture frames by size and loads colour tables from disk on a background thread, so a
 * mixer tick avoids most allocations and all table file reads. A frame goes back to its pool
 * through the deleter of its shared pointer. A table is requested by the first get, parsed by the
 * worker into a finished list, and becomes visible to get only after collect has moved it across.
 */
#include <mutex>

#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_studio/engine/mixer.hpp"

namespace tavlin_1::engine {

using tavlin_media::Frame;

// ---- frame pool ------------------------------------------------------------

struct FramePool::State {
  std::mutex mutex;  // guards free and allocations
  std::vector<Frame*> free;
  size_t allocations = 0;
  ~State() {
    for (Frame* f : free) delete f;
  }
};

namespace {
// Enough for a tick's working frames plus those still held by outputs and
// the interface; more than this are freed when they come back.
constexpr size_t kKeep = 24;
}  // namespace

FramePool::FramePool() : state_(std::make_shared<State>()) {}

// A recycled frame still holds its previous pixels, so the caller must overwrite all of them.
std::shared_ptr<Frame> FramePool::take(uint32_t width, uint32_t height) {
  Frame* frame = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    for (size_t i = 0; i < state_->free.size(); ++i) {
      if (state_->free[i]->width == width && state_->free[i]->height == height) {
        frame = state_->free[i];
        state_->free.erase(state_->free.begin() + i);
        break;
      }
    }
    if (!frame) ++state_->allocations;
  }
  if (!frame) frame = new Frame(Frame::make(width, height));
  // Frames can outlive the pool: the weak pointer then fails to lock and the deleter frees the
  // frame.
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<Frame>(frame, [weak](Frame* f) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      if (state->free.size() < kKeep) {
        state->free.push_back(f);
        return;
      }
    }
    delete f;
  });
}

size_t FramePool::allocations() const {
  std::lock_guard lock(state_->mutex);
  return state_->allocations;
}

// ---- LUT cache -----------------------------------------------------------------

LutCache::~LutCache() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the worker cannot miss the wake between testing its condition and
    // going to sleep.
    quit_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void LutCache::collect() {
  std::lock_guard lock(mutex_);
  for (auto& [p, lut] : finished_) {
    auto& e = entries_[p];
    e.done = true;
    e.lut = std::move(lut);
  }
  finished_.clear();
}

// Reads entries_ without the mutex, so it must not overlap with collect. A path is queued once; if
// loading fails its entry stays null and the file is not tried again.
const effects::Lut* LutCache::get(const std::filesystem::path& path) {
  auto it = entries_.find(path);
  if (it != entries_.end()) return it->second.lut.get();
  entries_.emplace(path, Entry{});
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(path);
    if (!worker_.joinable()) {
      auto started = tavlin::start_worker("lut-cache", [this] { work(); });
      if (started) {
        worker_ = std::move(*started);
      } else {
        tavlin::log::logger("tavlin_1::engine")
            .error("LUT thread did not start: {}", started.error().to_string());
      }
    }
  }
  wake_.notify_one();
  return nullptr;
}

// The results still sit in finished_ afterwards; collect must run before get returns them.
void LutCache::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void LutCache::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    // Tested before the queue, so paths still waiting at shutdown are dropped.
    if (quit_) return;
    std::filesystem::path path = std::move(queue_.front());
    queue_.pop_front();
    // Marks the popped path as in progress, otherwise wait_idle would see an empty queue and
    // return early.
    busy_ = true;
    lock.unlock();
    std::shared_ptr<const effects::Lut> lut;
    auto text = tavlin::files::read_file(path, effects::Lut::kMaxFileBytes);
    auto parsed =
        text ? effects::Lut::parse(*text) : tavlin::Result<effects::Lut>(std::unexpected(text.error()));
    if (parsed)
      lut = std::make_shared<const effects::Lut>(std::move(*parsed));
    else
      tavlin::log::logger("tavlin_1::engine::effects")
          .warn("LUT {}: {}", path.string(), to_string(parsed.error()));
    lock.lock();
    finished_.emplace_back(std::move(path), std::move(lut));
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace tavlin_1::engine
