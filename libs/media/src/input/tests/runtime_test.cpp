/*
 * Drives InputRuntime through real GStreamer pipelines and checks what a consumer sees: pictures,
 * mixed sound, position, the end flag and the error text. Each test starts one or more inputs with
 * a kind and a picture size, then polls with wait_for, because pictures, errors and state changes
 * arrive from other threads. The file tests cover pausing, seeking, looping and ending, and the
 * stream tests cover retrying after an error and reopening after an end. Further tests watch
 * pipeline bus messages to count reopenings and to find the thread that does a teardown. The last
 * one starts and drops many inputs at once to check that nothing keeps them alive.
 */
#include "tavlin_media/input.hpp"

#include "tavlin_media/template.hpp"

#include <cmath>
#include <thread>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "test_util.hpp"

namespace tavlin_media::input {
namespace {

using tavlin_test::wait_for;
using test::Media;
using namespace std::chrono_literals;

class RuntimeTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of the suite, so GStreamer is ready before any
  // pipeline or element is made.
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
};

double seconds(std::chrono::nanoseconds ns) { return std::chrono::duration<double>(ns).count(); }

// Gives GST_STATE_VOID_PENDING when the input has no pipeline, a value that equals none of the
// states the tests compare with. Otherwise it waits up to 2 s for a state change still in
// progress, so a test can call it right after an action without polling.
GstState state_of(const InputRuntime& input) {
  auto pipeline = input.pipeline();
  if (!pipeline) return GST_STATE_VOID_PENDING;
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline.get(), &state, nullptr, 2 * GST_SECOND);
  return state;
}

// Reduces the position to seconds and drops the duration. It is empty whenever the input reports
// no position, as for a live source or a stopped input, so callers choose a fallback with value_or
// that cannot satisfy their own condition.
std::optional<double> position_s(const InputRuntime& input) {
  auto p = input.position();
  if (!p) return std::nullopt;
  return seconds(p->position);
}

// The frame pointer changes when a new picture arrives.
bool new_frame_after(const InputRuntime& input, const FramePtr& old, std::chrono::milliseconds timeout) {
  // A null frame does not count as new, so an input that loses its picture cannot pass for one
  // that still plays.
  return wait_for(
      [&] {
        auto f = input.latest_frame();
        return f && f != old;
      },
      timeout);
}

TEST_F(RuntimeTest, TestPatternDeliversBarsAndAQuietSine) {
  auto input = InputRuntime::start(kinds::TestPattern{}, 320, 180);
  // Later lines use the frame without a null check, so the test stops here if no picture comes.
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 2s)) << "a picture within 2 s";
  EXPECT_FALSE(input->error());
  const FramePtr frame = input->latest_frame();
  ASSERT_EQ(frame->width, 320u);
  ASSERT_EQ(frame->height, 180u);
  // SMPTE bars: the first bar is light grey, the second yellow (no blue).
  const Rgba first = frame->pixel(10, 20);
  EXPECT_GT(first[0], 150);
  EXPECT_NEAR(first[0], first[2], 8);
  // 320 / 7 is 45 in whole pixels, so x = 65 lies well inside the second bar, which runs from
  // about 45 to 91. Sampling away from the edges keeps blended border pixels out of the check.
  const Rgba second = frame->pixel(320 / 7 + 20, 20);
  EXPECT_GT(second[0], 150);
  EXPECT_LT(second[2], 40);
  EXPECT_EQ(first[3], 255);

  // Waits until a full block is queued, since a block only partly filled with sound would give too
  // few zero crossings below.
  ASSERT_TRUE(wait_for([&] { return input->queued_samples() >= 9600; }, 3s));
  EXPECT_TRUE(input->has_audio());
  // The samples are interleaved stereo at 48 kHz: 9600 floats are 4800 per channel, which is 0.1
  // s. A 1 kHz sine makes 100 cycles in that time and crosses zero 200 times.
  std::vector<float> mix(9600, 0.0f);  // 0.1 s
  auto [left, right] = input->mix_audio(mix, 1.0f);
  EXPECT_NEAR(left, 0.15f, 0.01f);
  EXPECT_NEAR(right, 0.15f, 0.01f);
  int crossings = 0;
  // Steps by 2 to stay on the left channel. Comparing neighbours across channels would set a
  // sample against its twin, not against the next moment in time.
  for (size_t i = 2; i < mix.size(); i += 2) crossings += (mix[i - 2] < 0) != (mix[i] < 0);
  EXPECT_NEAR(crossings, 200, 4) << "1 kHz: two zero crossings a millisecond";
  // Half gain halves the peaks of the next block.
  std::vector<float> half(4800, 0.0f);
  // The first mix took samples out of the queue, so the test waits again before it asks for the
  // next block.
  ASSERT_TRUE(wait_for([&] { return input->queued_samples() >= 4800; }, 2s));
  auto peaks = input->mix_audio(half, 0.5f);
  // The full-gain peak of 0.15 times 0.5 gives 0.075.
  EXPECT_NEAR(peaks.first, 0.075f, 0.006f);
  EXPECT_FALSE(input->position()) << "a live source has no duration";
}

