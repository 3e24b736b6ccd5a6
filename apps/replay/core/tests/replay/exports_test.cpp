/*
 * Renders stored moments and playlists to MP4 with a ReplayEngine whose thread is off, then judges
 * each file from outside the engine. Tests put moments straight into the library under its lock,
 * start a job with export_event or export_playlist, and poll export_state by key until the job is
 * no longer Running. The results are checked with gst-discoverer for length and codecs, a walk
 * over the raw MP4 boxes for layout, and a GStreamer decode for loudness. The last test follows
 * the same start-then-poll pattern for still pictures through save_still and still_state.
 */
#include "tavlin_replay/export/mp4_writer.hpp"

#include <cmath>
#include <fstream>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/replay/engine.hpp"
#include "tavlin_replay/store/pcm.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_3::replay {
namespace {

// duration stays 0 when no length could be read, so a length check fails on it instead of passing
// by luck. text keeps the tool's whole output for failure messages.
struct Probe {
  bool ok = false;
  double duration = 0.0;
  std::string text;
};

// gst-discoverer-1.0's view of a file: its duration and stream summary.
Probe discover(const fs::path& file) {
  // The single quotes carry spaces and double quotes through the shell, so the path itself must
  // not contain a single quote. Error output is merged in so that text explains a failure.
  std::string cmd = "gst-discoverer-1.0 -v '" + file.string() + "' 2>&1";
  Probe p;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return p;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) p.text.append(buf, n);
  // The output is read to its end first: a child blocked on a full pipe would never exit. pclose
  // gives 0 only for a normal exit with code 0.
  p.ok = ::pclose(f) == 0;
  auto at = p.text.find("Duration: ");
  if (at != std::string::npos) {
    int h = 0, m = 0;
    double s = 0;
    // "Duration: " is 10 characters long, so at + 10 lands on the hours. "0:00:03.500000000" gives
    // h = 0, m = 0, s = 3.5 and so 3.5 seconds. Unless all three fields parse, duration keeps its
    // 0.
    if (std::sscanf(p.text.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) == 3)
      p.duration = h * 3600 + m * 60 + s;
  }
  return p;
}

// Top-level MP4 box types in file order.
std::vector<std::string> boxes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (;;) {
    // A box opens with a 4-byte big-endian size, which counts the header too, and a 4-letter type.
    // Bytes 00 00 00 20 followed by "ftyp" mean size 32, so 24 bytes are left to skip.
    unsigned char h[8];
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    uint64_t size = (uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    out.emplace_back(reinterpret_cast<char*>(h + 4), 4);
    uint64_t skip;
    // Size 1 means that the real size follows as a 64-bit number. The header is then 16 bytes
    // long, not 8, and that much is taken off before skipping.
    if (size == 1) {
      unsigned char l[8];
      if (!in.read(reinterpret_cast<char*>(l), 8)) break;
      size = 0;
      for (unsigned char c : l) size = size << 8 | c;
      skip = size - 16;
    } else if (size == 0) {
      // Size 0 means the box runs to the end of the file, so no other box can follow.
      break;
    } else {
      skip = size - 8;
    }
    // Seeking past the end does not end the loop by itself; the next header read fails and does.
    in.seekg(std::streamoff(skip), std::ios::cur);
  }
  return out;
}

