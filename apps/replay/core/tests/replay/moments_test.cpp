/*
 * Checks how a ReplayEngine cuts moments out of recorded ticks and how the moment lists are edited
 * afterwards. The engine thread is off: tests set the head tick by hand and fill camera stores
 * directly, so results can be compared as exact tick numbers. A save reads the channel's marks,
 * the camera stores and the memory limit, and adds a moment to the active list; later calls reach
 * that moment by its id. Where a test goes straight to cameras or channels, it holds the matching
 * lock.
 */
#include "tavlin_replay/replay/engine.hpp"

#include <cstdlib>
#include <ctime>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"

namespace tavlin_3::replay {
namespace {

class Moments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
  void SetUp() override { engine = make(); }
  // memory stands in for the system's free-memory figure, so a test can run into the limit with a
  // fixed number.
  std::unique_ptr<ReplayEngine> make(std::function<uint64_t()> memory = {}) {
    ReplaySettings s;
    s.width = 64;
    s.height = 36;
    EngineOptions o;
    o.start_thread = false;
    o.available_memory = std::move(memory);
    return std::make_unique<ReplayEngine>(s, o);
  }
  // A camera without an input whose store holds ticks 0..999.
  store::StorePtr camera(ReplayEngine& e, std::string name) {
    EXPECT_TRUE(e.add_camera_with(std::move(name), SourceKind(), nullptr));
    std::lock_guard lock(e.shared()->cameras_lock);
    store::StorePtr s = e.shared()->cameras.back().store;
    for (uint64_t i = 0; i < 1000; ++i) {
      // Track 0 holds pictures of 4 bytes and track 1 sound of 2 bytes, so a tick costs 6 bytes.
      // The first byte is the tick number modulo 256, which lets a test tell which tick it got:
      // 998 is stored as 230.
      s->put(0, i, store::make_bytes({uint8_t(i), 1, 2, 3}));
      s->put(1, i, store::make_bytes({uint8_t(i), 9}));
    }
    return s;
  }
  std::unique_ptr<ReplayEngine> engine;
};

TEST_F(Moments, SaveEventFromLiveKeepsTheLastEightSeconds) {
  ReplayEngine& e = *engine;
  // With the head at 1000 the live point is 998, two ticks behind it.
  e.shared()->head = 1000;
  EXPECT_FALSE(e.save_event(0));  // no camera: nothing saved, no id used
  EXPECT_EQ(e.shared()->library.last_id, 2u);
  EXPECT_EQ(e.shared()->library.moment_no, 0u);
  store::StorePtr s = camera(e, "Left");
  camera(e, "Right");
  e.mark_in(0);
  {
    std::lock_guard lock(e.shared()->channel_locks[0]);
    // A range from 998 to 998 would be empty, so the save falls back to its eight-second default.
    e.shared()->channels[0].mark_in = 998;  // at the end tick: ignored
  }
  ASSERT_TRUE(e.save_event(0));
  auto infos = e.events(e.active_list(), "", 0);
  ASSERT_EQ(infos.size(), 1u);
  const EventInfo& m = infos[0];
  EXPECT_EQ(m.name, "Moment 1");
  // Eight seconds are 240 ticks, and 998 - 240 = 758. Both end ticks belong to the moment, which
  // makes 241.
  EXPECT_EQ(m.start, 758u);
  EXPECT_EQ(m.length, 241u);
  // The library starts with last_id at 2, so the first moment gets 3. Moments and cameras are
  // numbered separately: camera "Right" is 3 as well.
  EXPECT_EQ(m.id, 3u);
  EXPECT_EQ(m.camera, 2u);  // channel A's selected camera
  EXPECT_DOUBLE_EQ(m.duration.count(), 241.0 / 30.0);
  ASSERT_EQ(m.angles.size(), 2u);
  EXPECT_EQ(m.angles[1], (std::pair<uint64_t, std::string>{3, "Right"}));
  EXPECT_EQ(m.time.size(), 8u);
  EXPECT_FALSE(e.play_state(0).mark_in);  // marks cleared by a save
  {
    std::lock_guard lock(e.shared()->library_lock);
    const events::Event* ev = e.shared()->library.find(3);
    ASSERT_EQ(ev->angles[0].video.size(), 241u);
    EXPECT_EQ(ev->angles[0].video[0]->get(), s->get(0, 758)->get());  // shared, not copied
    // Index 240 is the last tick of the moment, 758 + 240 = 998.
    EXPECT_EQ((*ev->angles[0].audio[240])->at(0), uint8_t(998));
  }
  // An out mark is used as it is.
  {
    std::lock_guard lock(e.shared()->channel_locks[0]);
    e.shared()->channels[0].mark_out = 500;
  }
  ASSERT_TRUE(e.save_event(0));
  infos = e.events(e.active_list(), "", 0);
  EXPECT_EQ(infos[1].name, "Moment 2");
  // Counted back from the mark rather than from the live point: 500 - 240 = 260.
  EXPECT_EQ(infos[1].start, 260u);
  EXPECT_EQ(infos[1].length, 241u);
}

TEST_F(Moments, SaveRangeRefusals) {
  auto low = make([] { return uint64_t(1000); });
  low->shared()->head = 1000;
  camera(*low, "cam");
  // 241 ticks of 6 bytes need more than half of 1000 bytes.
  EXPECT_FALSE(low->save_event(0));
  // A refused save must not use up a number, or the next name would skip one.
  EXPECT_EQ(low->shared()->library.moment_no, 0u);
  EXPECT_TRUE(low->save_range(0, 990, 998));  // 54 bytes fit
  // Equal ends are refused although a range includes both of them, and a reversed range is refused
  // rather than swapped.
  EXPECT_FALSE(low->save_range(0, 998, 998));
  EXPECT_FALSE(low->save_range(0, 999, 10));
}

TEST_F(Moments, RefusalsSayWhy) {
  using Kind = SaveResult::Kind;
  EXPECT_EQ(engine->save_event(0).kind, Kind::NothingRecorded);  // no camera
  auto low = make([] { return uint64_t(1000); });
  low->shared()->head = 1000;
  camera(*low, "cam");
  const struct {
    uint64_t first, last;
    Kind want;
  } cases[] = {
      {758, 998, Kind::NoMemory},  // 241 ticks of 6 bytes > 500 bytes
      {990, 998, Kind::Saved},
      {998, 998, Kind::NothingRecorded},
      {999, 10, Kind::NothingRecorded},
  };
  for (const auto& c : cases) {
    // The first range needs 241 * 6 = 1446 bytes against a limit of 500, half the reported memory;
    // the second needs only 54.
    EXPECT_EQ(low->save_range(0, c.first, c.last).kind, c.want) << c.first << ".." << c.last;
  }
  EXPECT_EQ(low->save_event(0).kind, Kind::NoMemory);
}

TEST(LocalClock, OffsetAppliedOnce) {
  using namespace std::chrono;
  // 12:05:09 UTC is 14:05:09 in a zone two hours ahead, whatever zone the
  // process itself runs in.
  const system_clock::time_point t = sys_days{year{2026} / 6 / 1} + hours(12) + minutes(5) + seconds(9);
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Berlin is itself two hours ahead in June, so a function that added the process zone on top of
  // the offset would print 16:05:09.
  EXPECT_EQ(local_clock_text(t, 2 * 3600), "14:05:09");
  EXPECT_EQ(local_clock_text(t, -5 * 3600), "07:05:09");
  // Parts of a second are cut off, not rounded up.
  EXPECT_EQ(local_clock_text(t + milliseconds(999), 0), "12:05:09");
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(Moments, SavedTimeIsTheLocalClockInAnotherZone) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  ReplayEngine& e = *engine;
  e.shared()->head = 1000;
  camera(e, "cam");
  ASSERT_TRUE(e.save_last(0, 1));
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  const std::string shown = e.events(e.active_list(), "", 0).at(0).time;
  // Within a second of the local wall clock (not two hours off).
  const int shown_secs = std::stoi(shown.substr(0, 2)) * 3600 + std::stoi(shown.substr(3, 2)) * 60 +
                         std::stoi(shown.substr(6, 2));
  // Read after the save, so it can be slightly later than the stored time; the limit of 2 seconds
  // allows for that.
  const int local_secs = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  EXPECT_LE(std::abs(local_secs - shown_secs) % (24 * 3600), 2) << shown;
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(Moments, StepLeavesLiveAndStaysInsideTheStore) {
  ReplayEngine& e = *engine;
  e.shared()->head = 1000;
  camera(e, "cam");
  // Stepping from live takes the live point as its start and leaves the channel paused there.
  e.step(0, -1);
  PlayState s = e.play_state(0);
  EXPECT_FALSE(s.live);
  EXPECT_FALSE(s.playing);
  EXPECT_DOUBLE_EQ(s.position, 997.0);  // live point 998, one back
  {
    std::lock_guard lock(e.shared()->channel_locks[0]);
    e.shared()->channels[0].position = 4.4;
  }
  // Ten back from 4.4 would be negative, so the position stops at the oldest stored tick.
  e.step(0, -10);
  EXPECT_DOUBLE_EQ(e.play_state(0).position, 0.0);
  // A playlist becomes its current moment at the cursor's offset.
  e.go_live(0);
  ASSERT_TRUE(e.save_last(0, 2));
  const uint64_t id = e.events(e.active_list(), "", 0).at(0).id;
  e.play_playlist(0, {id}, playlist::Transition::Cut);
  {
    std::lock_guard lock(e.shared()->channel_locks[0]);
    ASSERT_TRUE(e.shared()->channels[0].playlist);
    // The step starts from this offset within the moment, 20 + 3 = 23, and the channel then shows
    // the moment itself instead of the playlist.
    e.shared()->channels[0].playlist->offset = 20.0;
  }
  e.step(0, 3);
  s = e.play_state(0);
  EXPECT_FALSE(s.playlist);
  EXPECT_EQ(s.source, Source::event(id));
  EXPECT_DOUBLE_EQ(s.position, 23.0);
}

TEST_F(Moments, EditingCalls) {
  ReplayEngine& e = *engine;
  e.shared()->head = 1000;
  camera(e, "cam");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.save_last(0, 2));
  auto ids = [&](uint64_t list) {
    std::vector<uint64_t> out;
    for (const auto& m : e.events(list, "", 0)) out.push_back(m.id);
    return out;
  };
  const uint64_t first_list = e.active_list();
  EXPECT_EQ(ids(first_list), (std::vector<uint64_t>{3, 4, 5}));
  // 9 is above the top rating and is stored as 5.
  e.set_rating(3, 9);
  // Commas, semicolons and # all separate tags, and empty pieces vanish. "#Goal" repeats "goal"
  // apart from its case, so the first spelling stays.
  e.set_tags(3, "  goal, #Goal ;save  #  keeper ,, ");
  e.rename_event(3, "Keeper save");
  // Each word of the search has to match, without regard to case or a leading #. "goal striker"
  // below finds nothing because one of its words is missing.
  auto m = e.events(first_list, "#GOAL keeper", 5);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rating, 5);
  EXPECT_EQ(m[0].tags, (std::vector<std::string>{"goal", "save", "keeper"}));
  EXPECT_TRUE(e.events(first_list, "goal striker", 0).empty());
  // The first moment cannot go further up nor the last further down, so both calls leave the order
  // alone. A shift that is too large, like the +5 below, stops at the end.
  e.shift_event(3, -1);
  e.shift_event(5, +1);
  EXPECT_EQ(ids(first_list), (std::vector<uint64_t>{3, 4, 5}));
  e.shift_event(3, +5);
  EXPECT_EQ(ids(first_list), (std::vector<uint64_t>{4, 5, 3}));
  // The moved moment takes the target's place and the target slides back by one.
  e.move_event_onto(3, 4);
  EXPECT_EQ(ids(first_list), (std::vector<uint64_t>{3, 4, 5}));
  e.set_event_camera(3, 77);  // no such angle
  EXPECT_EQ(e.events(first_list, "", 0)[0].camera, 2u);