// Follows one 2 s clip through its whole life. The order matters: each stage starts from the state
// the one before left behind, such as paused at the end before play() is called again.
TEST_F(RuntimeTest, FileShowsItsFirstPictureWhilePausedThenPlaysEndsOnceAndRestarts) {
  auto input = InputRuntime::start(kinds::File{Media::mp4_h264_aac(), false}, 320, 180);
  EXPECT_FALSE(input->error()) << *input->error();
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 5s));
  // The picture already seen came from the paused pipeline, since play() has not been called yet.
  EXPECT_EQ(state_of(*input), GST_STATE_PAUSED);
  ASSERT_TRUE(wait_for([&] { return input->position().has_value(); }, 3s));
  EXPECT_NEAR(seconds(input->position()->duration), 2.0, 0.1);
  // Showing the first picture must not move the clip forward.
  EXPECT_LT(*position_s(*input), 0.1);

  input->step(1);  // no playlist loop: nothing happens
  input->play();
  EXPECT_TRUE(wait_for([&] { return position_s(*input).value_or(0) > 0.5; }, 3s)) << "plays";
  EXPECT_TRUE(wait_for([&] { return input->has_audio(); }, 2s));

  // take_ended() clears the flag as it reads it, so this successful poll uses up the end and the
  // next call has to give false.
  ASSERT_TRUE(wait_for([&] { return input->take_ended(); }, 5s)) << "reaches its end";
  EXPECT_FALSE(input->take_ended()) << "the end is taken once";
  // Reaching the end leaves the pipeline paused on its last position and not stopped, which is why
  // position and state can still be read here.
  EXPECT_EQ(state_of(*input), GST_STATE_PAUSED);
  EXPECT_NEAR(*position_s(*input), 2.0, 0.15);

  input->play();  // starts again from 0
  EXPECT_TRUE(wait_for(
      [&] {
        auto p = position_s(*input);
        return p && *p < 1.0;
      },
      3s));
  // The flag has to be raised afresh by the second run, because the first end was already taken.
  EXPECT_TRUE(wait_for([&] { return input->take_ended(); }, 5s)) << "and ends again";

  // A seek at the end cancels the restart: play goes on from the middle.
  input->seek_fraction(0.5f);
  input->play();
  std::this_thread::sleep_for(200ms);
  // Half of 2 s is 1.0 s, and 200 ms of play brings it to about 1.2 s. A restart from 0 would give
  // about 0.2 s, below the lower bound, and a clip still standing at its end would be above the
  // upper one.
  auto p = position_s(*input);
  ASSERT_TRUE(p);
  EXPECT_GT(*p, 0.8);
  EXPECT_LT(*p, 1.8);
  input->stop();
  // After stop() the pipeline is gone, and with it the position.
  EXPECT_FALSE(input->pipeline());
  EXPECT_FALSE(input->position());
}

