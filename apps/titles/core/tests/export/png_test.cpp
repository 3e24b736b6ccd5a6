/*
 * Checks the export of stills and of animations as numbered PNG frames. Some tests call the
 * counting and writing functions directly, while others send messages to an app in a harness and
 * look at its notice, its count of running exports and the files on disk. A sequence is an in
 * part, which includes the hold, followed by an out part, and the frame count is checked against a
 * limit before anything is written. The pictures are judged by their summed alpha, which is enough
 * to tell empty, partly faded and fully shown frames apart.
 */
#include "tavlin_titles/export/png.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <tavlin_media/image.hpp>
#include <tavlin_media/template_presets.hpp>

#include "support/harness.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/timeline/timeline.hpp"

namespace tavlin_5::export_ {
namespace {

using testing::Harness;

// Fade in takes 0.4 s and fade out 0.3 s, both without delay. The frame numbers in the tests below
// follow from these times.
Template fading_text() {
  Template t;
  t.name = "News";
  auto l = tavlin_media::text_layer("T", "", "Hello", 80, {100, 100, 800, 200}, true, {255, 255, 255, 255},
                                    tavlin_media::Align::Start);
  l.anim_in = {tavlin_media::AnimKind::Fade, 0.4f, 0};
  l.anim_out = {tavlin_media::AnimKind::Fade, 0.3f, 0};
  t.layers.push_back(l);
  return t;
}

uint64_t alpha_sum(const fs::path& png) {
  auto f = tavlin_media::image::decode_file(png);
  // An unreadable file also returns 0, which some callers expect, so the failure has to be
  // recorded here.
  EXPECT_TRUE(f) << png;
  if (!f) return 0;
  EXPECT_EQ(f->width, 1920u);
  EXPECT_EQ(f->height, 1080u);
  uint64_t sum = 0;
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  for (size_t i = 3; i < f->data.size(); i += 4) sum += f->data[i];
  return sum;
}

// The counts fit 30 frames a second with 1 s of hold added to the in part and 0.1 s to the out
// part: 1.4 s gives 42 and 0.4 s gives 12. A delay of 2 s with a 0.5 s fade gives 3.5 s, or 105
// frames. With no visible layer, 30 + 3 remain.
TEST(TitlesSequenceCounts, InF32) {
  Template t = fading_text();
  auto c = timeline::sequence_counts(t);
  EXPECT_EQ(c.in_frames, 42u);
  EXPECT_EQ(c.out_frames, 12u);
  t.layers[0].anim_in = {tavlin_media::AnimKind::Fade, 0.5f, 2.0f};
  EXPECT_EQ(timeline::sequence_counts(t).in_frames, 105u);
  t.layers[0].visible = false;
  c = timeline::sequence_counts(t);
  EXPECT_EQ(c.total(), 33u);
  t.layers.clear();
  EXPECT_EQ(timeline::sequence_counts(t).total(), 33u);
}

TEST(TitlesExport, SequenceOfAFadingText) {
  Harness h;
  tavlin_test::TempDir dir{"titles-png"};
  h.app->template_ = fading_text();
  h.send(message::ExportSequenceTo{dir.path()});
  EXPECT_EQ(h.app->exporting, 0);
  ASSERT_TRUE(h.app->notice);
  EXPECT_EQ(h.app->notice->first, "Exported 54 frames");
  fs::path out = dir.path() / "News";
  EXPECT_TRUE(fs::exists(out / "frame_00054.png"));
  EXPECT_FALSE(fs::exists(out / "frame_00055.png"));
  // Fading in from nothing, fully shown through the hold and at the first
  // out frame, faded out at the end.
  uint64_t first = alpha_sum(out / "frame_00001.png");
  // Frame 42 ends the in part and frame 43 starts the out part, so these two must look equally
  // opaque.
  uint64_t held = alpha_sum(out / "frame_00042.png");
  uint64_t out_start = alpha_sum(out / "frame_00043.png");
  uint64_t out_later = alpha_sum(out / "frame_00048.png");
  uint64_t last = alpha_sum(out / "frame_00054.png");
  EXPECT_EQ(first, 0u);
  EXPECT_GT(held, 0u);
  EXPECT_EQ(out_start, held);
  EXPECT_LT(out_later, held);
  EXPECT_EQ(last, 0u);
  // A second export of the same name gets its own folder.
  h.send(message::ExportSequenceTo{dir.path()});
  EXPECT_TRUE(fs::exists(dir.path() / "News 2" / "frame_00054.png"));
}

TEST(TitlesExport, RunningExportsAreCounted) {
  Harness h;
  tavlin_test::TempDir dir{"titles-png"};
  h.app->template_ = fading_text();
  h.app->template_.layers[0].visible = false;
  // Calling update directly starts the export but leaves its task unrun, so two can be pending at
  // once. The count rises in update and falls when each task is run; send would finish the first
  // before the second began.
  Task first = h.app->update(message::ExportSequenceTo{dir.path()});
  Task second = h.app->update(message::ExportSequenceTo{dir.path()});
  EXPECT_EQ(h.app->exporting, 2);
  EXPECT_EQ(h.app->notice->first, "Exporting the animation…");
  h.run(std::move(first));
  EXPECT_EQ(h.app->exporting, 1);
  h.run(std::move(second));
  EXPECT_EQ(h.app->exporting, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "News" / "frame_00033.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "News 2" / "frame_00033.png"));
}

TEST(TitlesExport, HiddenLayersGiveTransparentFrames) {
  tavlin_test::TempDir dir{"titles-png"};
  Template t = fading_text();
  t.layers[0].visible = false;
  // Called directly, the export writes into the given folder itself, with no subfolder named after
  // the template. The result holds the frame count at index 0 or an error text at index 1.
  auto r = export_sequence(t, {}, dir.path(), 0);
  ASSERT_EQ(r.index(), 0u) << std::get<1>(r);
  EXPECT_EQ(std::get<0>(r), 33u);
  for (int i : {1, 17, 33}) EXPECT_EQ(alpha_sum(dir.path() / fmt::format("frame_{:05}.png", i)), 0u);
}

TEST(TitlesExport, RefusesOverTenMinutesBeforeWriting) {
  Harness h;
  tavlin_test::TempDir dir{"titles-png"};
  h.app->template_ = fading_text();
  // 601.4 s at 30 frames a second is 18042 frames, plus 12 for the out part, which is over the
  // limit of 18000. The empty folder shows that the refusal comes before even the "News" folder is
  // made.
  h.app->template_.layers[0].anim_in.delay = 600;  // 601.4 s of hold
  h.send(message::ExportSequenceTo{dir.path()});
  ASSERT_TRUE(h.app->notice);
  EXPECT_NE(h.app->notice->first.find("18000"), std::string::npos) << h.app->notice->first;
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(h.app->exporting, 0);
}

TEST(TitlesExport, FoldersAreTakenExclusively) {
  tavlin_test::TempDir dir{"titles-png"};
  fs::create_directory(dir.path() / "News");
  // Each call creates the folder it returns. That is why the second call finds "News 2" taken and
  // moves on to "News 3".
  auto a = make_export_folder(dir.path(), "News");
  auto b = make_export_folder(dir.path(), "News");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->filename(), "News 2");
  EXPECT_EQ(b->filename(), "News 3");
}

TEST(TitlesExport, StillToPngAndToAnUnknownFormat) {
  Harness h;
  tavlin_test::TempDir dir{"titles-png"};
  h.send(message::ExportPngTo{dir.path() / "still.png"});
  EXPECT_GT(alpha_sum(dir.path() / "still.png"), 0u);
  // The file type follows from the extension; an unknown one leaves no file behind and gives a
  // notice.
  h.send(message::ExportPngTo{dir.path() / "still.xyz"});
  EXPECT_FALSE(fs::exists(dir.path() / "still.xyz"));
  EXPECT_NE(h.app->notice->first.find("format"), std::string::npos);
}

TEST(TitlesExport, HugeAnimationsAreRefusedWhateverTheirLength) {
  struct Case {
    float in_s, out_s;
  } cases[] = {{1e20f, 0.3f}, {1e20f, 1e20f}, {0.4f, 1e30f}, {599.0f, 0.3f}};
  for (const auto& c : cases) {
    Template t = fading_text();
    t.layers[0].anim_in.duration = c.in_s;
    t.layers[0].anim_out.duration = c.out_s;
    EXPECT_GT(timeline::sequence_counts(t).total(), timeline::kMaxSequenceFrames) << c.in_s << " " << c.out_s;
    tavlin_test::TempDir dir{"titles-png"};
    auto r = export_sequence(t, {}, dir.path(), 0);
    EXPECT_EQ(r.index(), 1u) << c.in_s;
    EXPECT_TRUE(fs::is_empty(dir.path()));
    Harness h;
    h.app->template_ = t;
    h.send(message::ExportSequenceTo{dir.path()});
    ASSERT_TRUE(h.app->notice);
    EXPECT_NE(h.app->notice->first.find("18000"), std::string::npos) << h.app->notice->first;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(TitlesExport, AShortRenderIsNotSaved) {
  tavlin_test::TempDir dir{"titles-png"};
  // An empty frame and one with a single row are both refused, and no file may appear. The
  // full-size frame below is just as transparent but is saved, so size decides, not content.
  for (auto frame : {tavlin_media::Frame{}, tavlin_media::Frame::solid(1920, 1, {0, 0, 0, 0})}) {
    auto r = write_still(frame, dir.path() / "still.png");
    EXPECT_FALSE(r);
    EXPECT_FALSE(fs::exists(dir.path() / "still.png"));
  }
  EXPECT_TRUE(write_still(tavlin_media::Frame::solid(1920, 1080, {0, 0, 0, 0}), dir.path() / "still.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "still.png"));
}

}  // namespace
}  // namespace tavlin_5::export_
