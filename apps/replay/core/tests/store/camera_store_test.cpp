/*
 * Checks the per-camera store of pictures (row 0) and sound (row 1), first in memory alone and
 * then with a disk behind it. put places an item in the memory ring, and with a disk a background
 * writer appends it to segment files and then enters its place in an index, which get uses for
 * ticks that have left memory. Since the writer runs on its own, the disk tests wait until a late
 * tick shows up in the index, reading it under that row's lock, before they look at files.
 */
#include "tavlin_replay/store/camera_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_3::store {
namespace {

// The bytes follow from index and row, so any item can be rebuilt for comparison: item(10) starts
// with 70, item(3, 1) with 3 * 7 + 3 = 24. Values wrap at 256.
Bytes item(uint64_t index, uint8_t row = 0, size_t len = 8) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; ++i) v[i] = uint8_t(index * 7 + row * 3 + i);
  return make_bytes(std::move(v));
}

// Reduces an item to its first byte so that present and absent items compare in one expression. It
// can't be used on an item of length 0, where at(0) throws.
std::optional<uint64_t> tag(const std::optional<Bytes>& b) {
  if (!b) return std::nullopt;
  return (*b)->at(0);
}

// The ring covers the newest ticks up to its capacity, and its start moves forward with them.
TEST(CameraStore, PutKeepsCapacityAndStart) {
  CameraStore s(4);
  s.put(0, 10, item(10));
  EXPECT_EQ(s.oldest_picture(), 10u);
  s.put(0, 9, item(9));  // below start: not kept in memory
  EXPECT_FALSE(s.get(1, 9));
  EXPECT_FALSE(s.get(0, 9));
  s.put(0, 12, item(12));  // a gap at 11
  // A picture request may fall back to an earlier tick, so the gap at 11 shows the picture of 10.
  EXPECT_EQ(tag(s.get(0, 11)), tag(item(10)));
  s.put(0, 20, item(20));  // far ahead: the ring keeps 17..20
  // This is the start of the ring's window, 20 - 4 + 1 = 17, although no picture was ever put at
  // 17, 18 or 19.
  EXPECT_EQ(s.oldest_picture(), 17u);
  EXPECT_EQ(tag(s.get(0, 20)), tag(item(20)));
  EXPECT_FALSE(s.get(0, 12));

  CameraStore zero(0);  // behaves as 1
  zero.put(1, 3, item(3, 1));
  zero.put(1, 4, item(4, 1));
  EXPECT_FALSE(zero.get(1, 3));
  EXPECT_EQ(tag(zero.get(1, 4)), tag(item(4, 1)));
}

// A picture request looks at its own tick and the three before it; sound must be at the exact
// tick. A request past the newest picture, such as 500, is answered from the newest one, 5.
TEST(CameraStore, PictureLookBackAndSoundExact) {
  CameraStore s(100);
  s.put(0, 0, item(0));
  s.put(0, 5, item(5));
  s.put(1, 0, item(0, 1));
  struct Case {
    uint8_t row;
    uint64_t index;
    std::optional<uint64_t> want;
  } cases[] = {
      {0, 0, tag(item(0))},   {0, 3, tag(item(0))},  // three ticks back
      {0, 4, std::nullopt},                          // 4..1 empty, 0 too far
      {0, 5, tag(item(5))},   {0, 8, tag(item(5))},  // beyond the newest: newest of the last four
      {0, 500, tag(item(5))}, {1, 0, tag(item(0, 1))}, {1, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag(s.get(c.row, c.index)), c.want) << int(c.row) << " " << c.index;
}

// Both ends of a range are included, so 5 to 5 is one item and 2 to 4 are three; a reversed range
// is empty. Putting tick 3 again replaces the item that was there.
TEST(CameraStore, RangeAndSharing) {
  CameraStore s(10);
  for (uint64_t i = 0; i < 10; ++i) s.put(1, i, item(i, 1));
  EXPECT_TRUE(s.range(1, 5, 4).empty());
  ASSERT_EQ(s.range(1, 5, 5).size(), 1u);
  Bytes b = item(3, 1);
  s.put(1, 3, b);
  auto r = s.range(1, 2, 4);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1]->get(), b.get());  // the same block, not a copy
}