TEST_F(RuntimeTest, FilePlaysEveryPictureAtItsPace) {
  // The decoder of a file must wait for the clock: dropping what it decodes
  // ahead would show a 30 fps clip as a handful of pictures.
  auto input = InputRuntime::start(kinds::File{Media::mp4_h264_aac(), false}, 320, 180);
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 5s));
  FramePtr last = input->latest_frame();
  int pictures = 0;
  const auto start = std::chrono::steady_clock::now();
  input->play();
  // Stops at the clip's end, or after 6 s so that a clip that never ends cannot hang the test.
  while (!input->take_ended() && std::chrono::steady_clock::now() - start < 6s) {
    if (auto now = input->latest_frame(); now != last) {
      ++pictures;
      last = std::move(now);
    }
    // At 30 fps a picture lasts about 33 ms, so looking every 3 ms sees each change of the frame
    // pointer separately.
    std::this_thread::sleep_for(3ms);
  }
  const double seconds_played =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 2 s at 30 fps are 60 pictures. The margin of 10 allows for pictures missed on a busy machine,
  // while a decoder that drops what it decodes ahead would fall far below it.
  EXPECT_GE(pictures, 50) << "of 60";
  EXPECT_GT(seconds_played, 1.8) << "real-time pace, not as fast as it decodes";
}

TEST_F(RuntimeTest, LoopingFileNeverEnds) {
  auto input = InputRuntime::start(kinds::File{Media::mp4_h264_aac(), true}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 5s));
  input->play();
  // Past the 2 s end: the position wraps and the end flag stays clear.
  ASSERT_TRUE(wait_for([&] { return position_s(*input).value_or(0) > 1.5; }, 4s));
  EXPECT_TRUE(wait_for([&] { return position_s(*input).value_or(9) < 1.0; }, 3s)) << "started again";
  EXPECT_FALSE(input->take_ended());
  const FramePtr before = input->latest_frame();
  EXPECT_TRUE(new_frame_after(*input, before, 2s)) << "still playing";
  EXPECT_FALSE(input->take_ended());
}

// The input is never played, so it stays paused and the position rests at the target of each seek.
TEST_F(RuntimeTest, SeekFractionsAreClampedOnATenSecondFile) {
  auto input = InputRuntime::start(kinds::File{Media::mp4_10s(), false}, 160, 120);
  ASSERT_TRUE(wait_for([&] { return input->position().has_value(); }, 5s));
  ASSERT_NEAR(seconds(input->position()->duration), 10.0, 0.15);
  struct Case {
    float fraction;
    double expected;
  };
  // Fractions below 0 go to the start, those above 1 to the end, and NAN counts as 0. Neighbouring
  // targets lie at least 5 s apart, far more than the 0.6 s tolerance, so the position left by one
  // case cannot satisfy the next.
  for (const Case c :
       {Case{0.5f, 5.0}, Case{-1.0f, 0.0}, Case{0.7f, 7.0}, Case{NAN, 0.0}, Case{1.7f, 10.0}}) {
    input->seek_fraction(c.fraction);
    EXPECT_TRUE(wait_for(
        [&] {
          auto p = position_s(*input);
          return p && std::fabs(*p - c.expected) < 0.6;
        },
        3s))
        << c.fraction << " gave " << position_s(*input).value_or(-1);
  }
}

TEST_F(RuntimeTest, WebmAndWavFilesDecode) {
  auto webm = InputRuntime::start(kinds::File{Media::webm_vp8_opus(), false}, 160, 90);
  auto wav = InputRuntime::start(kinds::File{Media::wav(), false}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return webm->latest_frame() != nullptr; }, 5s));
  webm->play();
  wav->play();
  EXPECT_TRUE(wait_for([&] { return webm->has_audio() && wav->has_audio(); }, 5s));
  // Waits for the sound file to finish before checking for a picture, so the check covers the
  // whole clip and not just its start.
  EXPECT_TRUE(wait_for([&] { return wav->take_ended(); }, 5s));
  EXPECT_FALSE(wav->latest_frame()) << "sound only";
  EXPECT_FALSE(webm->error());
  EXPECT_FALSE(wav->error());
}

