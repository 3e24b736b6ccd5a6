#include "tavlin_media/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/ranges.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_test/log_capture.hpp"
#include "test_support.hpp"

namespace {

using namespace tavlin_media::output;
using namespace std::chrono_literals;
using State = OutputStatus::State;
using tavlin_test::wait_for;
namespace fs = std::filesystem;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 240;
constexpr uint32_t kSamplesPerPicture = 1600;  // 48000 / 30

OutputSettings small(uint32_t fps = 30) {
  return {
      .width = kW, .height = kH, .fps = fps, .bitrate_kbps = 1000, .delay_secs = 0, .encoder = Encoder::Cpu};
}

// Waits while the app sources hold more than half of what they may queue:
// a full source drops its oldest buffers, and these tests want every
// picture in the file however busy the machine is.
void wait_for_room(Output& out) {
  for (const char* name : {"vsrc", "asrc"}) {
    GstElement* src = gst_bin_get_by_name(GST_BIN(out.pipeline()), name);
    if (!src) continue;
    auto* app = GST_APP_SRC(src);
    wait_for([&] { return gst_app_src_get_current_level_bytes(app) * 2 <= gst_app_src_get_max_bytes(app); },
             std::chrono::seconds(10));
    gst_object_unref(src);
  }
}

// Pushes `pictures` pictures with their sound, as an engine does each tick.
void push_pictures(Output& out, uint32_t pictures, uint32_t first = 0, uint32_t w = kW, uint32_t h = kH) {
  for (uint32_t i = first; i < first + pictures; ++i) {
    wait_for_room(out);
    out.push(output_test::test_frame(w, h, i),
             output_test::tone(uint64_t(i) * kSamplesPerPicture, kSamplesPerPicture));
  }
}

GstState current_state(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, nullptr, 0);
  return state;
}

// What passes the app sources' pads: time stamps, data pointers, end-of-stream events.
struct PadLog {
  std::mutex mutex;
  std::vector<GstClockTime> pts, durations;
  std::vector<const void*> data;
  std::vector<size_t> sizes;
  int eos = 0;
};

GstPadProbeReturn record_pad(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* log = static_cast<PadLog*>(user);
  std::lock_guard lock(log->mutex);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    log->pts.push_back(GST_BUFFER_PTS(buffer));
    log->durations.push_back(GST_BUFFER_DURATION(buffer));
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      log->data.push_back(map.data);
      log->sizes.push_back(map.size);
      gst_buffer_unmap(buffer, &map);
    }
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
             event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    ++log->eos;
  }
  return GST_PAD_PROBE_OK;
}

void watch_source(Output& out, const char* name, PadLog& log) {
  GstElement* src = gst_bin_get_by_name(GST_BIN(out.pipeline()), name);
  ASSERT_NE(src, nullptr);
  GstPad* pad = gst_element_get_static_pad(src, "src");
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    record_pad, &log, nullptr);
  gst_object_unref(pad);
  gst_object_unref(src);
}

class Recording : public ::testing::TestWithParam<Container> {};

TEST_P(Recording, ThreeSecondsBecomePlayableH264AacFile) {
  const auto dir = output_test::scratch_dir(GetParam() == Container::Mp4 ? "record-mp4" : "record-mkv");
  const auto file = dir / (GetParam() == Container::Mp4 ? "take.mp4" : "take.mkv");
  auto out = Output::start_with(target::Record{file, GetParam()}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status().state, State::Starting);

  push_pictures(*out, 90);
  EXPECT_TRUE(wait_for([&] { return out->status().state == State::Running; }, 10s));
  EXPECT_EQ(out->pictures_pushed(), 90u);
  EXPECT_EQ(out->sample_frames_pushed(), 90u * kSamplesPerPicture);

  out->stop();
  EXPECT_EQ(out->status().state, State::Stopping);
  const OutputStatus end = out->wait_finished(10s);
  EXPECT_EQ(end.state, State::Stopped) << end.message;
  EXPECT_EQ(current_state(out->pipeline()), GST_STATE_NULL);

  const auto found = output_test::discover(file);
  ASSERT_TRUE(found.ok) << found.report;
  EXPECT_TRUE(found.h264) << found.report;
  EXPECT_TRUE(found.aac) << found.report;
  EXPECT_NEAR(found.duration_s, 3.0, 0.1) << found.report;
}

