#pragma once
// Per-camera frame store: one JPEG picture (row 0) and one tick of 16-bit
// PCM sound (row 1) per tick index, the newest `capacity` ticks of each in
// memory, and with the disk cache on every item also appended to segment
// files by the camera's own writer thread ("replay-disk"). Items are shared
// immutable byte blocks: storing, reading from memory and saving a moment
// only change reference counts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tavlin/error.hpp"
#include "tavlin_replay/store/bytes.hpp"
#include "tavlin_replay/store/ring.hpp"

namespace tavlin_3::store {

namespace fs = std::filesystem;

// Where an item lies on disk.
struct Loc {
  uint64_t segment = 0;
  uint64_t offset = 0;
  uint32_t len = 0;
  friend bool operator==(const Loc&, const Loc&) = default;
};

// One item on its way to the disk writer.
struct Record {
  Bytes bytes;
  uint64_t index = 0;
  uint8_t row = 0;
};

// Positional write used by the disk writer; replaceable so tests can make
// the disk fill up. Same contract as pwrite(2).
using PwriteFn = std::function<ssize_t(int fd, const void* data, size_t len, off_t offset)>;

struct DiskOptions {
  uint32_t fps = 30;
  uint32_t disk_minutes = 60;
  uint32_t buffer_secs = 90;
  PwriteFn pwrite;  // empty: ::pwrite
};

// An open file descriptor shared by readers; closed with the last reference.
struct FileHandle {
  explicit FileHandle(int fd) : fd(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd = -1;
};

// The camera's index of what lies on disk, shared by its store (reads) and
// its writer thread (the only writer).
struct DiskIndex {
  fs::path dir;
  uint64_t capacity = 0;        // ticks kept on disk
  uint64_t segment_frames = 1;  // ticks per segment file
  // rings[row] guarded by ring_locks[row].
  std::mutex ring_locks[2];
  Ring<Loc> rings[2];
  // Read handles by segment, guarded by files_lock; emptied when a 17th is
  // needed.
  std::mutex files_lock;
  std::map<uint64_t, std::shared_ptr<FileHandle>> files;

  static constexpr size_t kMaxReadHandles = 16;
};

// "00000002.bin".
std::string segment_name(uint64_t segment);

class RecordChannel;  // bounded, 512 records, drops the newest when full

class CameraStore {
 public:
  static constexpr size_t kChannelRecords = 512;

  // Memory only.
  explicit CameraStore(uint64_t capacity);
  ~CameraStore();
  // With the disk cache: stops taking records and waits until the writer
  // has written what was queued and removed the camera's folder, at most
  // until `deadline`. True when the writer has ended (or there is none).
  bool stop_writer(std::chrono::steady_clock::time_point deadline);
  CameraStore(const CameraStore&) = delete;
  CameraStore& operator=(const CameraStore&) = delete;

  // A store with a disk part writing into `dir` (made 0700 with any missing
  // parent): starts the detached writer thread "replay-disk", which removes
  // `dir` once this store is gone.
  static tavlin::Result<std::shared_ptr<CameraStore>> with_disk(uint64_t capacity, const fs::path& dir,
                                                                const DiskOptions& options);

  void put(uint8_t row, uint64_t index, Bytes bytes);
  std::optional<Bytes> get(uint8_t row, uint64_t index) const;
  std::vector<std::optional<Bytes>> range(uint8_t row, uint64_t first, uint64_t last) const;
  // Bytes a range() of these ticks would hold, summed from the memory ring
  // and, for ticks older than it, the disk index; nothing is read or copied.
  uint64_t range_bytes(uint8_t row, uint64_t first, uint64_t last) const;
  // Newest tick held in memory for a row.
  std::optional<uint64_t> newest(uint8_t row) const;
  // First stored picture tick: disk index first, else memory.
  std::optional<uint64_t> oldest_picture() const;

  bool has_disk() const { return index_ != nullptr; }
  uint64_t capacity() const { return capacity_; }
  const std::shared_ptr<DiskIndex>& disk_index() const { return index_; }

 private:
  std::optional<Bytes> get_disk(uint8_t row, uint64_t index) const;

  uint64_t capacity_;
  // rings_[row] guarded by locks_[row]; row 0 and row 1 never wait for each other.
  mutable std::mutex locks_[2];
  Ring<Bytes> rings_[2];
  std::shared_ptr<RecordChannel> channel_;  // null without a disk part
  std::shared_ptr<DiskIndex> index_;
};

using StorePtr = std::shared_ptr<CameraStore>;

}  // namespace tavlin_3::store