// Both failures are ready as soon as start() returns, so nothing is polled here. start() still
// hands back an input, which carries the error text and has no pipeline in the second case.
TEST_F(RuntimeTest, FileBuildErrorsAreStored) {
  test::LogCapture log("tavlin_media::input");
  auto relative = InputRuntime::start(kinds::File{"clips/a.mp4", false}, 160, 90);
  ASSERT_TRUE(relative->error());
  EXPECT_NE(relative->error()->find("is not an absolute path"), std::string::npos) << *relative->error();

  auto missing = InputRuntime::start(kinds::File{Media::folder() / "missing.mp4", false}, 160, 90);
  ASSERT_TRUE(missing->error());
  EXPECT_EQ(*missing->error(), "Element failed to change its state");
  EXPECT_FALSE(missing->pipeline());
  // One log line for each of the two failed starts.
  EXPECT_EQ(log.count_containing("input failed: "), 2u);
}

// Pixels are four bytes with alpha last, so the scan begins at index 3. Colour alone does not
// count: a frame that is fully transparent everywhere gives false.
bool has_visible_pixel(const Frame& frame) {
  for (size_t i = 3; i < frame.data.size(); i += 4)
    if (frame.data[i] != 0) return true;
  return false;
}

TEST_F(RuntimeTest, TitleAndTemplateRedrawsReplaceThePicture) {
  // Any runtime can be redrawn; a kind without a pipeline keeps what is drawn.
  auto input = InputRuntime::start(kinds::Template{}, 320, 180);
  EXPECT_FALSE(input->latest_frame());

  title::TitleSpec spec;
  spec.headline = "Ada Lovelace";
  input->set_title(spec);
  // set_title draws before it returns, so the picture can be read at once without polling.
  const FramePtr card = input->latest_frame();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->width, 320u);
  EXPECT_EQ(card->height, 180u);
  EXPECT_TRUE(has_visible_pixel(*card));

  test::TempDir dir;
  const auto path = dir / "lower.tvtitle";
  ASSERT_TRUE(Template::default_().save(path));
  auto drawn = input->set_template_values(path, {{"name", "Grace Hopper"}});
  ASSERT_TRUE(drawn) << drawn.error().to_string();
  const FramePtr title = input->latest_frame();
  ASSERT_TRUE(title);
  // Compares the pointers: the template redraw must put a new frame in place and not leave the
  // title card standing.
  EXPECT_NE(title, card);
  EXPECT_EQ(title->width, 320u);
  EXPECT_TRUE(has_visible_pixel(*title));

  auto missing = input->set_template_values(dir / "gone.tvtitle", {});
  EXPECT_FALSE(missing);
  EXPECT_EQ(input->latest_frame(), title) << "a failed redraw keeps the last picture";
  {
    std::FILE* f = std::fopen((dir / "bad.tvtitle").c_str(), "w");
    std::fputs("{\"format\": 5}", f);
    // Closing the file writes out its buffered text, so it has to happen before the template is
    // loaded.
    std::fclose(f);
  }
  // This file exists and is readable JSON but no usable template, so it fails at a later point
  // than the missing one. The picture has to survive both.
  EXPECT_FALSE(input->set_template_values(dir / "bad.tvtitle", {}));
  EXPECT_EQ(input->latest_frame(), title);
}

TEST_F(RuntimeTest, DispatchTableStartsTheRightKindsOnThreads) {
  std::vector<bool> threaded;
  for (const auto& entry : kind_builders()) threaded.push_back(entry.threaded);
  //                                 Cam   Mic   File   Strm  Img    Col    Test   Title  Data   Tmpl   Live
  //                                 Scr   Sys   Pl    Pres  Web
  const std::vector<bool> expected = {true,  true,  false, true, false, false, false, false,
                                      false, false, false, true, true,  true,  true,  true};
  // The comparison goes by position, so moving an entry in the table breaks it as much as changing
  // a flag. The labels wrap after eleven names and the values after eight: the fourth value of the
  // second row belongs to Scr.
  EXPECT_EQ(threaded, expected);
}

