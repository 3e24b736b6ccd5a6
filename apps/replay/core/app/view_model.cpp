/*
 * Turns engine state and settings into what the replay window shows: short texts, coloured lines,
 * and positions on the timeline. The functions keep no state of their own; they work from their
 * arguments, the text catalogue and the theme. For the timeline, event_spans() turns frames into
 * fractions of the recorded range, timeline_model() sets them beside the playhead and the marks,
 * and span_box() maps them to pixels, while scrub_fraction() goes from the pointer back to a
 * fraction. Clock texts all go through frame_count_text(), so they share one format.
 */
#include "tavlin_replay/app/view_model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_3::app {

using tavlin_i18n::t;
using tavlin_i18n::tf;

std::string summary(const settings::ReplaySettings& s) {
  const std::string reach =
      s.disk ? tf("replay.disk_reach", {{"min", s.disk_minutes}}) : fmt::format("{} s", s.buffer_secs);
  return fmt::format("{}×{} {} fps · {}", s.width, s.height, s.fps, reach);
}

std::optional<std::string> copy_address(std::string_view url) {
  constexpr std::string_view prefix = "srt://:";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  // Without a '?' find() returns npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find('?'));
  return "srt://127.0.0.1:" + std::string(rest);
}

// The letter follows the position in the list, not the id, so cameras after a removed one move up
// a letter. From the ninth position on it is "?".
std::string camera_letter(size_t position) {
  constexpr std::string_view letters = "ABCDEFGH";
  return position < letters.size() ? std::string(1, letters[position]) : "?";
}

std::string angle_letter(uint64_t camera, const std::vector<replay::CameraInfo>& cameras) {
  for (size_t i = 0; i < cameras.size(); ++i) {
    if (cameras[i].id == camera) return camera_letter(i);
  }
  return "?";
}

// nullopt means there is no line to show: either the slot is empty or the engine no longer lists
// its output, which lasts until tick() clears the slot.
std::optional<Line> output_status(std::optional<uint64_t> slot,
                                  const std::vector<replay::OutputInfo>& outputs) {
  if (!slot) return std::nullopt;
  for (const replay::OutputInfo& o : outputs) {
    if (o.id != *slot) continue;
    using State = tavlin_media::output::OutputStatus::State;
    if (o.status.state == State::Running) return Line{"● " + t("replay.output_on"), colour::red};
    if (o.status.state == State::Failed && !o.status.message.empty())
      return Line{o.status.message, colour::red};
    // Reached in the remaining states, and for a failure that came without a message.
    return Line{"…", tavlin_ui::theme().palette.text};
  }
  return std::nullopt;
}

std::string output_caption(size_t channel, bool two_channels) {
  if (!two_channels) return t("replay.output");
  return tf("replay.output_channel", {{"name", channel == 0 ? "A" : "B"}});
}

std::string speed_text(float speed) { return fmt::format("{}%", std::lround(double(speed) * 100.0)); }

Line mode_line(const replay::PlayState& s) {
  // The order matters: live is tested before paused, so a live channel reads as live whatever its
  // playing flag says.
  if (s.live) return {t("replay.live"), colour::green};
  if (!s.playing) return {t("replay.paused"), colour::amber};
  const char* key = s.playlist ? "replay.playing_list" : "replay.replaying";
  return {tf(key, {{"speed", speed_text(s.speed)}}), colour::red};
}

// Writes minutes, seconds and frames. 1549.7 frames at 50 fps are cut to 1549, which is 30 s and
// 49 frames: "00:30:49". Negative counts become zero, a rate of 0 is treated as 1 to avoid
// dividing by zero, and minutes run on past 59 because there is no hour field.
std::string frame_count_text(double frames, uint32_t fps) {
  const uint64_t r = std::max<uint32_t>(fps, 1);
  const uint64_t n = frames > 0.0 ? uint64_t(std::floor(frames)) : 0;
  const uint64_t secs = n / r;
  return fmt::format("{:02}:{:02}:{:02}", secs / 60, secs % 60, n % r);
}

