/*
 * Checks the two ends of a pipeline that hand data to the program: turning a GStreamer sample into
 * a Frame, and the sink bins that pass pictures or sound to a callback. The conversion tests build
 * samples by hand with counted bytes, so a wrong row offset shows up in the values. The bin tests
 * link a generated source to the bin and let it run. The callback then stores its data under a
 * mutex on a streaming thread, while the test waits for it and compares pixels or samples.
 */
#include "tavlin_media/sinks.hpp"

#include <atomic>
#include <mutex>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "test_util.hpp"

namespace tavlin_media::sinks {
namespace {

using tavlin_test::wait_for;
using namespace std::chrono_literals;

class SinksTest : public ::testing::Test {
 protected:
  // Runs once before the first test, since caps, buffers and elements all need GStreamer to be
  // initialised.
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
};

// Fills the buffer with 0, 1, 2 and so on, wrapping after 255, so a copied byte tells where it
// came from. The size is not checked against the caps, which lets the tests build samples that do
// not fit. The caller owns the result and must unref it.
GstSample* make_sample(const char* caps_text, size_t bytes) {
  GstCaps* caps = gst_caps_from_string(caps_text);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (size_t i = 0; i < bytes; ++i) map.data[i] = static_cast<uint8_t>(i);
  gst_buffer_unmap(buffer, &map);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  // The sample holds its own references to buffer and caps, so the local ones are given up here.
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  return sample;
}

std::optional<Frame> convert(const char* caps, size_t bytes) {
  GstSample* sample = make_sample(caps, bytes);
  auto frame = sample_to_frame(sample);
  // The frame has its own copy of the bytes and stays valid after the sample is released.
  gst_sample_unref(sample);
  return frame;
}

TEST_F(SinksTest, SampleToFrameCopiesPackedAndPaddedRows) {
  // Packed: 4 x 2 RGBA is 32 bytes.
  auto packed = convert("video/x-raw,format=RGBA,width=4,height=2,framerate=30/1", 32);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->width, 4u);
  EXPECT_EQ(packed->height, 2u);
  ASSERT_EQ(packed->data.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(packed->data[i], i);

  // A longer buffer: only the first height x stride bytes are taken.
  auto longer = convert("video/x-raw,format=RGBA,width=4,height=2", 40);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->data.size(), 32u);