// Looking up a device can take seconds, so it happens off the caller's thread: start() comes back
// within 200 ms without an error, and the error appears later. The 12 s limit leaves room for a
// slow lookup.
TEST_F(RuntimeTest, MissingCameraFailsOnItsStartThread) {
  test::LogCapture log("tavlin_media::input");
  const auto before = std::chrono::steady_clock::now();
  auto input = InputRuntime::start(kinds::Camera{"No Such Cam 77", "No Such Mic"}, 320, 180);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms) << "start returns at once";
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 12s));
  EXPECT_EQ(*input->error(), "device not found: No Such Cam 77");
  EXPECT_FALSE(input->latest_frame());
  EXPECT_EQ(log.count_containing("input failed: device not found: No Such Cam 77"), 1u);
  // The camera is looked up first, and its failure ends the start before the microphone's turn.
  EXPECT_EQ(log.count_containing("camera audio"), 0u) << "the audio device is not even looked up";

  auto microphone = InputRuntime::start(kinds::Microphone{"No Such Mic"}, 320, 180);
  ASSERT_TRUE(wait_for([&] { return microphone->error().has_value(); }, 12s));
  EXPECT_EQ(*microphone->error(), "device not found: No Such Mic");
}

// Here the pipeline refuses the state change itself, so the start fails as a whole. Compare the
// next test, where the start succeeds and the error follows on the bus; only that case leaves a
// pipeline to retry.
TEST_F(RuntimeTest, StreamThatRefusesToStartIsNotRetried) {
  auto input = InputRuntime::start(kinds::Stream{"file:///nonexistent/tavlin/stream.ts"}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 5s));
  EXPECT_EQ(*input->error(), "start input: Element failed to change its state");
  EXPECT_FALSE(input->pipeline()) << "no pipeline kept, so nothing can be retried";
}

TEST_F(RuntimeTest, FailingStreamRetriesWithoutKeepingTheInputAlive) {
  test::TempDir dir;
  const auto junk = dir / "junk.ts";
  {
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("this is not a media stream\n", f);
    std::fclose(f);
  }
  auto input = InputRuntime::start(kinds::Stream{"file://" + junk.string()}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 5s));
  ASSERT_TRUE(input->pipeline()) << "the failure came on the bus, after the start: " << *input->error();
  // The watcher now sleeps 3 s before trying again; it must not hold the input.
  std::this_thread::sleep_for(300ms);
  // This handle keeps the pipeline alive after the input is gone, so its state can still be read
  // below.
  auto pipeline = input->pipeline();
  std::weak_ptr<InputRuntime> weak = input;
  input.reset();
  EXPECT_TRUE(weak.expired()) << "dropping the last handle frees the input during the wait";
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline.get(), &state, nullptr, GST_SECOND);
  // Freeing the input also shut its pipeline down; an element released in any other state would
  // leave its threads running.
  EXPECT_EQ(state, GST_STATE_NULL);
  // Past the wait: the watcher saw the stop flag and did not start it again.
  std::this_thread::sleep_for(3500ms);
  gst_element_get_state(pipeline.get(), &state, nullptr, GST_SECOND);
  EXPECT_EQ(state, GST_STATE_NULL);
}

// Counts the pipeline's NULL -> READY transitions: each reopening of a stream.
struct OpenCounter {
  // Borrowed without a reference, so the test must hold its own pipeline handle for longer than
  // the counter lives.
  GstElement* pipeline;
  // Atomic because the handler runs on whichever thread posts the message, while the test thread
  // reads the count.
  std::atomic<int> opens{0};
  // Holds a reference of its own, given back in the destructor.
  GstBus* bus;
  // A sync handler sees each message as it is posted and, by returning GST_BUS_PASS, leaves it on
  // the bus for the input's own watcher. The handler keeps the address of this object, so a
  // counter must stay where it was built. Openings before this point are not counted, so the first
  // start of a stream is left out.
  explicit OpenCounter(GstElement* p) : pipeline(p), bus(gst_element_get_bus(p)) {
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* m, gpointer data) {
          auto* self = static_cast<OpenCounter*>(data);
          // The elements inside the pipeline report their state changes on the same bus. Without
          // the source check one reopening would be counted many times.
          if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_STATE_CHANGED &&
              GST_MESSAGE_SRC(m) == GST_OBJECT(self->pipeline)) {
            GstState old_state, new_state;
            gst_message_parse_state_changed(m, &old_state, &new_state, nullptr);
            if (old_state == GST_STATE_NULL && new_state == GST_STATE_READY) ++self->opens;
          }
          return GST_BUS_PASS;
        },
        this, nullptr);
  }
  ~OpenCounter() {
    // Taken off first, so that no later message reaches a counter that no longer exists.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
};