class DiskStore : public ::testing::Test {
 protected:
  tavlin_test::TempDir temp{"replay-store"};
  // Has to follow temp, from which it is initialised.
  fs::path root = temp.path();
};

TEST_F(DiskStore, OlderItemsComeBackFromDiskAndFolderGoesAtEnd) {
  DiskOptions opt;
  opt.fps = 30;
  fs::path dir = root / "session-1" / "cam-0-2";
  auto made = CameraStore::with_disk(30, dir, opt);
  ASSERT_TRUE(made) << made.error().to_string();
  StorePtr s = std::move(*made);
  // 60 minutes * 60 * 30 fps = 108000 ticks are indexed, and a segment of 600 frames covers 20
  // seconds.
  EXPECT_EQ(s->disk_index()->capacity, 108000u);
  EXPECT_EQ(s->disk_index()->segment_frames, 600u);
  // Ticks 1200 to 1299 all belong to segment 1200 / 600 = 2, so numbering goes by tick and not by
  // order of creation. The lengths vary so that a wrong offset or size would give wrong bytes.
  for (uint64_t i = 1200; i < 1300; ++i) {
    s->put(0, i, item(i, 0, 100 + i % 13));
    if (i % 2 == 0) s->put(1, i, item(i, 1, 64));
  }
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] { return s->get(0, 1299 - 40).has_value() && s->oldest_picture() == 1200u; }));
  // Tick 1299 is the last record put, so once it is indexed the earlier ones have been through the
  // writer too.
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[0]);
    return s->disk_index()->rings[0].exact(1299).has_value();
  }));
  // Memory keeps 1270..1299; older ones are read from 00000002.bin.
  EXPECT_TRUE(fs::exists(dir / "00000002.bin"));
  for (uint64_t i : {1200u, 1234u, 1269u}) {
    auto got = s->get(0, i);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(**got, *item(i, 0, 100 + i % 13)) << i;
  }
  EXPECT_EQ(**s->get(1, 1234), *item(1234, 1, 64));
  EXPECT_FALSE(s->get(1, 1235));  // no sound there, no look-back
  EXPECT_EQ(**s->get(0, 1199 + 1), *item(1200, 0, 100 + 1200 % 13));
  EXPECT_EQ(::access((root / "session-1").c_str(), R_OK | W_OK | X_OK), 0);
  // Others get no rights at all on the camera's folder.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // Letting go of the store removes its folder. The test waits for that, as it need not be
  // finished when reset returns.
  s.reset();
  EXPECT_TRUE(tavlin_test::wait_for([&] { return !fs::exists(dir); }));
}

TEST_F(DiskStore, TwoMinutesAtThirtyFpsFillSixSegments) {
  DiskOptions opt;  // 30 fps, 60 minutes
  fs::path dir = root / "session-1" / "cam-0-2";
  StorePtr s = *CameraStore::with_disk(2700, dir, opt);
  // 3600 ticks / 600 per segment = 6 files.
  for (uint64_t i = 0; i < 3600; ++i) {
    s->put(0, i, item(i, 0, 16));
    // Sound is put two ticks late, so the item made from i is stored at i - 2. That is why tick
    // 1234 is compared with item 1236 below.
    if (i >= 2) s->put(1, i - 2, item(i, 1, 12));
    if (i % 256 == 0) {  // stay within the writer's channel
      ASSERT_TRUE(tavlin_test::wait_for([&] {
        std::lock_guard l(s->disk_index()->ring_locks[0]);
        return s->disk_index()->rings[0].exact(i).has_value();
      }));
    }
  }
  // Sound tick 3597 is put after picture 3599, which makes it the very last record to wait for.
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[1]);
    return s->disk_index()->rings[1].exact(3597).has_value();
  }));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"00000000.bin", "00000001.bin", "00000002.bin", "00000003.bin",
                                             "00000004.bin", "00000005.bin"}));
  // Each segment holds 600 ticks of both rows, back to back.
  EXPECT_EQ(fs::file_size(dir / "00000002.bin"), 600u * (16 + 12));
  // Memory holds 2700 ticks, 900 to 3599 for pictures, so tick 100 can come only from the disk.
  EXPECT_EQ(**s->get(0, 100), *item(100, 0, 16));  // long gone from memory
  EXPECT_EQ(**s->get(1, 1234), *item(1236, 1, 12));
}

