/*
 * Runs the replay engine with real GStreamer inputs, JPEG encoding, disk stores and exports. Most
 * tests switch the engine's own thread off and call tick themselves, so the tick number is known
 * at each check; the others leave it running to test pacing, shutdown and concurrent use.
 * Encoding, disk writes and exports finish on other threads even then, which is why their results
 * are polled with wait_for instead of read at once. State reached through shared() is mostly read
 * under the lock that belongs to it.
 */
#include "tavlin_replay/replay/engine.hpp"

#include <cstdlib>

#include <gst/gst.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/store/session.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_3::replay {
namespace {

using tavlin_media::input::kinds::TestPattern;

// GStreamer is initialised once for the suite, before any engine exists. The 64×36 pictures keep
// encoding cheap; the other settings keep their defaults, including 30 fps.
class EngineGst : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
  static ReplaySettings small() {
    ReplaySettings s;
    s.width = 64;
    s.height = 36;
    return s;
  }
};

TEST_F(EngineGst, EightCamerasAtMostAndSelection) {
  ReplayEngine e(small(), EngineOptions{.start_thread = false});
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(e.add_camera("cam " + std::to_string(i), SourceKind(TestPattern{})));
  EXPECT_FALSE(e.add_camera("ninth", SourceKind(TestPattern{})));
  auto cams = e.cameras();
  ASSERT_EQ(cams.size(), 8u);
  EXPECT_EQ(cams.front().id, 2u);  // the id counter starts at 1, new value is the id
  EXPECT_EQ(cams.back().id, 9u);
  EXPECT_EQ(cams.back().name, "cam 7");
  EXPECT_EQ(e.camera_configs().size(), 8u);
  // The first camera added becomes the selection of both channels, and later ones leave it alone.
  EXPECT_EQ(e.play_state(0).camera, 2u);
  EXPECT_EQ(e.play_state(1).camera, 2u);
  // Channel 1 moves off camera 2 first, so the removal must change channel 0 and leave channel 1
  // as it is.
  e.select_camera(1, 5);
  e.remove_camera(2);
  EXPECT_EQ(e.play_state(0).camera, 3u);  // the first remaining
  EXPECT_EQ(e.play_state(1).camera, 5u);  // untouched
  for (uint64_t id = 3; id <= 9; ++id) e.remove_camera(id);
  EXPECT_FALSE(e.play_state(0).camera);
  EXPECT_FALSE(e.play_state(1).camera);
  EXPECT_TRUE(e.add_camera("again", SourceKind(TestPattern{})));
  EXPECT_EQ(e.cameras().front().id, 10u);  // ids are never reused
}

TEST_F(EngineGst, TicksRecordPicturesAndSoundFromTickTwo) {
  ReplayEngine e(small(), EngineOptions{.start_thread = false});
  // The test keeps its own handle on the input so that it can push sound into it.
  auto runtime = tavlin_media::input::InputRuntime::start(SourceKind(TestPattern{}), 64, 36);
  ASSERT_TRUE(e.add_camera_with("cam", SourceKind(TestPattern{}), runtime));
  store::StorePtr store;
  {
    // The lock covers only the lookup in the camera list; the copied store pointer is used after
    // it is released.
    std::lock_guard lock(e.shared()->cameras_lock);
    store = e.shared()->cameras.front().store;
  }
  // 6400 samples are two ticks' worth at 30 fps, exactly what the capture needs before it yields
  // its first chunk.
  std::vector<float> sound(6400, 0.25f);
  runtime->push_audio(sound);
  e.tick();  // tick 0
  e.tick();  // tick 1
  EXPECT_FALSE(store->get(1, 0));
  EXPECT_FALSE(store->get(1, 1));
  Monitor m = e.monitor();
  EXPECT_EQ(m.serial, 2u);
  // Levels are keyed by camera id, and the first camera has id 2.
  ASSERT_EQ(m.levels.count(2), 1u);
  EXPECT_FLOAT_EQ(m.levels.at(2), 0.25f);
  e.tick();  // tick 2: its (silent) chunk is the first stored, under 0
  ASSERT_TRUE(store->get(1, 0));
  // One tick is 3200 samples, stored as two bytes each.
  EXPECT_EQ((*store->get(1, 0))->size(), 6400u);
  EXPECT_FALSE(store->get(1, 1));
  // This makes six ticks in all, 0 to 5, which is also the inclusive range that buffer_range
  // reports below.
  for (int i = 0; i < 3; ++i) e.tick();
  // The encoder stores each tick's JPEG under its own index.
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    std::lock_guard l(e.shared()->cameras_lock);
    auto bytes = store->range(0, 0, 5);
    return std::all_of(bytes.begin(), bytes.end(), [](const auto& b) { return b.has_value(); });
  }));
  auto pic = jpeg::decode(**store->get(0, 4));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 64u);
  EXPECT_EQ(pic->height, 36u);
  EXPECT_TRUE(e.cameras().front().has_audio);
  EXPECT_EQ(e.buffer_range(), (std::pair<uint64_t, uint64_t>{0, 5}));
}

