/*
 * Tests how a FramePlan becomes a picture and a slice of sound. Media hands out JPEG pictures and
 * PCM sound by source, camera and index; plan_frame and layer_frame fetch pictures through a
 * Decoder, which caches them, and Declick renders sound while remembering the last slice played.
 * FakeMedia writes camera and index into the grey level, so one pixel tells which picture was
 * used. Clips is the same interface backed by stored events.
 */
#include "tavlin_replay/replay/render.hpp"

#include <map>
#include <set>

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/store/pcm.hpp"

namespace tavlin_3::replay {
namespace {

constexpr uint32_t W = 32, H = 16;

// High quality without colour subsampling keeps the decoded grey within the 2 levels that the
// tests allow.
store::Bytes jpeg_of(uint8_t grey) {
  Frame f = Frame::solid(W, H, {grey, grey, grey, 255});
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long len = 0;
  tjCompress2(tj, f.data.data(), int(W), 0, int(H), TJPF_RGBA, &out, &len, TJSAMP_444, 95, 0);
  std::vector<uint8_t> bytes(out, out + len);
  tjFree(out);
  tjDestroy(tj);
  return store::make_bytes(std::move(bytes));
}

// One colour channel is enough because the pictures are grey, and the centre lies away from the
// edges.
uint8_t grey_of(const FramePtr& f, uint32_t x = W / 2, uint32_t y = H / 2) { return f->pixel(x, y)[0]; }

// Pictures of camera c at index i are grey 10 * i + c; sound is a constant.
class FakeMedia : public Media {
 public:
  std::optional<store::Bytes> video(const Source&, uint64_t camera, uint64_t index) const override {
    ++video_calls;
    // Index 20 with camera 5 gives 205, so the grey level still fits into a byte.
    if (index > 20 || camera > 5) return std::nullopt;
    return jpeg_of(uint8_t(10 * index + camera));
  }
  std::optional<store::Bytes> audio(const Source&, uint64_t, uint64_t index) const override {
    if (silent.count(index)) return std::nullopt;
    std::vector<float> s(3200, 0.5f);
    return store::make_bytes(store::pcm_encode(s));
  }
  std::vector<uint64_t> angles(const Source&) const override { return angle_ids; }
  std::vector<uint64_t> angle_ids{1, 2};
  std::set<uint64_t> silent;
  // Counts the pictures asked for, which is how the cache test sees a miss. It is mutable because
  // video() is const.
  mutable int video_calls = 0;
};

FramePlan replay_plan(double position, float speed, bool blend) {
  FramePlan p;
  p.first = PlanLayer{Source::event(7), 1, position};
  p.speed = speed;
  p.blend = blend;
  return p;
}

TEST(Render, SmoothSlowMotion) {
  // Frame 10 of camera 1 is grey 101 and frame 11 is 111, so halfway between them gives 106.
  // Frames are mixed only when blend is on and the speed is slower than 1 in either direction:
  // -0.5 mixes, while 1.0 and -1.5 show frame 10 alone.
  struct Case {
    double position;
    float speed;
    bool blend;
    int want;  // grey at the centre, decoded from JPEG
  } cases[] = {
      {10.0, 0.5f, true, 101}, {10.5, 0.5f, true, 106},  {11.0, 0.5f, true, 111},  {10.04, 0.5f, true, 101},
      {10.5, 1.0f, true, 101}, {10.5, -1.5f, true, 101}, {10.5, 0.5f, false, 101}, {10.5, -0.5f, true, 106},
  };
  FakeMedia media;
  FramePtr black = tavlin_media::share(Frame::solid(W, H, {0, 0, 0, 255}));
  for (const auto& c : cases) {
    // A new decoder for each case, so no picture is carried over from an earlier one.
    Decoder d;
    FramePtr f = plan_frame(d, media, replay_plan(c.position, c.speed, c.blend), W, H, black);
    EXPECT_NEAR(grey_of(f), c.want, 2) << c.position << " @" << c.speed << " blend " << c.blend;
  }
}

TEST(Render, MissingPicturesAndFades) {
  FakeMedia media;
  FramePtr black = tavlin_media::share(Frame::solid(W, H, {0, 0, 0, 255}));
  Decoder d;
  // Beyond the stored frames: black.
  EXPECT_EQ(plan_frame(d, media, replay_plan(30.0, 1.0f, true), W, H, black), black);
  FramePlan none;
  // A plan without a first layer returns the very black frame passed in; the pointers are
  // compared, not the pixels.
  EXPECT_EQ(plan_frame(d, media, none, W, H, black), black);
  // A playlist fade a quarter of the way from frame 2 (grey 21) to black.
  FramePlan fade = replay_plan(2.0, 1.0f, true);
  // Position 40 lies beyond the stored pictures, so this side of the fade counts as black: 21 *
  // 0.75 + 0 * 0.25 = 15.75.
  fade.second = PlanLayer{Source::event(8), 1, 40.0};
  fade.mix = 0.25f;
  EXPECT_NEAR(grey_of(plan_frame(d, media, fade, W, H, black)), 16, 2);
}

TEST(Render, QuadViewOfTwoAngles) {
  FakeMedia media;
  FramePlan p = replay_plan(3.0, 1.0f, true);
  p.quad = true;
  Decoder d;
  // 200 by 100 splits into four cells of 100 by 50, and the pixels read below are their centres.
  FramePtr f = layer_frame(d, media, *p.first, p, 200, 100);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->pixel(50, 25)[0], 31, 2);   // camera 1 top left
  EXPECT_NEAR(f->pixel(150, 25)[0], 32, 2);  // camera 2 top right
  EXPECT_EQ(f->pixel(50, 75)[0], 0);         // bottom half black
  EXPECT_EQ(f->pixel(150, 75)[0], 0);
}

TEST(Render, ClipsUseTheRequestedAngleOrTheFirst) {
  Clips clips;
  events::Event ev;
  ev.id = 4;
  ev.length = 2;
  ev.angles.push_back(events::Angle{"a", {jpeg_of(50), jpeg_of(60)}, {}, 5});
  ev.angles.push_back(events::Angle{"b", {jpeg_of(150), std::nullopt}, {}, 6});
  clips.events.push_back(ev);
  Decoder d;
  FramePlan p;
  p.first = PlanLayer{Source::event(4), 9, 1.0};  // camera 9 is not an angle
  FramePtr black = tavlin_media::share(Frame::solid(W, H, {0, 0, 0, 255}));
  // The unknown camera falls back to the first angle, whose second picture is grey 60.
  EXPECT_NEAR(grey_of(plan_frame(d, clips, p, W, H, black)), 60, 2);
  p.first->camera = 6;
  p.first->position = 0.0;
  EXPECT_NEAR(grey_of(plan_frame(d, clips, p, W, H, black)), 150, 2);
  p.first->position = 1.0;  // a hole in the angle
  // The fallback is for unknown cameras only. A missing picture in an existing angle stays black
  // and is not taken from another angle.
  EXPECT_EQ(plan_frame(d, clips, p, W, H, black), black);
  p.first->source = Source::live();
  EXPECT_FALSE(clips.video(Source::live(), 5, 0));
  EXPECT_TRUE(clips.angles(Source::live()).empty());
}

TEST(Render, DecoderCacheHoldsTenAndDoesNotRefreshOnHit) {
  FakeMedia media;
  Decoder d;
  for (uint64_t i = 0; i < 10; ++i) {
    MediaKey k{Source::event(1), 1, i};
    d.frames(media, std::span(&k, 1));
  }
  EXPECT_EQ(media.video_calls, 10);
  MediaKey first{Source::event(1), 1, 0};
  d.frames(media, std::span(&first, 1));  // hit
  EXPECT_EQ(media.video_calls, 10);
  MediaKey eleventh{Source::event(1), 1, 10};
  // The eleventh picture pushes out the oldest one, index 0. Had the hit above refreshed it, index
  // 1 would have gone instead and the last count would stay at 11.
  d.frames(media, std::span(&eleventh, 1));
  EXPECT_EQ(d.cached(), 10u);
  d.frames(media, std::span(&first, 1));  // evicted although just used
  EXPECT_EQ(media.video_calls, 12);
  // The source is part of the key: index 5 of event 1 is still cached, yet the live picture has to
  // be fetched.
  MediaKey other_source{Source::live(), 1, 5};
  d.frames(media, std::span(&other_source, 1));
  EXPECT_EQ(media.video_calls, 13);
}

FramePlan sound_plan(uint64_t index) {
  FramePlan p;
  p.first = PlanLayer{Source::event(3), 1, double(index)};
  p.sound = true;
  p.speed = 1.0f;
  return p;
}

TEST(Render, DeclickFadesJumpsAndStops) {
  FakeMedia media;
  Declick dc;
  std::vector<float> buf(3200);
  // 0.5 is stored as the 16-bit value 16384 and read back divided by 32767, so it returns slightly
  // above 0.5.
  const float v = float(16384 / 32767.0);
  // First sound: faded in over 480 samples.
  dc.render(media, sound_plan(5), buf);
  EXPECT_EQ(buf[0], 0.0f);
  EXPECT_EQ(buf[1], 0.0f);
  // The fade counts stereo pairs: 480 floats are 240 pairs, or 5 ms at 48000 Hz. Float 240 belongs
  // to pair 120 and so has half the level.
  EXPECT_NEAR(buf[240], v * 120.0f / 240.0f, 1e-6);
  EXPECT_NEAR(buf[480], v, 1e-6);
  // Continuing by one: no fade.
  std::fill(buf.begin(), buf.end(), 0.0f);
  dc.render(media, sound_plan(6), buf);
  EXPECT_NEAR(buf[0], v, 1e-6);
  // A repeat (speed just under 1) fades in again.
  std::fill(buf.begin(), buf.end(), 0.0f);
  // Only the index right after the last one counts as continuing, so playing 6 twice is a jump.
  dc.render(media, sound_plan(6), buf);
  EXPECT_EQ(buf[0], 0.0f);
  // Stopped: the next slice of the old sound fades out.
  std::fill(buf.begin(), buf.end(), 0.0f);
  FramePlan stopped = sound_plan(7);
  stopped.sound = false;
  // The fade-out plays slice 7, which would have come next, so the sound goes on smoothly while it
  // dies away. Afterwards nothing is remembered, and the next sound fades in afresh.
  dc.render(media, stopped, buf);
  EXPECT_NEAR(buf[0], v, 1e-6);
  EXPECT_NEAR(buf[240], v * 0.5f, 1e-6);
  EXPECT_EQ(buf[480], 0.0f);
  EXPECT_FALSE(dc.last());
  // Missing sound neither causes nor prevents a fade: keys alone count.
  media.silent.insert(9);
  dc.render(media, sound_plan(8), buf);
  std::fill(buf.begin(), buf.end(), 0.0f);
  dc.render(media, sound_plan(9), buf);
  EXPECT_EQ(buf[0], 0.0f);
  std::fill(buf.begin(), buf.end(), 0.0f);
  // Slice 9 gave no sound but was still remembered as the last one, so 10 follows it without a
  // fade.
  dc.render(media, sound_plan(10), buf);
  EXPECT_NEAR(buf[0], v, 1e-6);
}

}  // namespace
}  // namespace tavlin_3::replay