// Run only as the child of CrashedRecording: records test pictures in real
// time into $TAVLIN_CRASH_RECORDING until it is killed.
TEST(RecordingChild, DISABLED_RecordsUntilKilled) {
  const char* path = std::getenv("TAVLIN_CRASH_RECORDING");
  if (!path) GTEST_SKIP() << "run by CrashedRecording";
  const fs::path file(path);
  const Container container = file.extension() == ".mp4" ? Container::Mp4 : Container::Mkv;
  auto out = Output::start_with(target::Record{file, container}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0;; ++i) {
    std::this_thread::sleep_until(start + i * std::chrono::microseconds(33333));
    push_pictures(*out, 1, i);
    if (i % 30 == 0) {  // the pictures pushed so far
      fmt::print("{}\n", i);
      std::fflush(stdout);
    }
  }
}

TEST_P(Recording, WhatWasRecordedBeforeACrashPlays) {
  const bool mp4 = GetParam() == Container::Mp4;
  const auto dir = output_test::scratch_dir(mp4 ? "crash-mp4" : "crash-mkv");
  const auto file = dir / (mp4 ? "take.mp4" : "take.mkv");
  const auto tmp = dir / "tmp";
  fs::create_directories(tmp);
  const auto progress = dir / "pushed.txt";
  tavlin::Subprocess::Options options;
  options.null_output = true;
  options.stdout_path = progress;
  options.environment = {"TAVLIN_CRASH_RECORDING=" + file.string(), "TMPDIR=" + tmp.string()};
  auto child = tavlin::Subprocess::start(
      {"/proc/self/exe", "--gtest_filter=RecordingChild.*", "--gtest_also_run_disabled_tests"}, options);
  ASSERT_TRUE(child) << child.error().to_string();
  // Ten seconds of pictures handed to the recording, then the power goes.
  const auto pushed = [&] {
    std::ifstream in(progress);
    uint32_t last = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) last = std::stoul(line);
    }
    return last;
  };
  ASSERT_TRUE(wait_for([&] { return pushed() >= 300; }, 40s));
  child->kill();

  const auto found = output_test::discover(file);
  ASSERT_TRUE(found.ok) << found.report;
  EXPECT_TRUE(found.h264) << found.report;
  EXPECT_TRUE(found.aac) << found.report;
  // MP4's index is at most a second old; Matroska readers count up to the
  // last keyframe, at most two seconds back (a hair under 8 s then).
  EXPECT_GE(found.duration_s, mp4 ? 8.0 : 7.95) << found.report;
  EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file was left in " << tmp;
}

INSTANTIATE_TEST_SUITE_P(Containers, Recording, ::testing::Values(Container::Mp4, Container::Mkv),
                         [](const auto& info) { return std::string(container_name(info.param)); });