TEST_F(EngineGst, SecondChannelOnlyWhileUsedAndThumbsEveryThirdTick) {
  ReplayEngine e(small(), EngineOptions{.start_thread = false});
  ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
  e.shared()->two_channels = false;
  e.tick();
  Monitor m = e.monitor();
  EXPECT_TRUE(m.frames[0]);
  EXPECT_FALSE(m.frames[1]);
  ASSERT_EQ(m.thumbs.size(), 1u);
  // Thumbnails have a fixed size that does not follow the 64×36 recording.
  EXPECT_EQ(m.thumbs.at(2)->width, 320u);
  EXPECT_EQ(m.thumbs.at(2)->height, 180u);
  {
    std::lock_guard lock(e.shared()->last_frames_lock);
    EXPECT_TRUE(e.shared()->last_frames[0]);
    EXPECT_FALSE(e.shared()->last_frames[1]);
  }
  // The comparisons below are between picture pointers, so equality means the thumbnail was reused
  // and not merely drawn alike.
  const FramePtr first_thumb = m.thumbs.at(2);
  e.shared()->two_channels = true;
  e.tick();
  e.tick();
  m = e.monitor();
  EXPECT_TRUE(m.frames[1]);
  EXPECT_EQ(m.thumbs.at(2), first_thumb);  // ticks 1 and 2 keep it
  e.tick();                                // tick 3 makes new ones
  EXPECT_NE(e.monitor().thumbs.at(2), first_thumb);
}

// Encodes a plain grey picture. Quality 95 without chroma subsampling keeps the decoded value
// close to the input, so the tests can tell pictures apart by grey level with a tolerance of 3.
// TurboJPEG allocates the output because out starts as null, so the bytes are copied before tjFree
// releases it.
store::Bytes grey_jpeg(uint8_t grey) {
  Frame f = Frame::solid(64, 36, {grey, grey, grey, 255});
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long len = 0;
  tjCompress2(tj, f.data.data(), 64, 0, 36, TJPF_RGBA, &out, &len, TJSAMP_444, 95, 0);
  std::vector<uint8_t> bytes(out, out + len);
  tjFree(out);
  tjDestroy(tj);
  return store::make_bytes(std::move(bytes));
}

TEST_F(EngineGst, ChannelBFollowsAWithItsOwnAngle) {
  ReplayEngine e(small(), EngineOptions{.start_thread = false});
  uint64_t id;
  {
    std::lock_guard lock(e.shared()->library_lock);
    events::Event ev;
    ev.id = id = e.shared()->library.next_id();
    ev.length = 50;
    ev.camera = 2;
    // All 50 entries of an angle hold the same picture, so the grey level reveals which angle is
    // shown at any position: 40 for camera 2 and 200 for camera 3.
    ev.angles.push_back(
        events::Angle{"a", std::vector<std::optional<store::Bytes>>(50, grey_jpeg(40)), {}, 2});
    ev.angles.push_back(
        events::Angle{"b", std::vector<std::optional<store::Bytes>>(50, grey_jpeg(200)), {}, 3});
    e.shared()->library.lists.front().events.push_back(ev);
  }
  // With sync_b set, channel B takes its source and position from channel A. Playing the moment on
  // channel 0 alone is therefore enough to drive both.
  e.shared()->sync_b = true;
  e.play_event(0, id);
  struct Case {
    uint64_t b_camera;
    int want_grey;
  } cases[] = {{3, 200}, {9, 40}};  // 9 is no angle of the moment: B shows A's camera
  for (const auto& c : cases) {
    e.select_camera(1, c.b_camera);
    e.tick();
    Monitor m = e.monitor();
    ASSERT_TRUE(m.frames[0] && m.frames[1]);
    EXPECT_NEAR(m.frames[0]->pixel(10, 10)[0], 40, 3);
    EXPECT_NEAR(m.frames[1]->pixel(10, 10)[0], c.want_grey, 3) << c.b_camera;
    PlayState a = e.play_state(0), b = e.play_state(1);
    EXPECT_EQ(b.source, a.source);
    EXPECT_EQ(b.position, a.position);
    EXPECT_EQ(b.camera, c.b_camera);  // B keeps its own selection
  }
}

