#pragma once
// The process-wide data-parallel pool for row-parallel pixel work. All pixel
// code runs its rows through for_rows so there is one pool per process
// (oneTBB's default arena; a caller may confine the work by running inside
// its own tbb::task_arena). Each row task must depend only on its own row of
// the destination and on read-only data, so the result never depends on how
// rows are divided.
#include <cstddef>
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace tavlin_media {

// Work below this many bytes per call runs on the calling thread: handing it
// to the pool would cost more than the work.
inline constexpr size_t kSerialBytes = 64 * 1024;

// Calls fn(y) for every y in [begin, end). bytes_per_row is a cost hint
// (how many bytes a row touches); small jobs stay on the calling thread.
template <class Fn>
void for_rows(uint32_t begin, uint32_t end, size_t bytes_per_row, Fn&& fn) {
  if (begin >= end) return;
  const size_t rows = end - begin;
  if (rows == 1 || rows * bytes_per_row <= kSerialBytes) {
    for (uint32_t y = begin; y < end; ++y) fn(y);
    return;
  }
  // About 64 KiB of work per task: oneTBB's scheduling (waking workers,
  // stealing) stays small against the row work, and a 1080p frame still
  // splits into a couple of hundred tasks to balance.
  size_t grain = bytes_per_row == 0 ? rows : (64 * 1024 + bytes_per_row - 1) / bytes_per_row;
  if (grain == 0) grain = 1;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(begin, end, grain),
                    [&fn](const tbb::blocked_range<uint32_t>& r) {
                      for (uint32_t y = r.begin(); y != r.end(); ++y) fn(y);
                    });
}

}  // namespace tavlin_media