  auto second = e.add_list();
  ASSERT_TRUE(second);
  EXPECT_EQ(e.active_list(), *second);
  e.copy_event_to(3, *second);
  // Unlike a copy, a move keeps the id.
  e.move_event_to(4, *second);
  auto copied = ids(*second);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_NE(copied[0], 3u);  // the copy has a new id
  EXPECT_EQ(copied[1], 4u);
  e.move_event_onto(5, 4);  // across lists: nothing
  EXPECT_EQ(ids(first_list), (std::vector<uint64_t>{3, 5}));
  // Deleting the original leaves the copy and its pictures.
  e.play_event(1, 3);
  e.delete_event(3);
  // A channel that was playing a deleted moment goes back to live.
  EXPECT_TRUE(e.play_state(1).live);
  {
    std::lock_guard lock(e.shared()->library_lock);
    const events::Event* c = e.shared()->library.find(copied[0]);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->angles[0].video[0].has_value());
  }
  // Removing the active list makes the first one active; the last one stays.
  e.play_event(0, 4);
  e.remove_list(*second);
  EXPECT_EQ(e.active_list(), first_list);
  EXPECT_TRUE(e.play_state(0).live);
  // The last remaining list cannot be removed, and an unknown list id leaves the active list as it
  // was.
  e.remove_list(first_list);
  EXPECT_EQ(e.lists().size(), 1u);
  e.set_active_list(12345);
  EXPECT_EQ(e.active_list(), first_list);
}

}  // namespace
}  // namespace tavlin_3::replay