  // RGBA64 has a stride of 16 for 2 pixels: each row's first 8 bytes are taken.
  auto padded = convert("video/x-raw,format=RGBA64_LE,width=2,height=2", 32);
  ASSERT_TRUE(padded);
  const std::vector<uint8_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
  EXPECT_EQ(padded->data, expected);
}

TEST_F(SinksTest, SampleToFrameRefusesWhatDoesNotFit) {
  struct Case {
    const char* caps;
    size_t bytes;
  };
  // The second case needs 16 + 8 = 24 bytes and has 23. The fourth would be 6,400,000,000 bytes,
  // which a 32-bit product would wrap. In the last, the buffer is long enough, but its stride of
  // 16 is less than the 20 bytes that five RGBA pixels need.
  const Case cases[] = {
      {"video/x-raw,format=RGBA,width=4,height=2", 31},          // one byte short
      {"video/x-raw,format=RGBA64_LE,width=2,height=2", 23},     // last row runs past the end
      {"audio/x-raw,format=F32LE,rate=48000,channels=2", 64},    // not video
      {"video/x-raw,format=RGBA,width=40000,height=40000", 64},  // byte count beyond 32 bits
      {"video/x-raw,format=RGB,width=5,height=2", 64},           // rows narrower than 4 bytes a pixel
  };
  for (const auto& c : cases) EXPECT_FALSE(convert(c.caps, c.bytes)) << c.caps << " " << c.bytes;
  EXPECT_FALSE(sample_to_frame(nullptr));
}

// Runs `source_description ! bin` until `done` or a timeout.
struct BinRun {
  // Null until a pipeline is built, and the destructor then does nothing.
  GstElement* pipeline = nullptr;
  // Setting the state to NULL ends the streaming threads before the pipeline is released, also
  // when a failed assertion leaves the test early.
  ~BinRun() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

// Returns void because the ASSERT macros need it. The pipeline is stored in run before the checks
// that follow, so a failure there is still cleaned up.
void play_into(BinRun& run, const std::string& source_description, ElementPtr bin) {
  GError* error = nullptr;
  // TRUE exposes the unlinked pad on the new bin; without it there would be nothing to link to the
  // sink.
  GstElement* source = gst_parse_bin_from_description(source_description.c_str(), TRUE, &error);
  ASSERT_TRUE(source) << (error ? error->message : "");
  run.pipeline = gst_pipeline_new(nullptr);
  gst_bin_add_many(GST_BIN(run.pipeline), source, bin.get(), nullptr);
  ASSERT_TRUE(gst_element_link(source, bin.get()));
  ASSERT_NE(gst_element_set_state(run.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
}

struct FrameBox {
  std::mutex mutex;
  std::optional<Frame> frame;
  // Raised after the frame is stored, so a test that sees a count above 0 finds a frame in the
  // box.
  std::atomic<int> count{0};
  std::atomic<bool> in_callback{false};
};

TEST_F(SinksTest, VideoBinScalesToTheComposingSizeKeepingAspect) {
  struct Case {
    int source_w, source_h;
    uint32_t border;  // expected border width left and right
  };
  // 640 x 480 grows by 1080 / 480 = 2.25 to 1440 x 1080, which leaves (1920 - 1440) / 2 = 240 on
  // each side. 1280 x 720 has the target's shape and gets no border.
  for (const Case c : {Case{1280, 720, 0}, Case{640, 480, 240}}) {
    auto box = std::make_shared<FrameBox>();
    auto bin = video_sink_bin(1920, 1080, [box](Frame f) {
      box->in_callback = in_sink_callback();
      std::lock_guard lock(box->mutex);
      box->frame = std::move(f);
      ++box->count;
    });
    ASSERT_TRUE(bin) << bin.error().to_string();
    BinRun run;
    play_into(run,
              fmt::format(
                  "videotestsrc pattern=white num-buffers=3 ! capsfilter caps=video/x-raw,width={},height={}",
                  c.source_w, c.source_h),
              std::move(*bin));
    ASSERT_TRUE(wait_for([&] { return box->count.load() > 0; }, 5s));
    // Declared after run, so it is released before the pipeline stops. Otherwise a callback
    // waiting for this mutex would hold up the shutdown.
    std::lock_guard lock(box->mutex);
    const Frame& f = *box->frame;
    ASSERT_EQ(f.width, 1920u);
    ASSERT_EQ(f.height, 1080u);
    EXPECT_TRUE(box->in_callback.load()) << "callbacks know they run on a streaming thread";
    const Rgba white{255, 255, 255, 255};
    EXPECT_EQ(f.pixel(c.border, 540), white);
    EXPECT_EQ(f.pixel(1919 - c.border, 540), white);
    EXPECT_EQ(f.pixel(960, 0), white);
    EXPECT_EQ(f.pixel(960, 1079), white);
    if (c.border > 0) {
      // With a border of 240 these are columns 0, 239 and 1680: the outer edge and the last black
      // column next to the picture on either side.
      for (uint32_t x : {0u, c.border - 1, 1920 - c.border}) {
        const Rgba p = f.pixel(x, 540);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
      }
    }
  }
  // The flag belongs to the streaming thread; the test's own thread never has it set.
  EXPECT_FALSE(in_sink_callback());
}

// Pushes one 8 x 8 picture of `format` whose every pixel is `bytes`.
std::optional<Frame> push_one(const char* format, std::array<uint8_t, 4> bytes) {
  auto box = std::make_shared<FrameBox>();
  auto bin = video_sink_bin(8, 8, [box](Frame f) {
    std::lock_guard lock(box->mutex);
    box->frame = std::move(f);
    ++box->count;
  });
  // An empty result stands for any failure: no bin, no link, or no picture within 5 s.
  if (!bin) return std::nullopt;
  BinRun run;
  run.pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_from_string(
      fmt::format("video/x-raw,format={},width=8,height=8,framerate=30/1", format).c_str());
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(run.pipeline), src, bin->get(), nullptr);
  if (!gst_element_link(src, bin->get())) return std::nullopt;
  gst_element_set_state(run.pipeline, GST_STATE_PLAYING);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 8 * 8 * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (size_t i = 0; i < map.size; ++i) map.data[i] = bytes[i % 4];
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = 0;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
  // Pushing hands the buffer over to appsrc, so it is not released here.
  gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  if (!wait_for([&] { return box->count.load() > 0; }, 5s)) return std::nullopt;
  std::lock_guard lock(box->mutex);
  return box->frame;
}

TEST_F(SinksTest, PaddingBytesNeverBecomeAlpha) {
  struct Case {
    const char* format;
    std::array<uint8_t, 4> source;
    Rgba expected;
  };
  // The source bytes are in memory order. BGRx 10, 20, 30 is blue, green, red and comes out as 30,
  // 20, 10, with alpha 255 in place of the unused 0.
  const Case cases[] = {
      {"BGRx", {10, 20, 30, 0}, {30, 20, 10, 255}},  // X11 screen capture fills x with 0
      {"xRGB", {0, 30, 20, 10}, {30, 20, 10, 255}},
      {"RGBA", {30, 20, 10, 128}, {30, 20, 10, 128}},  // real alpha is kept
      {"BGRA", {10, 20, 30, 0}, {0, 0, 0, 0}},         // fully transparent stays so
  };
  for (const auto& c : cases) {
    auto frame = push_one(c.format, c.source);
    ASSERT_TRUE(frame) << c.format;
    const Rgba got = frame->pixel(4, 4);
    EXPECT_EQ(got[3], c.expected[3]) << c.format;
    // A pixel with alpha 0 shows no colour, so only its alpha is compared. For the others a
    // difference of 2 allows for rounding in the conversion.
    if (c.expected[3] != 0) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 2) << c.format << " channel " << i;
    }
  }
}

TEST_F(SinksTest, VideoBinDeliversThePrerollPictureWhilePaused) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto bin = video_sink_bin(64, 36, [count](Frame) { ++*count; });
  ASSERT_TRUE(bin);
  GError* error = nullptr;
  GstElement* source = gst_parse_bin_from_description("videotestsrc", TRUE, &error);
  BinRun run;
  run.pipeline = gst_pipeline_new(nullptr);
  gst_bin_add_many(GST_BIN(run.pipeline), source, bin->get(), nullptr);
  ASSERT_TRUE(gst_element_link(source, bin->get()));
  // The pipeline never goes to PLAYING, so the picture counted here can only be the one a sink
  // receives while paused.
  gst_element_set_state(run.pipeline, GST_STATE_PAUSED);
  EXPECT_TRUE(wait_for([&] { return count->load() >= 1; }, 5s));
}

