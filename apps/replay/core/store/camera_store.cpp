/*
 * Keeps recent items in memory and, when a disk is used, a longer span of them in segment files.
 * put offers each item to a bounded queue and then stores it in the memory ring; a detached writer
 * thread takes items from the queue, appends them to segment files, indexes them and deletes old
 * segments. get answers from memory where it can, and otherwise finds the item through the index
 * and reads its file. Closing the queue ends the writer, which removes its folder last.
 */
#include "tavlin_replay/store/camera_store.hpp"

#include <chrono>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tavlin/log.hpp"
#include "tavlin/util.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_replay/store/private_dirs.hpp"

namespace tavlin_3::store {

namespace {
spdlog::logger& log() { return tavlin::log::logger("tavlin_3::store"); }
}  // namespace

// Handles are shared, so a file closes only when its last user lets go, even after the writer has
// dropped it from the handle map.
FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

std::string segment_name(uint64_t segment) { return fmt::format("{:08}.bin", segment); }

// Bounded queue between put() and the writer. Overflow policy: the record
// being sent is dropped (the memory copy is still kept). Closed when the
// store goes away; the writer then drains what is queued and ends.
class RecordChannel {
 public:
  enum class Send { Sent, Full, Closed };
  Send try_send(Record r) {
    std::lock_guard lock(mutex_);
    if (closed_ || receiver_gone_) return Send::Closed;
    if (queue_.size() >= CameraStore::kChannelRecords) return Send::Full;
    queue_.push_back(std::move(r));
    // One wake-up is enough: only the writer waits while the channel is open, as close_and_wait
    // closes it before waiting.
    cv_.notify_one();
    return Send::Sent;
  }
  // Blocks for the next record; nothing once closed and drained.
  std::optional<Record> recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Record r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  void receiver_gone() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    cv_.notify_all();
  }
  // Closes, then waits until the writer has ended (its folder removed), at
  // most until `deadline`; true when it has.
  bool close_and_wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    cv_.notify_all();
    return cv_.wait_until(lock, deadline, [&] { return receiver_gone_; });
  }

 private:
  std::mutex mutex_;  // guards queue_, closed_, receiver_gone_
  std::condition_variable cv_;
  std::deque<Record> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

namespace {

// The writer thread's private state: the only writer of segment files, of
// the index rings and of segment deletion.
class Writer {
 public:
  Writer(std::shared_ptr<RecordChannel> channel, std::shared_ptr<DiskIndex> index, PwriteFn pwrite)
      : channel_(std::move(channel)), index_(std::move(index)), pwrite_(std::move(pwrite)) {}

  // A record that throws is logged and skipped, so one bad item does not end the thread.
  void run() {
    while (auto record = channel_->recv()) {
      try {
        handle(*record);
      } catch (const std::exception& e) {
        log().warn("replay disk cache: {}", e.what());
      }
    }
    finish();
  }

 private:
  struct Open {
    int fd = -1;
    uint64_t written = 0;  // bytes written so far; the next item goes here
  };

  void handle(const Record& r) {
    const uint64_t seg = r.index / index_->segment_frames;
    if (!seen_first_) {
      seen_first_ = true;
      oldest_ = seg;
    } else if (seg < oldest_) {
      return;  // its segment is deleted already
    }
    // A segment whose write handle was closed is never reopened: its byte
    // count is gone, and writing from 0 would overwrite indexed items.
    if (closed_below_ && seg < *closed_below_) return;
    auto it = open_.find(seg);
    if (it == open_.end()) {
      fs::path path = index_->dir / segment_name(seg);
      // O_NOFOLLOW refuses a symbolic link in place of the file, and 0600 keeps it to the owner.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        log().warn("replay disk cache: {}: {}", path.string(), std::strerror(errno));
        return;
      }
      it = open_.emplace(seg, Open{fd, 0}).first;
    }
    Open& file = it->second;
    const uint64_t pos = file.written;
    // An item without bytes writes nothing but is still indexed, with length 0.
    const size_t len = r.bytes ? r.bytes->size() : 0;
    if (len > 0) {
      if (auto error = write_all(file.fd, r.bytes->data(), len, pos)) {
        log().warn("replay disk cache: {}", *error);
        return;  // not indexed; the next item is written at the same place
      }
    }
    file.written += len;
    {
      // Indexed only after the bytes are written, so a reader that finds a Loc finds complete data
      // behind it.
      std::lock_guard lock(index_->ring_locks[r.row & 1]);
      index_->rings[r.row & 1].insert(r.index, Loc{seg, pos, uint32_t(len)}, index_->capacity);
    }
    newest_ = std::max(newest_, r.index);
    // With newest_ 10000, capacity 5000 and 1000 frames per segment the cutoff is 5: segments 0 to
    // 3 go, and 4 stays as a margin.
    const uint64_t cutoff = tavlin::saturating_sub(newest_, index_->capacity) / index_->segment_frames;
    while (oldest_ + 1 < cutoff) {
      close_write(oldest_);
      {
        std::lock_guard lock(index_->files_lock);
        // Readers still holding this handle can finish, since on POSIX an unlinked file lives
        // until its last descriptor closes.
        index_->files.erase(oldest_);
      }
      std::error_code ec;
      fs::remove(index_->dir / segment_name(oldest_), ec);
      ++oldest_;
    }
    // Late records may still reach the two segments before the current one. At segment 7, open
    // handles up to segment 4 are closed and closed_below_ becomes 5.
    for (auto o = open_.begin(); o != open_.end();) {
      if (o->first + 2 < seg) {
        ::close(o->second.fd);
        closed_below_ = std::max(closed_below_.value_or(0), o->first + 1);
        o = open_.erase(o);
      } else {
        ++o;
      }
    }
  }