// The loudest decoded sample of a file's sound, or -1 when it has none.
float audio_peak(const fs::path& file) {
  GstElement* p = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  // sync=false hands samples over as fast as they decode, not at playing speed. The FALSE argument
  // asks for no ghost pads, so the demuxer is fetched by its name d and linked to the file source
  // by hand.
  GstElement* bin = gst_parse_bin_from_description(
      "qtdemux name=d d.audio_0 ! queue ! aacparse ! avdec_aac ! audioconvert ! audio/x-raw,format=F32LE ! "
      "appsink name=s sync=false",
      FALSE, nullptr);
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(p), src, bin, nullptr);
  GstElement* demux = gst_bin_get_by_name(GST_BIN(bin), "d");
  gst_element_link(src, demux);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "s");
  gst_element_set_state(p, GST_STATE_PLAYING);
  float peak = -1.0f;
  // The pull returns null at end of stream and also after 10 seconds without a sample. The second
  // case ends the loop for a file that has no sound track.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstMapInfo map;
    GstBuffer* b = gst_sample_get_buffer(sample);
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
      // The first readable buffer lifts the peak from -1 to 0. A silent track therefore gives
      // about 0 and a missing one gives -1, and callers can tell them apart.
      peak = std::max(peak, 0.0f);
      const float* f = reinterpret_cast<const float*>(map.data);
      for (size_t i = 0; i < map.size / 4; ++i) peak = std::max(peak, std::abs(f[i]));
      gst_buffer_unmap(b, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  // gst_bin_get_by_name returned new references, so both elements are released here. src and bin
  // belong to the pipeline and go with it, after it has been brought to the NULL state.
  gst_object_unref(sink);
  gst_object_unref(demux);
  gst_object_unref(p);
  return peak;
}

// Red and green move in opposite directions, so pictures with different grey values differ in
// colour as well: grey 10 gives 10, 245, 90.
store::Bytes jpeg_of(uint32_t w, uint32_t h, uint8_t grey) {
  Frame f = Frame::solid(w, h, {grey, uint8_t(255 - grey), 90, 255});
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long len = 0;
  tjCompress2(tj, f.data.data(), int(w), 0, int(h), TJPF_RGBA, &out, &len, TJSAMP_420, 80, 0);
  // The JPEG is copied out because the buffer was allocated by TurboJPEG and has to go back
  // through tjFree.
  std::vector<uint8_t> bytes(out, out + len);
  tjFree(out);
  tjDestroy(tj);
  return store::make_bytes(std::move(bytes));
}

// Each test gets its own small engine and temporary directory. With the thread off, the engine
// ticks only when a test calls tick(), yet export jobs still run to their end.
class Export : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
  // factories decides which GStreamer elements count as installed, which lets a test hide encoders
  // that the machine really has.
  std::unique_ptr<ReplayEngine> engine(tavlin_media::output::FactoryLookup factories = {}) {
    ReplaySettings s;
    s.width = 160;
    s.height = 90;
    EngineOptions o;
    o.start_thread = false;
    o.factories = std::move(factories);
    return std::make_unique<ReplayEngine>(s, o);
  }
  // A moment of `frames` ticks with pictures and a 440 Hz tone.
  static uint64_t moment(ReplayEngine& e, uint64_t frames) {
    events::Angle angle{"cam", {}, {}, 2};
    // One tick of sound: 1600 stereo pairs at 48000 Hz last 1/30 second, and left and right make
    // 3200 floats.
    std::vector<float> tone(3200);
    for (uint64_t i = 0; i < frames; ++i) {
      angle.video.push_back(jpeg_of(160, 90, uint8_t(i * 2)));
      for (size_t k = 0; k < tone.size(); k += 2) {
        // The sample number counts on across ticks, so the tone has no break at a tick border:
        // tick 1 starts at sample 1600, where tick 0 ended at 1599. The 0.5 amplitude is what the
        // loudness check later relies on.
        tone[k] = tone[k + 1] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i * 1600 + k / 2) / 48000));
      }
      angle.audio.push_back(store::make_bytes(store::pcm_encode(tone)));
    }
    // The slow encoding is done before the lock is taken. Taking the id and adding the moment
    // happen under one lock, so no other user of the library comes between them.
    std::lock_guard lock(e.shared()->library_lock);
    events::Event ev;
    ev.id = e.shared()->library.next_id();
    ev.length = frames;
    // Must match the camera number of an angle, here the 2 given to the angle above.
    ev.camera = 2;
    ev.angles.push_back(std::move(angle));
    e.shared()->library.lists.front().events.push_back(ev);
    return ev.id;
  }
  static std::optional<ExportState> finished(ReplayEngine& e, ExportKey key) {
    // Stays empty when the key never gets an entry, and may still say Running after 60 seconds.
    // The wait's own result is dropped, so callers have to check the state.
    std::optional<ExportState> state;
    tavlin_test::wait_for(
        [&] {
          state = e.export_state(key);
          return state && state->kind != ExportState::Kind::Running;
        },
        std::chrono::seconds(60));
    return state;
  }
  tavlin_test::TempDir temp{"replay-export"};
  // Initialised from temp, so it has to be declared after it.
  fs::path dir = temp.path();
};