TEST(Output, TimeStampsComeFromCountsAndPicturesAreNotCopied) {
  const auto dir = output_test::scratch_dir("timestamps");
  auto out = Output::start_with(target::Record{dir / "t.mkv", Container::Mkv}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  PadLog video, audio;
  watch_source(*out, "vsrc", video);
  watch_source(*out, "asrc", audio);

  std::vector<tavlin_media::FramePtr> frames;
  for (uint32_t i = 0; i < 4; ++i) frames.push_back(output_test::test_frame(kW, kH, i));
  out->push(frames[0], output_test::tone(0, 1600));
  out->push(frames[1], output_test::tone(1600, 1600));
  // An odd count: the lone last sample is left out.
  std::vector<float> odd = output_test::tone(3200, 1601);
  odd.pop_back();
  out->push(frames[2], odd);
  out->push(frames[3], {});  // a picture without sound
  out->stop();
  out->stop();  // changes nothing
  ASSERT_EQ(out->wait_finished(10s).state, State::Stopped);

  std::lock_guard lv(video.mutex), la(audio.mutex);
  ASSERT_EQ(video.pts.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(video.pts[k], k * 33333333u);
    EXPECT_EQ(video.durations[k], 33333333u);
    // The buffer reads the shared frame's own bytes.
    EXPECT_EQ(video.data[k], frames[k]->data.data());
  }
  ASSERT_EQ(audio.pts.size(), 3u);
  EXPECT_EQ(audio.pts[0], 0u);
  EXPECT_EQ(audio.pts[1], 33333333u);  // 1600 * 1e9 / 48000, truncated
  EXPECT_EQ(audio.pts[2], 66666666u);
  EXPECT_EQ(audio.durations[0], 33333333u);
  EXPECT_EQ(audio.sizes[2], 1600u * 2 * sizeof(float));
  EXPECT_EQ(out->sample_frames_pushed(), 4800u);
  EXPECT_EQ(video.eos, 1);
  EXPECT_EQ(audio.eos, 1);

  // Once the pipeline is gone, nothing holds the frames any more.
  out = tavlin::fail("dropped");
  for (const auto& f : frames) EXPECT_EQ(f.use_count(), 1);
}

TEST(Output, RefusesWrongSizesAndDropsAfterStop) {
  const auto dir = output_test::scratch_dir("refuse");
  tavlin_test::LogCapture log("tavlin_media::output");
  auto out = Output::start_with(target::Record{dir / "r.mkv", Container::Mkv}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  out->push(output_test::test_frame(kW, kH + 1, 0), output_test::tone(0, 1600));
  out->push(output_test::test_frame(kH, kW, 0), output_test::tone(0, 1600));
  out->push(nullptr, output_test::tone(0, 1600));
  // Right size, but bytes missing: never read past the end.
  auto short_frame = std::make_shared<const tavlin_media::Frame>(
      tavlin_media::Frame{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 4 - 1)});
  out->push(short_frame, {});
  EXPECT_EQ(out->pictures_pushed(), 0u);
  EXPECT_EQ(out->sample_frames_pushed(), 0u);
  EXPECT_EQ(out->refused_pushes(), 4u);
  EXPECT_NE(log.text().find("output refused a picture of 320 x 241"), std::string::npos) << log.text();

  push_pictures(*out, 3);
  EXPECT_EQ(out->pictures_pushed(), 3u);
  out->stop();
  push_pictures(*out, 3, 3);
  EXPECT_EQ(out->pictures_pushed(), 3u);
  EXPECT_EQ(out->wait_finished(10s).state, State::Stopped);
  push_pictures(*out, 3, 6);
  EXPECT_EQ(out->pictures_pushed(), 3u);
}

TEST(Output, DroppingARunningOutputFinishesItsFile) {
  const auto dir = output_test::scratch_dir("drop");
  const auto file = dir / "dropped.mp4";
  GstElement* pipeline = nullptr;
  {
    auto out = Output::start_with(target::Record{file, Container::Mp4}, small());
    ASSERT_TRUE(out) << out.error().to_string();
    pipeline = GST_ELEMENT(gst_object_ref(out->pipeline()));
    push_pictures(*out, 30);
  }  // no stop(): dropping stops and waits
  EXPECT_EQ(current_state(pipeline), GST_STATE_NULL);
  gst_object_unref(pipeline);
  const auto found = output_test::discover(file);
  ASSERT_TRUE(found.ok) << found.report;
  EXPECT_NEAR(found.duration_s, 1.0, 0.1) << found.report;
}

TEST(Output, StartErrorsLeaveNothingRunning) {
  const auto dir = output_test::scratch_dir("start-errors");
  // No such folder: the file sink cannot open its file when asked to play.
  auto missing = Output::start_with(target::Record{dir / "no" / "such" / "x.mp4", Container::Mp4}, small());
  ASSERT_FALSE(missing);
  const std::string text = missing.error().to_string();
  EXPECT_TRUE(text.starts_with("start output: ")) << text;
  EXPECT_NE(text.find("Could not open file"), std::string::npos) << text;

  auto zero_fps = Output::start_with(target::Record{dir / "x.mp4", Container::Mp4}, small(0));
  ASSERT_FALSE(zero_fps);
  EXPECT_EQ(zero_fps.error().to_string(), "frame rate must be at least 1");

  // An encoder name the machine claims but GStreamer cannot make: a parse error.
  OutputSettings system = small();
  system.encoder = Encoder::System;
  auto parse = Output::start_with(target::Record{dir / "x.mp4", Container::Mp4}, system,
                                  output_test::machine({"vtenc_h264", "avenc_aac"}));
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().to_string().starts_with("output pipeline: ")) << parse.error().to_string();
  EXPECT_EQ(parse.error().chain().size(), 2u);

  // NDI needs its plug-in; the virtual camera needs a loopback device.
  auto ndi = Output::start_with(target::Ndi{"Studio"}, small());
  ASSERT_FALSE(ndi);
  EXPECT_EQ(ndi.error().to_string(),
            "NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)");
  auto camera = Output::start_with(target::VirtualCamera{(dir / "video99").string()}, small());
  ASSERT_FALSE(camera);
  EXPECT_TRUE(camera.error().to_string().starts_with("start output: ")) << camera.error().to_string();
  EXPECT_NE(camera.error().to_string().find("video99"), std::string::npos) << camera.error().to_string();
}