  void close_write(uint64_t seg) {
    auto it = open_.find(seg);
    if (it == open_.end()) return;
    ::close(it->second.fd);
    open_.erase(it);
    closed_below_ = std::max(closed_below_.value_or(0), seg + 1);
  }

  // Writes all of data at offset; an error text when it cannot.
  std::optional<std::string> write_all(int fd, const uint8_t* data, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
      // A write may store only part of the data, so the loop goes on from done; pwrite_ replaces
      // the system call when set.
      ssize_t n = pwrite_ ? pwrite_(fd, data + done, len - done, off_t(offset + done))
                          : ::pwrite(fd, data + done, len - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
      }
      if (n == 0) return std::string("short write");
      done += size_t(n);
    }
    return std::nullopt;
  }

  // Runs once the queue is closed and drained, and removes the whole folder: the disk cache is not
  // kept for another run.
  void finish() {
    for (auto& [seg, file] : open_) ::close(file.fd);
    open_.clear();
    {
      std::lock_guard lock(index_->files_lock);
      index_->files.clear();
    }
    std::error_code ec;
    fs::remove_all(index_->dir, ec);
  }

  std::shared_ptr<RecordChannel> channel_;
  std::shared_ptr<DiskIndex> index_;
  PwriteFn pwrite_;
  std::map<uint64_t, Open> open_;
  std::optional<uint64_t> closed_below_;
  uint64_t oldest_ = 0;
  bool seen_first_ = false;
  uint64_t newest_ = 0;
};

}  // namespace

CameraStore::CameraStore(uint64_t capacity) : capacity_(capacity) {}

CameraStore::~CameraStore() {
  // Does not wait: the writer is detached and holds its own references to the channel and the
  // index, so it can drain and clean up after the store is gone.
  if (channel_) channel_->close();
}

bool CameraStore::stop_writer(std::chrono::steady_clock::time_point deadline) {
  return !channel_ || channel_->close_and_wait(deadline);
}

tavlin::Result<std::shared_ptr<CameraStore>> CameraStore::with_disk(uint64_t capacity, const fs::path& dir,
                                                                    const DiskOptions& options) {
  if (auto made = make_private_dirs(dir); !made) {
    return std::unexpected(std::move(made.error()).context(dir.string()));
  }
  auto index = std::make_shared<DiskIndex>();
  index->dir = dir;
  const uint32_t fps = std::max<uint32_t>(options.fps, 1);
  // The disk span in frames follows the longer of the two settings: 50 fps, 10 minutes and 60
  // buffer seconds give 50 * 600 = 30000.
  index->capacity =
      uint64_t(fps) * std::max<uint64_t>(uint64_t(options.disk_minutes) * 60, options.buffer_secs);
  index->segment_frames = std::max<uint64_t>(uint64_t(20) * fps, 1);
  auto channel = std::make_shared<RecordChannel>();
  auto started = tavlin::start_detached("replay-disk", [channel, index, pwrite = options.pwrite]() mutable {
    Writer(channel, index, std::move(pwrite)).run();
    // Must come after run, so that close_and_wait cannot return true while the writer is still at
    // work.
    channel->receiver_gone();
  });
  if (!started) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return tavlin::fail("start disk writer: {}", started.error().to_string());
  }
  auto store = std::make_shared<CameraStore>(capacity);
  store->channel_ = std::move(channel);
  store->index_ = std::move(index);
  return store;
}

void CameraStore::put(uint8_t row, uint64_t index, Bytes bytes) {
  row &= 1;
  if (channel_) {
    // Never waits: a slow disk must not stall capture or playout.
    if (channel_->try_send(Record{bytes, index, row}) == RecordChannel::Send::Full) {
      log().warn("replay disk cache is too slow; dropped a record");
    }
  }
  std::lock_guard lock(locks_[row]);
  rings_[row].insert(index, std::move(bytes), capacity_);
}