TEST_F(EngineGst, ThreadPacesTicksAndDropJoins) {
  ReplaySettings s = small();
  s.fps = 50;
  auto start = std::chrono::steady_clock::now();
  {
    ReplayEngine e(s);
    ASSERT_TRUE(e.has_thread());
    ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // At 50 fps, 400 ms are about 20 ticks. The limits of 10 and 30 leave room for a slow start or
    // a late wake-up, yet a loop without pacing would run far past them.
    const uint64_t head = e.shared()->head.load();
    EXPECT_GE(head, 10u);
    EXPECT_LE(head, 30u);  // paced, not free running
    EXPECT_GT(e.monitor().serial, 0u);
  }
  // The engine is destroyed at the end of the block above, so this limit also covers joining its
  // thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(EngineGst, MomentFromLongAgoComesBackFromDiskPlaysAndExports) {
  tavlin_test::TempDir temp("replay-long");
  ReplaySettings s = small();
  s.buffer_secs = 10;  // memory keeps 300 ticks
  s.disk = true;
  s.disk_minutes = 5;
  s.cache_dir = (temp.path() / "cache").string();
  {
    ReplayEngine e(s, EngineOptions{.start_thread = false});
    // No input runtime is passed; the test writes the pictures into the store itself.
    ASSERT_TRUE(e.add_camera_with("cam", SourceKind(TestPattern{}), nullptr));
    store::StorePtr st;
    {
      std::lock_guard lock(e.shared()->cameras_lock);
      st = e.shared()->cameras.front().store;
    }
    ASSERT_TRUE(st->has_disk());
    for (uint64_t i = 0; i < 3600; ++i) {  // two minutes at 30 fps
      // Ticks before 600 are dark and later ones bright. Memory ends up holding only the last 300
      // ticks, all bright, so a dark picture later on can only have come from disk.
      st->put(0, i, grey_jpeg(uint8_t(i < 600 ? 30 : 220)));
      // Waiting at every 256th picture keeps this loop from running far ahead of the disk writer.
      // The ring's lock is held for each look at its index.
      if (i % 256 == 0) {
        ASSERT_TRUE(tavlin_test::wait_for([&] {
          std::lock_guard l(st->disk_index()->ring_locks[0]);
          return st->disk_index()->rings[0].exact(i).has_value();
        }));
      }
    }
    ASSERT_TRUE(tavlin_test::wait_for([&] {
      std::lock_guard l(st->disk_index()->ring_locks[0]);
      return st->disk_index()->rings[0].exact(3599).has_value();
    }));
    // No tick has run, so head is moved by hand to one past the last stored index. Five disk
    // minutes are 9000 ticks, more than 3600, so the range still begins at 0.
    e.shared()->head = 3600;
    EXPECT_EQ(e.buffer_range().first, 0u);
    // 100 seconds back: ticks 500..589, read back from disk on a thread.
    ASSERT_TRUE(e.save_range(0, 500, 589));
    std::vector<EventInfo> moments;
    // The moment shows up in the list only after the disk read has finished, so an empty list
    // means it is still being loaded.
    ASSERT_TRUE(tavlin_test::wait_for([&] { return !(moments = e.events(e.active_list(), "", 0)).empty(); }));
    const uint64_t id = moments[0].id;
    e.play_event(0, id);
    e.tick();
    Monitor m = e.monitor();
    ASSERT_TRUE(m.frames[0]);
    // The saved range lies below tick 600, so the picture must be the dark one, 30, and not 220.
    EXPECT_NEAR(m.frames[0]->pixel(10, 10)[0], 30, 3);
    fs::path file = temp.path() / "long-ago.mp4";
    e.export_event(id, file, true, 1.0f);
    std::optional<ExportState> state;
    ASSERT_TRUE(tavlin_test::wait_for(
        [&] {
          // The export runs in the background. An empty state or Running means keep waiting; Done
          // and Failed both end the wait, and the check after it tells them apart.
          state = e.export_state(ExportKey::moment(id));
          return state && state->kind != ExportState::Kind::Running;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(state->kind, ExportState::Kind::Done) << state->text;
    EXPECT_GT(fs::file_size(file), 1000u);
  }
}

// Everything at once, for the sanitizers: eight cameras recording, both
// channels playing, the window polling, a save and an export running.
TEST_F(EngineGst, EightCamerasBothChannelsASaveAndAnExport) {
  tavlin_test::TempDir temp("replay-stress");
  ReplaySettings s;
  s.width = 160;
  s.height = 90;
  ReplayEngine e(s);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
  // The engine runs on its own thread here, so this pause lets it record something for save_last
  // to pick up.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(e.save_last(0, 1));
  e.toggle_play(0);
  e.select_camera(1, 5);
  e.shuttle(1, -1);
  e.toggle_quad(1);
  std::atomic<bool> stop{false};
  // Plays the part of a window: it keeps reading engine state every 5 ms while the main thread
  // changes it, until stop is set.
  std::thread window([&] {
    while (!stop) {
      (void)e.monitor();
      (void)e.cameras();
      (void)e.play_state(1);
      (void)e.buffer_range();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // These pictures are still in memory, so the saved moment is listed at once and no wait is
  // needed, unlike a moment read back from disk.
  auto moments = e.events(e.active_list(), "", 0);
  ASSERT_EQ(moments.size(), 1u);
  e.export_event(moments[0].id, temp.path() / "x.mp4", true, 0.5f);
  e.play_event(1, moments[0].id);
  e.set_speed(0, -1.0f);
  std::optional<ExportState> state;
  // EXPECT lets the test go on after a timeout, so the window thread is still stopped and joined.
  // Returning here would destroy a joinable std::thread, which terminates the process. The state
  // is asserted only after the join.
  EXPECT_TRUE(tavlin_test::wait_for(
      [&] {
        state = e.export_state(ExportKey::moment(moments[0].id));
        return state && state->kind != ExportState::Kind::Running;
      },
      std::chrono::seconds(120)));
  stop = true;
  window.join();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, ExportState::Kind::Done) << state->text;
  EXPECT_GT(e.monitor().serial, 10u);
}

TEST_F(EngineGst, DiskSessionFolderLivesWithTheEngine) {
  tavlin_test::TempDir temp("replay-engine");
  fs::path root = temp.path() / "cache";
  ReplaySettings s = small();
  s.disk = true;
  s.cache_dir = root.string();
  // The session folder is named after the process id, so the test can work out the path before the
  // engine exists.
  fs::path session = store::session_dir(root, uint32_t(::getpid()));
  {
    ReplayEngine e(s, EngineOptions{.start_thread = false});
    EXPECT_EQ(e.shared()->session_dir, session);
    // Read before the camera is added, because the camera's folder name takes the sequence value
    // current at that moment, followed by the camera id, 2.
    const uint64_t seq = DIR_SEQ.load();
    ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
    EXPECT_TRUE(fs::is_directory(session / fmt::format("cam-{}-2", seq)));
    EXPECT_FALSE(e.cameras().front().error);
  }
  EXPECT_TRUE(tavlin_test::wait_for([&] { return !fs::exists(session); }, std::chrono::seconds(5)));
  // A cache root open to others is refused: memory only, with the reason shown.
  fs::create_directories(temp.path() / "open");
  fs::permissions(temp.path() / "open", fs::perms::all);
  s.cache_dir = (temp.path() / "open").string();
  {
    ReplayEngine e(s, EngineOptions{.start_thread = false});
    // The engine still starts and accepts cameras without a session folder; the refusal is
    // reported through the camera's error.
    EXPECT_FALSE(e.shared()->session_dir);
    ASSERT_TRUE(e.add_camera("cam", SourceKind(TestPattern{})));
    auto info = e.cameras().front();
    ASSERT_TRUE(info.error);
    EXPECT_NE(info.error->find("open to other users"), std::string::npos) << *info.error;
  }
}

}  // namespace
}  // namespace tavlin_3::replay

namespace tavlin_3::replay {
namespace {

// Drops an engine whose recording thread and disk writers are active. Holding it by unique_ptr
// lets the test choose the moment and time the destructor.
TEST_F(EngineGst, DroppingTheEngineRemovesItsSessionFolderBeforeItReturns) {
  tavlin_test::TempDir temp("replay-drop");
  fs::path root = temp.path() / "cache";
  ReplaySettings s = small();
  s.disk = true;
  s.cache_dir = root.string();
  const fs::path session = store::session_dir(root, uint32_t(::getpid()));
  auto e = std::make_unique<ReplayEngine>(s);  // with its thread: the writers are busy
  ASSERT_TRUE(e->add_camera("cam", SourceKind(TestPattern{})));
  // More than 20 recorded ticks make sure that there is recording under way to shut down.
  ASSERT_TRUE(tavlin_test::wait_for([&] { return e->buffer_range().second > 20; }));
  ASSERT_TRUE(fs::exists(session));
  const auto before = std::chrono::steady_clock::now();
  e.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kShutdownLimit + std::chrono::seconds(2));
  // Checked directly, without wait_for: the folder must be gone by the time the destructor
  // returns.
  EXPECT_FALSE(fs::exists(session));
}

TEST_F(EngineGst, CacheRootRules) {
  tavlin_test::TempDir temp("replay-root");
  ReplaySettings s = small();
  s.disk = true;
  // Write permission for the group or for others gets a root refused. Read and search permission
  // alone is accepted and then removed, so 0755 and 0750 both end up as 0700.
  const struct {
    fs::perms mode;
    bool accepted;
  } cases[] = {
      {fs::perms(0755), true},  // mkdir's usual mode: tightened and used
      {fs::perms(0750), true},  {fs::perms(0700), true}, {fs::perms(0775), false},  // group may write
      {fs::perms(0757), false},                                                     // others may write
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path root = temp.path() / ("root-" + std::to_string(n++));
    fs::create_directories(root);
    // Set explicitly because the mode of a newly created directory depends on the umask.
    fs::permissions(root, c.mode);
    // A dead process's folder, swept only from a root that was accepted.
    const fs::path stale = root / "session-999999999";
    fs::create_directories(stale / "cam-1-1");
    s.cache_dir = root.string();
    ReplayEngine e(s, EngineOptions{.start_thread = false});
    EXPECT_EQ(e.shared()->session_dir.has_value(), c.accepted) << root;
    EXPECT_EQ(e.shared()->session_error.has_value(), !c.accepted) << root;
    // A refused root must be left as it was, including the old folder.
    EXPECT_EQ(fs::exists(stale), !c.accepted) << root;
    if (c.accepted) {
      EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms(0700)) << root;
    }
  }
}

}  // namespace
}  // namespace tavlin_3::replay

namespace tavlin_3::replay {
namespace {

// Makes the encoder fail after it has started, by pushing an 8×8 picture into a pipeline set up
// for 64×36, and expects the failure to appear in the camera's info.
TEST_F(EngineGst, EncoderFailingWhileRunningShowsOnTheCamera) {
  ReplayEngine e(small(), EngineOptions{.start_thread = false});
  ASSERT_TRUE(e.add_camera_with("cam", SourceKind(TestPattern{}), nullptr));
  EXPECT_FALSE(e.cameras().front().error);
  // A picture of the wrong size breaks the running pipeline.
  auto wrong = tavlin_media::Frame::try_make(8, 8);
  ASSERT_TRUE(wrong);
  auto frame = std::make_shared<const tavlin_media::Frame>(std::move(*wrong));
  std::optional<std::string> error;
  // The failure arrives from the running pipeline some time after a push, so the picture is pushed
  // again on each poll until an error shows. The inner block releases cameras_lock before
  // cameras() is called, leaving that call free to take it.
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    {
      std::lock_guard lock(e.shared()->cameras_lock);
      e.shared()->cameras.front().encoder->push(1, frame);
    }
    error = e.cameras().front().error;
    return error.has_value();
  }));
  EXPECT_TRUE(error->starts_with("JPEG: ")) << *error;
}

}  // namespace
}  // namespace tavlin_3::replay