TEST_F(Export, MomentAtHalfAndFullSpeed) {
  auto e = engine();
  uint64_t id = moment(*e, 90);
  struct Case {
    float speed;
    double seconds;
    // 90 ticks at 30 per second are 3 s, so half speed gives 6 s. The last two rows expect limits
    // on the speed: 0.05 acts as 0.1 (3 / 0.1 = 30 s), and 6 acts as 4 (90 / 4 = 22.5, rounded up
    // to 23 frames).
    bool sound;
  } cases[] = {{0.5f, 6.0, false}, {1.0f, 3.0, true}, {0.05f, 30.0, false}, {6.0f, 23.0 / 30.0, false}};
  for (const auto& c : cases) {
    fs::path file = dir / ("speed-" + std::to_string(c.speed) + ".mp4");
    e->export_event(id, file, true, c.speed);
    // The four runs share one key because they export the same moment. This relies on export_event
    // replacing the earlier Done entry before it returns; the path check below would catch a stale
    // one.
    auto state = finished(*e, ExportKey::moment(id));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->kind, ExportState::Kind::Done) << state->text;
    EXPECT_EQ(state->text, file.string());
    Probe p = discover(file);
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_NE(p.text.find("video/x-h264"), std::string::npos);
    EXPECT_NEAR(p.duration, c.seconds, 0.1) << c.speed;
    EXPECT_NE(p.text.find("profile=(string)main"), std::string::npos) << p.text;
    // The AAC track has to exist at every speed tested; c.sound only decides whether it carries
    // the tone or silence.
    EXPECT_NE(p.text.find("MPEG-4 AAC"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("rate=(int)48000, channels=(int)2"), std::string::npos) << p.text;
    auto b = boxes(file);
    auto moov = std::find(b.begin(), b.end(), "moov"), mdat = std::find(b.begin(), b.end(), "mdat");
    ASSERT_TRUE(moov != b.end() && mdat != b.end());
    EXPECT_LT(moov, mdat);  // ready to stream from the start
    const float peak = audio_peak(file);
    ASSERT_GE(peak, 0.0f) << "no sound stream";
    if (c.sound) {
      EXPECT_GT(peak, 0.3f) << c.speed;  // the 0.5 tone
    } else {
      EXPECT_LT(peak, 0.01f) << c.speed;  // silence away from 1x
    }
  }
}

TEST_F(Export, FullSizeRecordingAtRealSpeed) {
  ReplaySettings s;  // 1280x720 at 30 fps: x264 holds back many frames here
  ReplayEngine e(s, EngineOptions{.start_thread = false});
  events::Angle angle{"cam", {}, {}, 2};
  std::vector<float> tone(3200, 0.25f);
  for (uint64_t i = 0; i < 120; ++i) {
    angle.video.push_back(jpeg_of(1280, 720, uint8_t(i * 2)));
    angle.audio.push_back(store::make_bytes(store::pcm_encode(tone)));
  }
  uint64_t id;
  {
    // The block releases the library lock before the export starts, so the job is not held up by
    // this thread while it waits for the result.
    std::lock_guard lock(e.shared()->library_lock);
    events::Event ev;
    ev.id = id = e.shared()->library.next_id();
    ev.length = 120;
    ev.camera = 2;
    ev.angles.push_back(std::move(angle));
    e.shared()->library.lists.front().events.push_back(ev);
  }
  fs::path file = dir / "full.mp4";
  e.export_event(id, file, true, 1.0f);
  auto state = finished(e, ExportKey::moment(id));
  ASSERT_TRUE(state);
  ASSERT_EQ(state->kind, ExportState::Kind::Done) << state->text;
  // 120 frames at 30 fps are 4 s. If the frames held inside the encoder were not drained at the
  // end, the file would come out short.
  EXPECT_NEAR(discover(file).duration, 4.0, 0.1);
}