// The cutoff is (newest - 60) / 20. A segment goes once the cutoff is two past its number: at tick
// 99 it is 1 and segment 0 stays, at 100 it is 2 and segment 0 goes, at 120 it is 3 and segment 1
// goes.
TEST_F(DiskStore, SegmentsAreDeletedBehindTheWindow) {
  DiskOptions opt;
  opt.fps = 1;
  opt.disk_minutes = 1;  // 60 ticks kept, 20 per segment
  opt.buffer_secs = 10;
  fs::path dir = root / "cam";
  StorePtr s = *CameraStore::with_disk(10, dir, opt);
  auto put_until = [&](uint64_t from, uint64_t to) {
    for (uint64_t i = from; i <= to; ++i) s->put(0, i, item(i));
    // The file checks that follow don't wait themselves; they count on the deletion being done
    // once this tick is indexed. A failed assertion leaves just the lambda, not the test.
    ASSERT_TRUE(tavlin_test::wait_for([&] {
      std::lock_guard l(s->disk_index()->ring_locks[0]);
      return s->disk_index()->rings[0].exact(to).has_value();
    }));
  };
  put_until(0, 99);  // cutoff (99 - 60) / 20 = 1
  EXPECT_TRUE(fs::exists(dir / "00000000.bin"));
  put_until(100, 100);  // cutoff 2: segment 0 goes
  EXPECT_FALSE(fs::exists(dir / "00000000.bin"));
  EXPECT_TRUE(fs::exists(dir / "00000001.bin"));
  put_until(101, 119);
  EXPECT_TRUE(fs::exists(dir / "00000001.bin"));
  put_until(120, 120);  // cutoff 3
  EXPECT_FALSE(fs::exists(dir / "00000001.bin"));
  // A late record for a deleted segment touches no file.
  s->put(0, 5, item(5));
  // This tick comes after the late one in the writer's queue, so when it is indexed the late
  // record has been dealt with.
  put_until(121, 121);
  EXPECT_FALSE(fs::exists(dir / "00000000.bin"));
}

// Segments are written front to back and closed for good, so a record that arrives too late is
// dropped and the earlier bytes stay valid.
TEST_F(DiskStore, LateRecordForAClosedSegmentIsDropped) {
  DiskOptions opt;
  opt.fps = 1;
  opt.disk_minutes = 10;
  fs::path dir = root / "cam";
  StorePtr s = *CameraStore::with_disk(5, dir, opt);
  for (uint64_t i = 0; i < 100; ++i) s->put(0, i, item(i, 0, 50));
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[0]);
    return s->disk_index()->rings[0].exact(99).has_value();
  }));
  // Segment 0 (ticks 0..19) was closed when segment 3 began; a late item
  // for it must not be written over tick 0's bytes.
  s->put(0, 15, item(77, 0, 50));
  // Follows the late item through the writer, so waiting for tick 100 also waits for the late one.
  s->put(0, 100, item(100, 0, 50));
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[0]);
    return s->disk_index()->rings[0].exact(100).has_value();
  }));
  // Tick 15 must still read its first item, not the bytes of 77, and its neighbours at both ends
  // of the segment must be unharmed.
  for (uint64_t i : {0u, 15u, 19u}) EXPECT_EQ(**s->get(0, i), *item(i, 0, 50)) << i;
}

