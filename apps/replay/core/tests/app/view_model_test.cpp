/*
 * Checks the functions that turn replay state, settings and lists into the texts, colours and
 * fractions a window shows. The tests build plain structs, change one field at a time and compare
 * the returned value, so no engine, thread or window is involved. Within a test the same struct is
 * reused, which makes the order of the assignments matter: a later check still sees the fields set
 * earlier. Where a text is compared exactly, its wording, separators and rounding are part of what
 * is checked.
 */
#include "tavlin_replay/app/view_model.hpp"

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_3::app {
namespace {

// No language chosen: the English texts.
class ViewModel : public ::testing::Test {};

// The default settings describe a memory buffer in seconds. Setting disk swaps that part for the
// disk length in minutes, while size and frame rate stay.
TEST_F(ViewModel, Summary) {
  settings::ReplaySettings s;
  EXPECT_EQ(summary(s), "1280×720 30 fps · 90 s");
  s.disk = true;
  EXPECT_EQ(summary(s), "1280×720 30 fps · 60 min on disk");
}

TEST_F(ViewModel, CopyAddress) {
  const struct {
    const char* url;
    std::optional<std::string> want;
  } cases[] = {
      {"srt://:9200?mode=listener", "srt://127.0.0.1:9200"},
      {"srt://:9300", "srt://127.0.0.1:9300"},
      {"srt://:", "srt://127.0.0.1:"},
      {"srt://10.0.0.5:9200", std::nullopt},
      {"rtmp://:1935/live", std::nullopt},
      {"srt:/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_address(c.url), c.want) << c.url;
}

TEST_F(ViewModel, SpaceEstimates) {
  settings::ReplaySettings s;
  EXPECT_FLOAT_EQ(bytes_per_second(s), 7305600.0f);
  // The estimates multiply the byte rate by the buffer length, in decimal gigabytes: 7305600 × 90
  // s is 0.66 GB, shown as 0.7, and 7305600 × 3600 s is 26.3 GB, shown as 26.
  EXPECT_EQ(memory_estimate(s), "About 0.7 GB of memory per camera");
  EXPECT_EQ(disk_estimate(s), "About 26 GB of disk space per camera");
  s.jpeg_quality = 50;
  s.width = 960;
  s.height = 540;
  s.fps = 25;
  EXPECT_FLOAT_EQ(bytes_per_second(s), 1164000.0f);
}

TEST_F(ViewModel, Modes) {
  replay::PlayState s;
  EXPECT_EQ(mode_line(s), (Line{"LIVE", colour::green}));
  s.live = false;
  EXPECT_EQ(mode_line(s), (Line{"REPLAY · paused", colour::amber}));
  s.playing = true;
  s.speed = -0.5f;
  EXPECT_EQ(mode_line(s), (Line{"REPLAY · -50%", colour::red}));
  s.speed = 0.5f;
  EXPECT_EQ(mode_line(s).text, "REPLAY · 50%");
  // A playlist cursor takes precedence over the REPLAY label, although live is still false and
  // playing still true.
  s.playlist = playlist::Cursor{};
  s.speed = 1.0f;
  EXPECT_EQ(mode_line(s).text, "PLAYLIST · 100%");
  EXPECT_EQ(speed_text(4.0f), "400%");
}

TEST_F(ViewModel, TimeTexts) {
  replay::PlayState s;
  EXPECT_EQ(time_text(s, 5000, 30), "00:00:00");
  s.live = false;
  // The distance is 192 × 30 + 15 + 0.5 = 5775.5 frames, floored to 5775. At 30 fps that is 192 s
  // and 15 frames, written as minutes, seconds and frames.
  s.position = 10000 - (192 * 30 + 15) - 0.5;  // the distance is floored
  EXPECT_EQ(time_text(s, 10000, 30), "-03:12:15");
  s.source = replay::Source::event(7);
  // In a moment the text shows the position and the last frame, not the distance to live: 35
  // frames are 1 s and 5 frames, and length 181 has last frame 180, exactly 6 s.
  s.position = 35;
  s.length = 181;
  EXPECT_EQ(time_text(s, 0, 30), "00:01:05 / 00:06:00");
  s.position = 0;
  s.length = 1;  // last frame at least 1
  EXPECT_EQ(time_text(s, 0, 30), "00:00:00 / 00:00:01");
  EXPECT_EQ(mark_text("Mark in", 1000 - 102, 1000, 30), "Mark in -00:03:12");
  // A mark newer than the newest frame counts as distance zero, and the minus sign stays.
  EXPECT_EQ(mark_text("Mark out", 2000, 1000, 30), "Mark out -00:00:00");
  EXPECT_EQ(mark_text("Mark out", std::nullopt, 1000, 30), "Mark out");
  // Negative frames and a frame rate of 0 must both give zeros rather than a negative text or a
  // division by zero.
  EXPECT_EQ(frame_count_text(-3, 0), "00:00:00");
  // 150000 frames at 25 fps are 6000 s. Minutes run past 59 because the format has no hours.
  EXPECT_EQ(frame_count_text(100 * 60 * 25, 25), "100:00:00");
}

TEST_F(ViewModel, Letters) {
  EXPECT_EQ(camera_letter(0), "A");
  EXPECT_EQ(camera_letter(7), "H");
  EXPECT_EQ(camera_letter(8), "?");
  // The letter comes from the camera's place in the list, not its id, so id 12 changes from C to B
  // once the first entry is gone.
  std::vector<replay::CameraInfo> cams{{"a", {}, 10, false}, {"b", {}, 11, false}, {"c", {}, 12, false}};
  EXPECT_EQ(angle_letter(10, cams), "A");
  EXPECT_EQ(angle_letter(12, cams), "C");
  cams.erase(cams.begin());  // the first camera removed
  EXPECT_EQ(angle_letter(10, cams), "?");
  EXPECT_EQ(angle_letter(12, cams), "B");
}

TEST_F(ViewModel, TimelineFractions) {
  replay::PlayState s;
  // newest <= oldest: span 1, live at the right edge.
  EXPECT_FLOAT_EQ(timeline_model(s, 100, 100, {}).position, 1.0f);
  s.mark_in = 150;
  TimelineModel live = timeline_model(s, 100, 300, {{0.1f, 0.2f}});
  // (150 - 100) / (300 - 100) = 0.25.
  EXPECT_FLOAT_EQ(*live.mark_in, 0.25f);
  EXPECT_EQ(live.colour, colour::green);
  EXPECT_EQ(live.spans.size(), 1u);
  s.live = false;
  s.position = 199.9;
  TimelineModel back = timeline_model(s, 100, 300, {});
  // (199 - 100) / 200 = 0.495; without the truncation 199.9 would come out near 0.4995.
  EXPECT_FLOAT_EQ(back.position, 0.495f);  // truncated to frame 199
  EXPECT_EQ(back.colour, colour::red);
  s.source = replay::Source::event(1);
  s.position = 5;
  s.length = 11;
  // For a moment the buffer range no longer counts: 5 / (11 - 1) = 0.5. The mark and the spans
  // passed in belong to the live buffer and are left out.
  TimelineModel moment = timeline_model(s, 100, 300, {{0.1f, 0.2f}});
  EXPECT_FLOAT_EQ(moment.position, 0.5f);
  EXPECT_FALSE(moment.mark_in);
  EXPECT_TRUE(moment.spans.empty());
  s.length = 1;
  EXPECT_FLOAT_EQ(timeline_model(s, 0, 0, {}).position, 5.0f);  // divides by 1

  std::vector<replay::EventInfo> events(3);
  events[0].start = 50, events[0].length = 60;    // began before, ends after the oldest
  events[1].start = 10, events[1].length = 90;    // ends at the oldest: dropped
  events[2].start = 400, events[2].length = 100;  // beyond newest: kept
  // The first event covers 50 to 110, so its start is clamped to 0 and its end is (110 - 100) /
  // 200 = 0.05. The third starts at (400 - 100) / 200 = 1.5, because only the left side is clamped
  // here.
  auto spans = event_spans(events, 100, 300);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FLOAT_EQ(spans[0].first, 0.0f);
  EXPECT_FLOAT_EQ(spans[0].second, 0.05f);
  EXPECT_FLOAT_EQ(spans[1].first, 1.5f);
  EXPECT_EQ(span_box({0.5f, 0.5001f}, 800).w, 2.0);  // 2-px minimum
  // The start 1.4 is pulled back to the right edge, 800, which leaves no width, so the minimum of
  // 2 applies.
  EXPECT_EQ(span_box({1.4f, 2.0f}, 800), (Box{800, 2, 2, 5}));
  // A drag past either end sends 0 or 1; a strip under 1 px divides by 1.
  EXPECT_FLOAT_EQ(scrub_fraction(-40, 10, 200), 0.0f);
  EXPECT_FLOAT_EQ(scrub_fraction(900, 10, 200), 1.0f);
  EXPECT_FLOAT_EQ(scrub_fraction(60, 10, 200), 0.25f);
  EXPECT_FLOAT_EQ(scrub_fraction(10.5, 10, 0.2), 0.5f);
}

TEST_F(ViewModel, ListsPanel) {
  std::vector<events::ListInfo> lists{{"A", 0, 1}, {"B", 2, 2}, {"C", 3, 3}};
  auto choices = list_choices(lists);
  EXPECT_EQ(choices[2], (ListChoice{"C (3)", 3}));
  lists[0].name = "List 1";
  lists[0].count = 3;
  EXPECT_EQ(list_choices(lists)[0].label, "List 1 (3)");
  // Each list other than the current one gives a copy and a move entry, in list order: two other
  // lists make four actions. A single list has no target and gives none.
  auto actions = list_actions(lists, 2);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0], (ListAction{"Copy to “List 1”", 1, true}));
  EXPECT_EQ(actions[1], (ListAction{"Move to “List 1”", 1, false}));
  EXPECT_EQ(actions[3], (ListAction{"Move to “C”", 3, false}));
  EXPECT_TRUE(list_actions({{"only", 0, 1}}, 1).empty());
  // Twenty lists is the ceiling and one the floor.
  EXPECT_TRUE(can_add_list(19));
  EXPECT_FALSE(can_add_list(20));
  EXPECT_FALSE(can_remove_list(1));
  EXPECT_TRUE(can_remove_list(2));
  EXPECT_EQ(play_selected_text(0), "▶ Selected (0)");
  EXPECT_EQ(empty_text("", 0).find("Save moment") != std::string::npos, true);
  // Either a search text or a non-zero second argument is enough to replace the hint about saving
  // with the no-match text.
  EXPECT_EQ(empty_text("goal", 0), "No moments match the search.");
  EXPECT_EQ(empty_text("", 1), "No moments match the search.");
}

TEST_F(ViewModel, MomentRow) {
  replay::EventInfo e;
  e.id = 4;
  e.time = "14:05:09";
  e.duration = std::chrono::duration<double>(8.0);
  e.angles = {{1, "a"}, {2, "b"}, {3, "c"}};
  e.tags = {"goal", "replay"};
  EXPECT_EQ(event_info_text(e), "14:05:09 · 8.0 s · 3 angles");
  e.duration = std::chrono::duration<double>(12.46);
  EXPECT_NE(event_info_text(e).find("12.5 s"), std::string::npos);
  EXPECT_EQ(tags_text(e, {}), "goal, replay");
  // An entry under the moment's id wins over the stored tags and is shown as it stands, including
  // the trailing comma and space.
  EXPECT_EQ(tags_text(e, {{4, "goal, "}}), "goal, ");
  // Pressing the star that equals the current rating clears it to 0; another star sets that
  // rating.
  EXPECT_EQ(star_press(3, 3), 0);
  EXPECT_EQ(star_press(1, 3), 1);
  EXPECT_EQ(star_press(5, 3), 5);
  replay::PlayState s;
  s.source = replay::Source::event(4);
  EXPECT_FALSE(row_playing(s, 4));  // live
  s.live = false;
  EXPECT_TRUE(row_playing(s, 4));
  EXPECT_FALSE(row_playing(s, 5));
}

TEST_F(ViewModel, ExportLinesAndOutputs) {
  using Kind = replay::ExportState::Kind;
  EXPECT_EQ(export_line({Kind::Running, 0.424f, ""}), (Line{"Exporting… 42%", colour::amber}));
  EXPECT_EQ(export_line({Kind::Done, 1.0f, "/x/a.mp4"}), (Line{"Saved to /x/a.mp4", colour::green}));
  EXPECT_EQ(export_line({Kind::Failed, 0.0f, "disk full"}), (Line{"disk full", colour::red}));
  using tavlin_media::output::OutputStatus;
  // Statuses are found by the id stored beside them, here 5 and 6. An unknown id or no id gives no
  // line at all.
  std::vector<replay::OutputInfo> outs{{OutputStatus{OutputStatus::State::Running, ""}, 5},
                                       {OutputStatus::failed("refused"), 6}};
  EXPECT_EQ(output_status(5, outs)->text, "● Sending");
  EXPECT_EQ(output_status(6, outs), (Line{"refused", colour::red}));
  EXPECT_FALSE(output_status(7, outs));
  EXPECT_FALSE(output_status(std::nullopt, outs));
  EXPECT_EQ(output_caption(1, true), "Output B");
  EXPECT_EQ(output_caption(0, false), "Vovevi output");
  EXPECT_EQ(sound_shown(""), "No sound");
  // The "No sound" entry is put in front, so a device's index in the entries is one higher than in
  // the list passed in.
  EXPECT_EQ(sound_entries({"m"}), (std::vector<std::string>{"No sound", "m"}));
}

}  // namespace
}  // namespace tavlin_3::app