TEST_F(RuntimeTest, StreamErrorRetriesEveryFewSeconds) {
  test::TempDir dir;
  const auto junk = dir / "junk.ts";
  {
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("still not media\n", f);
    std::fclose(f);
  }
  auto input = InputRuntime::start(kinds::Stream{"file://" + junk.string()}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 5s));
  auto pipeline = input->pipeline();
  ASSERT_TRUE(pipeline);
  OpenCounter counter(pipeline.get());
  // With one attempt every 3 s, retries fall at about 3 s and 6 s, so 7.5 s hold two of them. The
  // upper bound of three would catch a loop that retries without waiting.
  std::this_thread::sleep_for(7500ms);
  EXPECT_GE(counter.opens.load(), 2);
  EXPECT_LE(counter.opens.load(), 3) << "about one attempt every 3 s";
  EXPECT_TRUE(input->error());
  input->stop();
}

TEST_F(RuntimeTest, StreamThatEndsIsOpenedAgainAfterASecond) {
  // A finite stream: at its end the input closes it, waits 1 s and opens it again.
  auto input = InputRuntime::start(kinds::Stream{"file://" + Media::mp4_h264_aac().string()}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 5s));
  auto pipeline = input->pipeline();
  ASSERT_TRUE(pipeline);
  OpenCounter counter(pipeline.get());
  const auto started = std::chrono::steady_clock::now();
  // The clip runs for 2 s and the wait adds 1 s, so the reopening is due about 3 s after the first
  // picture.
  ASSERT_TRUE(wait_for([&] { return counter.opens.load() >= 1; }, 6s)) << "reopened after its end";
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1s) << "not before the 1 s wait";
  EXPECT_FALSE(input->take_ended()) << "a stream never ends for the consumer";
  const FramePtr before = input->latest_frame();
  EXPECT_TRUE(new_frame_after(*input, before, 3s)) << "plays again";
  EXPECT_FALSE(input->error());
  // Stopped during a later wait: no further opening.
  ASSERT_TRUE(
      wait_for([&] { return counter.opens.load() >= 1 && state_of(*input) == GST_STATE_PLAYING; }, 3s));
  // A missing position shows that the pipeline is closed, which means the watcher is now inside
  // its 1 s wait.
  ASSERT_TRUE(wait_for(
      [&] {
        auto p = position_s(*input);
        return !p;
      },
      5s))
      << "closed at its next end";
  const int opens = counter.opens.load();
  input->stop();
  // Longer than the 1 s wait, so a watcher that missed the stop would have reopened the stream by
  // now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(counter.opens.load(), opens);
}