TEST_F(Export, EachAacEncoderAndMissingEncoders) {
  for (const char* aac : {"avenc_aac", "voaacenc"}) {
    auto e = engine([aac](std::string_view name) {
      // Of the four AAC encoders only the one under test is reported as present. Other names get
      // the machine's real answer, so both encoders in the list must be installed.
      if (name == "fdkaacenc" || name == "faac" || name == "avenc_aac" || name == "voaacenc")
        return name == aac;
      return tavlin_media::output::installed_factories()(name);
    });
    uint64_t id = moment(*e, 20);
    fs::path file = dir / (std::string(aac) + ".mp4");
    e->export_event(id, file, false, 1.0f);
    auto state = finished(*e, ExportKey::moment(id));
    ASSERT_EQ(state->kind, ExportState::Kind::Done) << aac << ": " << state->text;
    Probe p = discover(file);
    EXPECT_NE(p.text.find("MPEG-4 AAC"), std::string::npos) << aac;
  }
  struct Case {
    const char* missing;
    const char* error;
  } cases[] = {{"h264", "no H.264 encoder installed"}, {"aac", "no AAC encoder installed"}};
  for (const auto& c : cases) {
    // c is captured by reference, which holds because the engine is destroyed within the same pass
    // of the loop.
    auto e = engine([&](std::string_view name) {
      bool h264 = name == "x264enc" || name == "openh264enc";
      bool aac = name == "fdkaacenc" || name == "faac" || name == "avenc_aac" || name == "voaacenc";
      if ((h264 && std::string_view(c.missing) == "h264") || (aac && std::string_view(c.missing) == "aac")) {
        return false;
      }
      return tavlin_media::output::installed_factories()(name);
    });
    uint64_t id = moment(*e, 5);
    fs::path file = dir / "never.mp4";
    e->export_event(id, file, true, 1.0f);
    auto state = finished(*e, ExportKey::moment(id));
    // A missing encoder is reported through the export state, and no partly written file may stay
    // at the target path.
    ASSERT_EQ(state->kind, ExportState::Kind::Failed);
    EXPECT_EQ(state->text, c.error);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(Export, FadeReelLastsTheCursorsFrames) {
  auto e = engine();
  std::vector<uint64_t> ids = {moment(*e, 60), moment(*e, 40), moment(*e, 20)};
  Cursor c;
  for (uint64_t id : ids) c.items.push_back(PlayItem{id, 2, 0});
  // This cursor is built by hand, so its frame counts must repeat the lengths of the moments
  // above.
  c.items[0].frames = 60;
  c.items[1].frames = 40;
  c.items[2].frames = 20;
  c.fade_frames = 15;
  const uint64_t total = c.total_frames(1.0);
  // A fade overlaps its two neighbours and shortens the reel. The first takes the full 15 frames;
  // the second takes 10, half of the 20-frame moment. 120 - 25 leaves 95 frames, about 3.17 s.
  EXPECT_EQ(total, 120 - 15 - 10);
  fs::path file = dir / "reel.mp4";
  e->export_playlist(ids, true, file, true, 1.0f);
  auto state = finished(*e, ExportKey::reel());
  ASSERT_EQ(state->kind, ExportState::Kind::Done) << state->text;
  EXPECT_NEAR(discover(file).duration, double(total) / 30.0, 0.05);
  // Nothing to export: no entry, no file.
  auto other = engine();
  other->export_playlist({}, true, dir / "empty.mp4", true, 1.0f);
  other->export_playlist({moment(*other, 0)}, true, dir / "empty.mp4", true, 1.0f);
  // Checked at once without waiting: neither an empty list nor a moment of zero frames may leave
  // even a Running entry.
  EXPECT_FALSE(other->export_state(ExportKey::reel()));
}

TEST_F(Export, PathsAreKeptExactlyAndBadOnesFail) {
  auto e = engine();
  uint64_t id = moment(*e, 10);
  // Quotes, a backslash and bytes that are not valid UTF-8 must all reach the file system
  // unchanged. The space after \xfe also ends the hex escape, which would otherwise swallow a
  // following hex digit.
  fs::path odd = dir / "a \"quoted\" name \\ with \xff\xfe bytes.mp4";
  e->export_event(id, odd, true, 1.0f);
  auto state = finished(*e, ExportKey::moment(id));
  ASSERT_EQ(state->kind, ExportState::Kind::Done) << state->text;
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_EQ(state->text, odd.string());
  e->export_event(id, dir / "no" / "such" / "folder.mp4", true, 1.0f);
  state = finished(*e, ExportKey::moment(id));
  ASSERT_EQ(state->kind, ExportState::Kind::Failed);
  EXPECT_FALSE(state->text.empty());
  // A disk that fills up while writing: the export ends Failed, not stuck.
  uint64_t longer = moment(*e, 90);
  // /dev/full can be opened, but each write to it fails with "no space left". At quarter speed the
  // 90 ticks become 360 frames, so there is plenty to write.
  e->export_event(longer, "/dev/full", true, 0.25f);
  state = finished(*e, ExportKey::moment(longer));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, ExportState::Kind::Failed) << state->text;
}

TEST_F(Export, OnlyTheNewestJobWritesItsKey) {
  auto e = engine();
  uint64_t long_one = moment(*e, 90), short_one = moment(*e, 5);
  // Both jobs report under the reel key. The first has 360 frames to write and the second 5, so
  // the older job is expected to end last, when it could overwrite the newer result.
  e->export_playlist({long_one}, false, dir / "long.mp4", true, 0.25f);
  e->export_playlist({short_one}, false, dir / "short.mp4", true, 1.0f);
  auto state = finished(*e, ExportKey::reel());
  ASSERT_EQ(state->kind, ExportState::Kind::Done);
  EXPECT_EQ(state->text, (dir / "short.mp4").string());
  // Wait for the older job to end too: it must not take the key back.
  ASSERT_TRUE(tavlin_test::wait_for([&] { return discover(dir / "long.mp4").ok; }, std::chrono::seconds(60)));
  // The file can be readable shortly before its job reports. The pause gives a wrong late write
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(e->export_state(ExportKey::reel())->text, (dir / "short.mp4").string());
}

TEST_F(Export, StillsReportTheirOutcome) {
  auto e = engine();
  // Before the first tick there is no picture to save, so the call itself refuses.
  EXPECT_FALSE(e->save_still(0, dir / "none.png"));
  EXPECT_FALSE(fs::exists(dir / "none.png"));
  e->tick();
  ASSERT_TRUE(e->save_still(1, dir / "b.png"));
  ASSERT_TRUE(tavlin_test::wait_for([&] {
    auto s = e->still_state();
    return s && s->kind != StillState::Kind::Writing;
  }));
  EXPECT_EQ(e->still_state()->kind, StillState::Kind::Done);
  auto png = tavlin_media::image::decode_file(dir / "b.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 160u);
  ASSERT_TRUE(e->save_still(0, dir / "missing" / "dir" / "a.png"));
  ASSERT_TRUE(tavlin_test::wait_for([&] { return e->still_state()->kind != StillState::Kind::Writing; }));
  EXPECT_EQ(e->still_state()->kind, StillState::Kind::Done);  // the folder is made
  // The call still succeeds, because b.png turns out not to be a folder only when the file is
  // written. That failure shows up in still_state alone.
  ASSERT_TRUE(e->save_still(0, dir / "b.png" / "x.png"));     // a file in the way
  ASSERT_TRUE(tavlin_test::wait_for([&] { return e->still_state()->kind != StillState::Kind::Writing; }));
  EXPECT_EQ(e->still_state()->kind, StillState::Kind::Failed);
}

}  // namespace
}  // namespace tavlin_3::replay
