// Play-out: takes on and off air, previews of the animations, the field
// values and the clocks' running state.
#include "tavlin_titles/app/playout.hpp"

#include <charconv>
#include <ctime>

#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/app/paths.hpp"
#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5 {

// Reads the whole trimmed text as an integer or nothing: " +5 " gives 5, while "5.0", "5 pts", a
// lone "+" and numbers beyond 64 bits give none.
std::optional<int64_t> whole_number(std::string_view text) {
  std::string_view t = tavlin::utf8::trim(text);
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (b != e && *b == '+') ++b;
  // from_chars takes a '-' but not a '+', and "+-5" must not read.
  if (b != e && b != t.data() && *b == '-') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(b, e, v);
  if (b == e || ec != std::errc() || end != e) return std::nullopt;
  return v;
}

// A step of 0 is the reset and returns "0". Otherwise text that is no number counts as 0, so "7"
// stepped by 3 gives "10" and "abc" stepped by 1 gives "1". The sum stops at the 64-bit limits
// instead of wrapping.
std::string step_value(std::string_view current, int64_t step) {
  if (step == 0) return "0";
  return std::to_string(tavlin::saturating_add(whole_number(current).value_or(0), step));
}

int32_t local_offset_minutes() {
  time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC: 19800 becomes 330, five and a half hours.
  return int32_t(local.tm_gmtoff / 60);
}

// Makes the value table fit the template after its fields may have changed: entries of unknown
// fields go, missing ones get defaults, and values already entered stay.
void App::sync_values() {
  auto kinds = template_.field_kinds();
  for (auto it = values.begin(); it != values.end();) {
    bool known = false;
    for (const auto& [name, kind] : kinds) known |= name == it->first;
    // erase returns the next entry, so the loop goes on without touching the removed one.
    it = known ? std::next(it) : values.erase(it);
  }
  // try_emplace leaves an existing value alone, which keeps the operator's text through layer
  // edits.
  for (auto& [k, v] : template_.default_values()) values.try_emplace(k, v);
  for (const auto& f : template_.clock_fields())
    if (!values.contains(f)) {
      tavlin_media::ClockState s;
      // A new clock starts with the offset of this machine's time zone.
      s.tz = local_offset_minutes();
      values.emplace(f, s.to_value());
    }
}

// A clock's whole state lives as text in its field value, so each action parses it, changes it and
// writes it back. The zone offset is refreshed every time, which picks up a daylight saving
// change.
void App::clock_now(const std::string& field, const ClockAction& action) {
  // One reading of the time serves the whole action; a clock set before 1970 counts as 0.
  int64_t n = std::max<int64_t>(wall_ms(), 0);
  tavlin_media::ClockState s;
  if (auto it = values.find(field); it != values.end()) s = tavlin_media::ClockState::parse(it->second);
  s.tz = local_offset_minutes();
  std::visit(tavlin::overloaded{
                 [&](const clock_action::Start&) {
                   // Starting a running clock changes nothing, so a second press does not lose the
                   // time already run.
                   if (!s.running_since) s.running_since = n;
                 },
                 [&](const clock_action::Stop&) {
                   if (s.running_since) {
                     // Started at 10000 and stopped at 14500 adds 4500 to elapsed. If the system
                     // clock was set back meanwhile, d is negative and nothing is added.
                     int64_t d = n - *s.running_since;
                     if (d > 0) s.elapsed = tavlin::saturating_add(s.elapsed, d);
                     s.running_since.reset();
                   }
                 },
                 [&](const clock_action::Reset&) {
                   s.elapsed = 0;
                   // A running clock keeps running after a reset and counts from this moment.
                   if (s.running_since) s.running_since = n;
                 },
                 [&](const clock_action::SetDuration& d) { s.duration = std::max<int64_t>(d.ms, 0); },
             },
             action);
  values[field] = s.to_value();
}

Task App::on(message::Take&) {
  on_air = !on_air;
  // A take in either direction ends any preview.
  preview_at.reset();
  // The stamps go out with the publication that follows this
  // message, under the same lock as `visible`.
  if (on_air) {
    // Each take is stamped twice, once with now() and once in wall-clock milliseconds. Going on
    // air also clears both hide stamps left by the previous take.
    shown_at = now();
    hidden_at.reset();
    live_shown_ms = std::max<int64_t>(wall_ms(), 0);
    live_hidden_ms.reset();
  } else {
    hidden_at = now();
    live_hidden_ms = std::max<int64_t>(wall_ms(), 0);
  }
  return {};
}

Task App::on(message::PreviewIn&) {
  // A preview starts only while shown_at is empty; otherwise the request just clears any preview.
  // PreviewOut follows the same rule.
  if (shown_at)
    preview_at.reset();
  else {
    preview_at = now();
    preview_out = false;
  }
  return {};
}

Task App::on(message::PreviewOut&) {
  if (shown_at)
    preview_at.reset();
  else {
    preview_at = now();
    preview_out = true;
  }
  return {};
}

Task App::on(message::SetValue& x) {
  values[x.field] = std::move(x.text);
  return {};
}

Task App::on(message::StepValue& x) {
  auto it = values.find(x.field);
  // A field without a value yet steps from 0, since empty text is no number.
  values[x.field] = step_value(it == values.end() ? std::string_view() : it->second, x.step);
  return {};
}

Task App::on(message::PickValueImage& x) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "",
       tavlin_ui::FileFilter{tavlin_i18n::t("titles.images"), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}},
       ""},
      [field = x.field](std::vector<fs::path> p) -> Message {
        message::Path q;
        if (!p.empty()) q = p.front();
        return message::ValueImagePicked{field, q};
      });
}

Task App::on(message::ValueImagePicked& x) {
  if (!x.path) return {};
  if (auto refusal = picture_path_refusal(*x.path)) {
    notify(std::move(*refusal));
    return {};
  }
  // The picture's path is stored as plain text, like any other field value.
  values[x.field] = x.path->string();
  return {};
}

Task App::on(message::ClockControl& x) {
  clock_now(x.field, x.action);
  return {};
}

Task App::on(message::CopyLiveLink& x) {
  notify(tavlin_i18n::t("titles.copied"));
  return Task::write_clipboard(std::move(x.text));
}

}  // namespace tavlin_5