// There are three forms: zero when live, the distance behind the newest frame when playing from
// the live buffer, and position / last frame inside an event.
std::string time_text(const replay::PlayState& s, uint64_t newest, uint32_t fps) {
  if (s.live) return frame_count_text(0, fps);
  if (s.source.is_live()) return "-" + frame_count_text(double(newest) - s.position, fps);
  // The last frame is length - 1. The inner test keeps an empty event from wrapping below zero,
  // and the result is at least 1.
  const uint64_t last = std::max<uint64_t>(s.length > 0 ? s.length - 1 : 0, 1);
  return frame_count_text(s.position, fps) + " / " + frame_count_text(double(last), fps);
}

std::string mark_text(std::string_view label, std::optional<uint64_t> mark, uint64_t newest, uint32_t fps) {
  if (!mark) return std::string(label);
  // A mark ahead of newest counts as 0 behind; the plain unsigned subtraction would wrap to a huge
  // number.
  const uint64_t behind = *mark > newest ? 0 : newest - *mark;
  return fmt::format("{} -{}", label, frame_count_text(double(behind), fps));
}

// The tolerance allows for rounding in the floats: at a preset of 0.5 a target of 0.505 lights the
// button, 0.52 does not.
bool preset_lit(float preset, float target) { return std::abs(target - preset) < 0.01f; }

std::vector<std::pair<float, float>> event_spans(const std::vector<replay::EventInfo>& events,
                                                 uint64_t oldest, uint64_t newest) {
  const double span = newest > oldest ? double(newest - oldest) : 1.0;
  std::vector<std::pair<float, float>> out;
  for (const replay::EventInfo& e : events) {
    const uint64_t end = e.start + e.length;
    // Events that ended before the oldest kept frame are left out, and one that began before it is
    // cut at the left edge. With frames 1000 to 3000, an event from 800 to 1500 gives 0 to 0.25.
    // The right end is not cut here; span_box() does that.
    if (end <= oldest) continue;
    const double a = e.start > oldest ? double(e.start - oldest) : 0.0;
    out.emplace_back(float(a / span), float(double(end - oldest) / span));
  }
  return out;
}

TimelineModel timeline_model(const replay::PlayState& s, uint64_t oldest, uint64_t newest,
                             std::vector<std::pair<float, float>> spans) {
  const double span = newest > oldest ? double(newest - oldest) : 1.0;
  auto at = [&](uint64_t frame) { return float((double(frame) - double(oldest)) / span); };
  TimelineModel m;
  // Inside an event the bar covers that event alone, so the marks and spans, which are measured on
  // the recorded range, are left out.
  if (!s.live && s.source.is_event()) {
    const double total = std::max<double>(s.length > 0 ? double(s.length - 1) : 0.0, 1.0);
    m.position = float(s.position / total);
    m.colour = colour::red;
    return m;
  }
  if (s.live) {
    m.position = 1.0f;
    m.colour = colour::green;
  } else {
    // Whole frames, as with the marks, so playhead and mark meet on the same frame: with 1000 to
    // 3000 kept, position 2000.6 gives 0.5.
    const double p = s.position > 0.0 ? std::floor(s.position) : 0.0;
    m.position = float((p - double(oldest)) / span);
    m.colour = colour::red;
  }
  if (s.mark_in) m.mark_in = at(*s.mark_in);
  if (s.mark_out) m.mark_out = at(*s.mark_out);
  m.spans = std::move(spans);
  return m;
}

float scrub_fraction(double x, double left, double width) {
  // A pointer outside the bar gives 0 or 1, and the minimum width of 1 avoids a division by zero
  // before the bar has a size.
  return float(std::clamp((x - left) / std::max(width, 1.0), 0.0, 1.0));
}

Box span_box(std::pair<float, float> span, double width) {
  const double x0 = std::clamp(double(span.first), 0.0, 1.0) * width;
  const double x1 = std::clamp(double(span.second), 0.0, 1.0) * width;
  // Short events stay visible: at a width of 800, a span of 0.5 to 0.501 would be 0.8 wide and is
  // drawn 2 wide.
  return Box{x0, 2.0, std::max(x1 - x0, 2.0), 5.0};
}

std::vector<ListChoice> list_choices(const std::vector<events::ListInfo>& lists) {
  std::vector<ListChoice> out;
  for (const auto& l : lists)
    out.push_back({tf("replay.list_label", {{"name", l.name}, {"n", l.count}}), l.id});
  return out;
}