// Notes the state an element is in when it is finalised.
void note_state_at_dispose(gpointer data, GObject* object) {
  static_cast<std::atomic<int>*>(data)->store(int(GST_STATE(GST_ELEMENT(object))));
}

TEST(Output, AnErrorWhileDroppingStillEndsAtNull) {
  // A recording into a pipe whose reader goes away just before the output is
  // dropped: the muxer's last writes fail while the dropped output is
  // stopping. The owner's wait ends as soon as the status says Failed; the
  // pipeline must be at NULL by the time the last reference goes, whoever
  // drops it.
  signal(SIGPIPE, SIG_IGN);  // a write to a pipe without a reader fails with EPIPE instead
  const auto dir = output_test::scratch_dir("error-while-dropping");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto fifo = dir / fmt::format("take-{}.mkv", round);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> reading{true};
    std::thread drain([&] {
      char buffer[65536];
      while (reading.load()) {
        if (read(reader, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(1ms);
      }
    });
    std::atomic<int> state_at_dispose{-1};
    {
      auto out = Output::start_with(target::Record{fifo, Container::Mkv}, small());
      ASSERT_TRUE(out) << out.error().to_string();
      g_object_weak_ref(G_OBJECT(out->pipeline()), note_state_at_dispose, &state_at_dispose);
      push_pictures(*out, 10);
      EXPECT_TRUE(wait_for([&] { return out->status().state == State::Running; }, 10s));
      reading = false;
      drain.join();
      close(reader);
    }
    ASSERT_TRUE(wait_for([&] { return state_at_dispose.load() != -1; }, 10s));
    EXPECT_EQ(state_at_dispose.load(), int(GST_STATE_NULL));
  }
}

TEST(Output, AStopThatCannotFinishEndsAsFailed) {
  tavlin_i18n::set_language("en");
  // A recording into a pipe that nobody reads: once the pipe is full the
  // file sink blocks, and the end-of-stream can never come through.
  const auto dir = output_test::scratch_dir("stalled");
  const auto fifo = dir / "stalled.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  auto out = Output::start_with(target::Record{fifo, Container::Mkv}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  for (uint32_t i = 0; i < 60; ++i)
    out->push(output_test::noise_frame(kW, kH, i), output_test::tone(i * 1600, 1600));
  // Wait until the pipe is full and writing has stalled.
  std::this_thread::sleep_for(1s);
  const auto stopped_at = std::chrono::steady_clock::now();
  out->stop();
  EXPECT_EQ(out->wait_finished(3s).state, State::Stopping);  // still hoping for the end
  const OutputStatus end = out->wait_finished(5s);
  const auto waited = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_EQ(end.state, State::Failed);
  EXPECT_EQ(end.message, "Unexpected problem: the output did not finish within 5 seconds and was cut off");
  EXPECT_GE(waited, 4900ms);

  // Let the writer go so the teardown can finish.
  std::atomic<bool> eof{false};
  std::thread drain([&] {
    fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    while (read(reader, buffer, sizeof buffer) > 0) {
    }
    eof = true;
  });
  EXPECT_TRUE(wait_for([&] { return eof.load(); }, 10s));
  EXPECT_TRUE(wait_for([&] { return current_state(out->pipeline()) == GST_STATE_NULL; }, 5s));
  // Failed stays.
  EXPECT_EQ(out->status().state, State::Failed);
  drain.join();
  close(reader);
}

TEST(Output, HlsKeepsTenSegmentsAndSixInThePlaylist) {
  const auto dir = output_test::scratch_dir("hls") / "live";
  OutputSettings s = small();
  s.width = 160;
  s.height = 120;
  auto out = Output::start_with(target::Hls{dir}, s);
  ASSERT_TRUE(out) << out.error().to_string();
  // 30 s of stream: fifteen two-second segments are written.
  push_pictures(*out, 900, 0, 160, 120);
  out->stop();
  ASSERT_EQ(out->wait_finished(20s).state, State::Stopped);

  std::vector<std::string> segments;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("segment") && name.ends_with(".ts")) segments.push_back(name);
  }
  std::sort(segments.begin(), segments.end());
  // More than ten segments were written (30 s in segments of at most 2 s);
  // the oldest are gone and ten stay.
  ASSERT_EQ(segments.size(), 10u);
  EXPECT_FALSE(std::filesystem::exists(dir / "segment00000.ts"));
  EXPECT_GE(segments.back(), "segment00014.ts");

  // The playlist names the newest six, each at most two seconds long.
  std::ifstream playlist(dir / "live.m3u8");
  std::string line;
  std::vector<std::string> listed;
  while (std::getline(playlist, line)) {
    if (line.starts_with("#EXTINF:")) {
      EXPECT_LE(std::stod(line.substr(8)), 2.0 + 1e-6) << line;
    }
    if (line.ends_with(".ts")) listed.push_back(line);
  }
  const std::vector<std::string> newest(segments.end() - 6, segments.end());
  EXPECT_EQ(listed, newest);
}