TEST_F(SinksTest, VideoBinRefusesSizesWithoutPixelsOrTooLarge) {
  EXPECT_FALSE(video_sink_bin(0, 1080, [](Frame) {}));
  // 65536 x 65536 pixels of 4 bytes are 2^34 bytes, more than 32 bits can count.
  EXPECT_FALSE(video_sink_bin(65536, 65536, [](Frame) {}));
}

TEST_F(SinksTest, AudioBinResamplesToStereo48k) {
  auto mutex = std::make_shared<std::mutex>();
  auto samples = std::make_shared<std::vector<float>>();
  auto bin = audio_sink_bin([mutex, samples](std::vector<float> s) {
    std::lock_guard lock(*mutex);
    samples->insert(samples->end(), s.begin(), s.end());
  });
  ASSERT_TRUE(bin);
  BinRun run;
  // 0.5 s of mono 44.1 kHz S16 at half volume.
  play_into(run,
            "audiotestsrc num-buffers=10 samplesperbuffer=2205 wave=sine freq=500 volume=0.5 ! "
            "capsfilter caps=audio/x-raw,format=S16LE,rate=44100,channels=1",
            std::move(*bin));
  // Ten buffers of 2205 samples are 22050, or 0.5 s at 44.1 kHz. At 48 kHz that is 24000 per
  // channel and 48000 floats for both. The allowance of 200 floats is about 2 ms.
  ASSERT_TRUE(wait_for(
      [&] {
        std::lock_guard lock(*mutex);
        return samples->size() >= 48000 - 200;
      },
      5s));
  std::lock_guard lock(*mutex);
  EXPECT_NEAR(double(samples->size()), 48000.0, 200.0) << "0.5 s of 48 kHz stereo";
  float peak = 0;
  // Walks over left and right pairs; the bound keeps the second index inside the vector.
  for (size_t i = 0; i + 1 < samples->size(); i += 2) {
    EXPECT_FLOAT_EQ((*samples)[i], (*samples)[i + 1]) << "mono goes to both channels";
    peak = std::max(peak, std::fabs((*samples)[i]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.02f);
}

}  // namespace
}  // namespace tavlin_media::sinks