std::vector<ListAction> list_actions(const std::vector<events::ListInfo>& lists, uint64_t active) {
  std::vector<ListAction> out;
  for (const auto& l : lists) {
    // The active list is skipped, since it is where the event already is. Each other list gets a
    // copy and a move entry, told apart by the last field.
    if (l.id == active) continue;
    out.push_back({tf("replay.copy_to", {{"name", l.name}}), l.id, true});
    out.push_back({tf("replay.move_to", {{"name", l.name}}), l.id, false});
  }
  return out;
}

bool can_add_list(size_t lists) { return lists < kMaxLists; }
// The last list cannot be removed, so there is always one to save events into.
bool can_remove_list(size_t lists) { return lists >= 2; }

std::string play_selected_text(size_t n) { return tf("replay.play_selected", {{"n", n}}); }

std::string empty_text(std::string_view query, uint8_t min_rating) {
  return t(!query.empty() || min_rating != 0 ? "replay.no_matches" : "replay.no_events");
}

Line export_line(const replay::ExportState& state) {
  using Kind = replay::ExportState::Kind;
  switch (state.kind) {
    case Kind::Running:
      return {tf("replay.exporting", {{"pct", std::lround(double(state.progress) * 100.0)}}), colour::amber};
    case Kind::Done:
      return {tf("replay.exported", {{"path", state.text}}), colour::green};
    // Leaves the switch for the return below, which shows the engine's text in red.
    case Kind::Failed:
      break;
  }
  return {state.text, colour::red};
}

std::string event_info_text(const replay::EventInfo& e) {
  return tf(
      "replay.event_info",
      {{"time", e.time}, {"secs", fmt::format("{:.1f}", e.duration.count())}, {"angles", e.angles.size()}});
}

std::string tags_text(const replay::EventInfo& e, const std::map<uint64_t, std::string>& tag_edits) {
  // Text being typed wins over the stored tags. Rebuilt from the tags, a half-typed "goal, " could
  // lose its comma under the cursor.
  if (auto it = tag_edits.find(e.id); it != tag_edits.end()) return it->second;
  return fmt::format("{}", fmt::join(e.tags, ", "));
}

// Pressing the star that equals the current rating clears it: 3 on a rating of 3 gives 0, 4 gives
// 4.
uint8_t star_press(uint8_t s, uint8_t rating) { return s == rating ? 0 : s; }

bool row_playing(const replay::PlayState& s, uint64_t id) {
  return !s.live && s.source == replay::Source::event(id);
}

std::string resolution_text(Resolution r) { return fmt::format("{}×{}", r.width, r.height); }

// An estimate, not a measurement. Quality 74 gives k = 1.6, or 0.2 bytes per pixel; at 1920×1080
// and 50 fps that is 20,736,000 bytes, and with the fixed part 20,928,000 per second.
float bytes_per_second(const settings::ReplaySettings& s) {
  const float k = ((float(s.jpeg_quality) - 50.0f) / 48.0f) * 2.0f + 0.6f;
  return float(s.fps) * (float(s.height) * float(s.width) * k * 0.125f) + 192000.0f;
}

std::string memory_estimate(const settings::ReplaySettings& s) {
  // Decimal gigabytes, at 1e9 bytes each: 60 s at the rate above show as 1.3.
  const float gb = float(s.buffer_secs) * bytes_per_second(s) / 1e9f;
  return tf("replay.settings.memory", {{"gb", fmt::format("{:.1f}", gb)}});
}

std::string disk_estimate(const settings::ReplaySettings& s) {
  const uint32_t secs = s.disk_minutes * 60u;
  const float gb = float(secs) * bytes_per_second(s) / 1e9f;
  return tf("replay.settings.disk_size", {{"gb", fmt::format("{:.0f}", gb)}});
}

std::vector<std::string> sound_entries(const std::vector<std::string>& audios) {
  // The "no sound" entry comes first. AddMic recognises it by its text, and sound_shown() turns
  // the empty choice back into it.
  std::vector<std::string> out{t("replay.no_sound")};
  out.insert(out.end(), audios.begin(), audios.end());
  return out;
}

std::string sound_shown(std::string_view mic) {
  return mic.empty() ? t("replay.no_sound") : std::string(mic);
}

}  // namespace tavlin_3::app