TEST(Output, QuotedValuesReachTheElementsUnchanged) {
  const auto dir = output_test::scratch_dir("quoting");
  const auto file = dir / "a \"quoted\" \\ name.mkv";
  auto out = Output::start_with(target::Record{file, Container::Mkv}, small());
  ASSERT_TRUE(out) << out.error().to_string();
  push_pictures(*out, 15);
  out->stop();
  ASSERT_EQ(out->wait_finished(10s).state, State::Stopped);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(output_test::discover(file).ok);
}

TEST(Output, SrtKeyStaysInsideTheStreamId) {
  // Only parsed, never played: what srtsink makes of the address.
  const std::string key = "a&latency=9999 é/#!";
  auto text = pipeline_text(target::Stream{"srt://127.0.0.1:9?latency=200", key}, small());
  ASSERT_TRUE(text) << text.error().to_string();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(text->c_str(), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  ASSERT_EQ(gst_iterator_next(it, &item), GST_ITERATOR_OK);
  GstElement* sink = GST_ELEMENT(g_value_get_object(&item));
  gchar* streamid = nullptr;
  gint latency = 0;
  g_object_get(sink, "streamid", &streamid, "latency", &latency, nullptr);
  EXPECT_STREQ(streamid, key.c_str());
  EXPECT_EQ(latency, 200);
  g_free(streamid);
  g_value_unset(&item);
  gst_iterator_free(it);
  gst_object_unref(pipeline);
}

TEST(Output, AppSourceQueuesAreBoundedAndLeaky) {
  const auto dir = output_test::scratch_dir("queues");
  auto out = Output::start_with(target::Record{dir / "q.mkv", Container::Mkv}, small(25));
  ASSERT_TRUE(out) << out.error().to_string();
  struct Expect {
    const char* name;
    guint64 max_bytes;
  };
  for (const auto& e : {Expect{"vsrc", guint64(kW) * kH * 4 * 25}, Expect{"asrc", 768000}}) {
    SCOPED_TRACE(e.name);
    GstElement* src = gst_bin_get_by_name(GST_BIN(out->pipeline()), e.name);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(gst_app_src_get_max_bytes(GST_APP_SRC(src)), e.max_bytes);
    gint leaky = 0;
    g_object_get(src, "leaky-type", &leaky, nullptr);
    EXPECT_EQ(leaky, 2);  // downstream: the oldest buffers go
    gst_object_unref(src);
  }
  out->stop();
  EXPECT_EQ(out->wait_finished(10s).state, State::Stopped);
}

TEST(Output, InstalledEncodersOnThisMachine) {
  // Debian's ugly and libav sets: x264enc and avenc_aac (no fdkaacenc).
  auto video = video_encoder(Encoder::Cpu, 30, 4500);
  ASSERT_TRUE(video);
  EXPECT_EQ(*video, "x264enc bitrate=4500 tune=zerolatency speed-preset=veryfast key-int-max=60");
  EXPECT_TRUE(installed_factories()("mp4mux"));
  EXPECT_FALSE(installed_factories()("no-such-element"));
  auto audio = audio_encoder();
  ASSERT_TRUE(audio);
  EXPECT_TRUE(*audio == "avenc_aac bitrate=160000" || *audio == "fdkaacenc bitrate=160000") << *audio;
}

}  // namespace