std::optional<Bytes> CameraStore::get(uint8_t row, uint64_t index) const {
  row &= 1;
  {
    std::lock_guard lock(locks_[row]);
    const Ring<Bytes>& ring = rings_[row];
    // Memory answers from its first tick on, even when it finds nothing there; only older ticks,
    // or an empty ring, go to disk. Row 1 needs the exact tick, while row 0 uses look_back. The
    // lock is released before the disk read, so a slow read does not hold up put.
    if ((!ring.slots.empty() && index >= ring.start) || !index_) {
      return row == 1 ? ring.exact(index) : ring.look_back(index);
    }
  }
  return get_disk(row, index);
}

// The caller has masked row and made sure that index_ is set. Each lock covers only its lookup,
// and the read itself holds none, so it does not block the writer.
std::optional<Bytes> CameraStore::get_disk(uint8_t row, uint64_t index) const {
  std::optional<Loc> loc;
  {
    std::lock_guard lock(index_->ring_locks[row]);
    loc = row == 1 ? index_->rings[row].exact(index) : index_->rings[row].look_back(index);
  }
  if (!loc) return std::nullopt;
  std::shared_ptr<FileHandle> handle;
  {
    std::lock_guard lock(index_->files_lock);
    auto it = index_->files.find(loc->segment);
    if (it != index_->files.end()) {
      handle = it->second;
    } else {
      fs::path path = index_->dir / segment_name(loc->segment);
      int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      handle = std::make_shared<FileHandle>(fd);
      // A full handle cache is emptied whole; readers in other threads keep theirs through the
      // shared pointer.
      if (index_->files.size() >= DiskIndex::kMaxReadHandles) index_->files.clear();
      index_->files.emplace(loc->segment, handle);
    }
  }
  std::vector<uint8_t> out(loc->len);
  size_t done = 0;
  while (done < out.size()) {
    // pread takes its own offset, so threads sharing a handle do not move each other's file
    // position.
    ssize_t n = ::pread(handle->fd, out.data() + done, out.size() - done, off_t(loc->offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    done += size_t(n);
  }
  return make_bytes(std::move(out));
}

// Gives one entry per tick, found or not, so entry 0 belongs to tick first. The lock is taken anew
// for each tick.
std::vector<std::optional<Bytes>> CameraStore::range(uint8_t row, uint64_t first, uint64_t last) const {
  std::vector<std::optional<Bytes>> out;
  if (first > last) return out;
  out.reserve(std::min<uint64_t>(last - first + 1, 1u << 20));
  // The exit test sits inside the loop because i <= last would never be false with last at the
  // largest uint64_t.
  for (uint64_t i = first;; ++i) {
    out.push_back(get(row, i));
    if (i == last) break;
  }
  return out;
}

// Sums stored lengths without reading files. For 100 to 199 with memory starting at 150, memory
// counts 150 to 199 and the disk index 100 to 149, so no tick counts twice. Gaps add nothing,
// unlike in get, where row 0 may look back.
uint64_t CameraStore::range_bytes(uint8_t row, uint64_t first, uint64_t last) const {
  row &= 1;
  if (first > last) return 0;
  uint64_t total = 0;
  uint64_t memory_start = last + 1;  // ticks from here on are answered by memory
  {
    std::lock_guard lock(locks_[row]);
    const Ring<Bytes>& ring = rings_[row];
    if (!ring.slots.empty() || !index_) {
      memory_start = ring.slots.empty() ? first : std::max(first, ring.start);
      if (!index_) memory_start = first;
      // Starting no lower than ring.start keeps the unsigned i - ring.start from wrapping.
      for (uint64_t i = std::max(memory_start, ring.start); i <= last && i - ring.start < ring.slots.size();
           ++i) {
        const auto& slot = ring.slots[i - ring.start];
        if (slot && *slot) total += (*slot)->size();
      }
    }
  }
  if (index_ && first < memory_start) {
    std::lock_guard lock(index_->ring_locks[row]);
    const Ring<Loc>& ring = index_->rings[row];
    const uint64_t end = std::min(last, memory_start - 1);
    for (uint64_t i = std::max(first, ring.start); i <= end && i - ring.start < ring.slots.size(); ++i) {
      if (const auto& slot = ring.slots[i - ring.start]) total += slot->len;
    }
  }
  return total;
}

// Asks memory only, since put stores an item there even when the disk queue drops it.
std::optional<uint64_t> CameraStore::newest(uint8_t row) const {
  row &= 1;
  std::lock_guard lock(locks_[row]);
  if (rings_[row].slots.empty()) return std::nullopt;
  return rings_[row].start + rings_[row].slots.size() - 1;
}

std::optional<uint64_t> CameraStore::oldest_picture() const {
  // The disk index is asked first because it can reach further back; memory answers while nothing
  // is indexed yet.
  if (index_) {
    std::lock_guard lock(index_->ring_locks[0]);
    if (auto f = index_->rings[0].first()) return f;
  }
  std::lock_guard lock(locks_[0]);
  return rings_[0].first();
}

}  // namespace tavlin_3::store