TEST_F(DiskStore, FullDiskNeverIndexesWrongBytes) {
  // The disk takes 1000 bytes in all, the last write partially.
  auto budget = std::make_shared<std::atomic<int64_t>>(1000);
  DiskOptions opt;
  opt.fps = 30;
  opt.pwrite = [budget](int fd, const void* data, size_t len, off_t off) -> ssize_t {
    int64_t left = budget->load();
    if (left <= 0) {
      errno = ENOSPC;
      return -1;
    }
    // A write that passes the budget is shortened, as a real disk may do. After 11 items of 90
    // bytes, 10 bytes are left, so the twelfth is cut off after 10.
    size_t n = std::min<size_t>(len, size_t(left));
    budget->fetch_sub(int64_t(n));
    return ::pwrite(fd, data, n, off);
  };
  fs::path dir = root / "cam";
  StorePtr s = *CameraStore::with_disk(5, dir, opt);
  for (uint64_t i = 0; i < 40; ++i) s->put(0, i, item(i, 0, 90));
  ASSERT_TRUE(tavlin_test::wait_for([&] { return budget->load() <= 0; }));
  // Let the writer see the rest of the records.
  s->put(1, 39, item(39, 1, 0));  // empty item: indexed without a write
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[1]);
    return s->disk_index()->rings[1].exact(39).has_value();
  }));
  // Recording in memory went on.
  EXPECT_EQ(**s->get(0, 39), *item(39, 0, 90));
  int indexed = 0;
  // Memory holds just 35 to 39 here, so each item found below is read from the file.
  for (uint64_t i = 0; i < 35; ++i) {
    std::optional<Loc> loc;
    {
      std::lock_guard l(s->disk_index()->ring_locks[0]);
      loc = s->disk_index()->rings[0].exact(i);
    }
    // Most of these ticks never reached the disk. Having no index entry is right for them; an
    // entry that leads to wrong bytes would not be.
    if (!loc) continue;
    ++indexed;
    auto got = s->get(0, i);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(**got, *item(i, 0, 90)) << i;
  }
  EXPECT_EQ(indexed, 11);  // 11 whole items of 90 bytes fit in 1000
  // Space comes back: later items land where the failed one began, and
  // every indexed item still reads its own bytes.
  budget->store(1 << 20);
  for (uint64_t i = 40; i < 46; ++i) s->put(0, i, item(i, 0, 90));
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[0]);
    return s->disk_index()->rings[0].exact(45).has_value();
  }));
  for (uint64_t i = 40; i < 46; ++i) {
    std::optional<Loc> loc;
    {
      std::lock_guard l(s->disk_index()->ring_locks[0]);
      loc = s->disk_index()->rings[0].exact(i);
    }
    ASSERT_TRUE(loc) << i;
    // 11 * 90 = 990 is where the failed item began, so its 10 stray bytes are overwritten. Tick 45
    // then starts at 990 + 5 * 90 = 1440.
    EXPECT_EQ(loc->offset, 990u + (i - 40) * 90) << i;
  }
  s->put(0, 46, item(46, 0, 90));
  s->put(0, 47, item(47, 0, 90));
  s->put(0, 48, item(48, 0, 90));
  s->put(0, 49, item(49, 0, 90));
  s->put(0, 50, item(50, 0, 90));  // memory now holds 46..50 only
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(s->disk_index()->ring_locks[0]);
    return s->disk_index()->rings[0].exact(50).has_value();
  }));
  // Reads items from before the failure (0 and 10) and after it (40 and 45), all of them now from
  // the disk.
  for (uint64_t i : {0u, 10u, 40u, 45u}) EXPECT_EQ(**s->get(0, i), *item(i, 0, 90)) << i;
}

}  // namespace
}  // namespace tavlin_3::store