// Taking a pipeline to NULL waits for its streaming threads, so a teardown on a thread of that
// kind risks waiting for itself. The test drops the last handle inside a sink callback and checks
// that another thread does the work.
TEST_F(RuntimeTest, LastHandleDroppedInsideASinkCallbackIsTornDownElsewhere) {
  auto victim = InputRuntime::start(kinds::TestPattern{}, 64, 36);
  ASSERT_TRUE(wait_for([&] { return victim->latest_frame() != nullptr; }, 2s));
  auto victim_pipeline = victim->pipeline();
  ASSERT_TRUE(victim_pipeline);

  // Record the thread that takes the victim's pipeline down to NULL.
  struct Seen {
    // Guards both thread ids, which are written from different threads and read by the test.
    std::mutex mutex;
    std::optional<std::thread::id> teardown_thread;  // went from PAUSED to READY
    std::optional<std::thread::id> callback_thread;
    GstElement* pipeline;
  };
  auto seen = std::make_shared<Seen>();
  seen->pipeline = victim_pipeline.get();
  GstBus* bus = gst_element_get_bus(victim_pipeline.get());
  // The handler runs on the thread that posts the message, so the id it records is that of the
  // thread changing the state.
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* m, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_STATE_CHANGED &&
            GST_MESSAGE_SRC(m) == GST_OBJECT(s->pipeline)) {
          GstState old_state, new_state;
          gst_message_parse_state_changed(m, &old_state, &new_state, nullptr);
          // The bus flushes on the way to NULL, so READY is the last state seen.
          if (old_state == GST_STATE_PAUSED && new_state == GST_STATE_READY) {
            std::lock_guard lock(s->mutex);
            s->teardown_thread = std::this_thread::get_id();
          }
        }
        return GST_BUS_PASS;
      },
      seen.get(), nullptr);

  // Another pipeline's sink callback holds the last handle and drops it.
  auto slot = std::make_shared<std::mutex>();
  // Moving the handle leaves no other owner of the input. victim_pipeline refers to the pipeline
  // only and does not keep the input alive.
  auto held = std::make_shared<InputPtr>(std::move(victim));
  auto bin = sinks::video_sink_bin(32, 18, [slot, held, seen](Frame) {
    std::lock_guard lock(*slot);
    // The source goes on delivering pictures after the handle is gone, and those calls have
    // nothing left to do.
    if (!*held) return;
    {
      // Released before the reset below, because the teardown reports through the bus handler,
      // which locks the same mutex.
      std::lock_guard seen_lock(seen->mutex);
      seen->callback_thread = std::this_thread::get_id();
    }
    held->reset();
  });
  ASSERT_TRUE(bin);
  GstElement* other = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
  gst_bin_add_many(GST_BIN(other), source, bin->get(), nullptr);
  gst_element_link(source, bin->get());
  gst_element_set_state(other, GST_STATE_PLAYING);

  EXPECT_TRUE(wait_for(
      [&] {
        std::lock_guard l(seen->mutex);
        return seen->teardown_thread.has_value();
      },
      5s));
  {
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->callback_thread);
    EXPECT_NE(*seen->teardown_thread, *seen->callback_thread) << "teardown ran on a streaming thread";
  }
  // Stops the streaming thread, and with it the callback, before the pipeline is released.
  gst_element_set_state(other, GST_STATE_NULL);
  gst_object_unref(other);
  // The handler holds a plain pointer to seen, so it is removed before that object goes away with
  // the test.
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
}

TEST_F(RuntimeTest, TwentyInputsStartAndStopRepeatedly) {
  const auto file = Media::mp4_h264_aac();
  test::LogCapture log("tavlin_media::input");
  for (int round = 0; round < 3; ++round) {
    std::vector<InputPtr> inputs;
    for (int i = 0; i < 20; ++i) {
      if (i % 2 == 0) {
        inputs.push_back(InputRuntime::start(kinds::TestPattern{}, 64, 36));
      } else {
        // Odd numbers are files, and those with i % 4 == 1 loop: 1, 5, 9, 13 and 17. Each round
        // therefore mixes ten patterns, five looping files and five that end.
        auto input = InputRuntime::start(kinds::File{file, i % 4 == 1}, 64, 36);
        input->play();
        inputs.push_back(std::move(input));
      }
    }
    // The first round lets the inputs settle; the later ones take them down much sooner after
    // their start.
    std::this_thread::sleep_for(round == 0 ? 600ms : 150ms);
    std::vector<std::weak_ptr<InputRuntime>> weak(inputs.begin(), inputs.end());
    std::vector<std::shared_ptr<std::atomic<bool>>> stop_flags;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The flag is shared and outlives its input, so it can still be read after the handles are
      // dropped.
      stop_flags.push_back(inputs[i]->stop_flag());
      if (i % 3 == 0) {
        inputs[i]->stop();  // some stopped first, all dropped
        EXPECT_TRUE(inputs[i]->stopped()) << "input " << i;
      }
      std::vector<float> mix(960, 0.0f);
      // Mixing and reading the picture are also tried on the inputs just stopped, and must work
      // there too.
      inputs[i]->mix_audio(mix, 1.0f);
      (void)inputs[i]->latest_frame();
      EXPECT_EQ(inputs[i]->error(), std::nullopt) << "input " << i << " in round " << round;
    }
    inputs.clear();
    // Helper threads hold a strong reference only while handling one message.
    for (const auto& w : weak) EXPECT_TRUE(wait_for([&] { return w.expired(); }, 1s));
    // Every input was told to stop (its threads end on this flag), none failed.
    for (size_t i = 0; i < stop_flags.size(); ++i) EXPECT_TRUE(stop_flags[i]->load()) << "input " << i;
  }
  EXPECT_EQ(log.count_containing("failed"), 0u);
}

}  // namespace
}  // namespace tavlin_media::input
