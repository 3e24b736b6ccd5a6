// Data fields of a template, redraw decisions and clock texts.
#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "tavlin/json.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_media/template_clock.hpp"

namespace tavlin_media {

namespace json = tavlin::json;

namespace {

// Answers what data a template takes, whether it must be drawn again, and what its clocks read.
// field_kinds is the one walk that pairs field names with kinds, and fields and clock_fields
// filter its result. For a clock, the field's JSON goes through ClockState::parse, clock_text
// turns state and current time into milliseconds by mode, and format_clock spells them out. Sums
// of stored times run in 128 bits and are clamped, so extreme values cannot overflow.
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kHalfDayMs = 43'200'000;

// Layer kinds that change with time while shown.
bool is_live(const Layer& l) {
  return l.kind.get_if<kind::Ticker>() != nullptr || l.kind.get_if<kind::Clock>() != nullptr;
}

// Seconds from the show (or take-off) to the end of the movement.
float anim_end(const Anim& a) {
  // The delay counts even when there is no movement: delay 0.5 and duration 1 end at 1.5, or at
  // 0.5 for None. Negative values count as 0.
  float end = std::max(a.delay, 0.0f);
  if (a.kind != AnimKind::None) end += std::max(a.duration, 0.0f);
  return end;
}

// Clamps a 128-bit intermediate into 64 bits.
int64_t clamp64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int64_t floor_mod(__int128 v, int64_t m) {
  // The remainder takes the sign of v, so a negative one is moved up: -1 modulo a day gives
  // 86,399,999. m must be positive.
  __int128 r = v % m;
  if (r < 0) r += m;
  return static_cast<int64_t>(r);
}

// m rounded up to a multiple of unit (m >= 0).
int64_t round_up(int64_t m, int64_t unit) {
  // 1201 with unit 1000 gives (1201 + 999) / 1000 = 2, so 2000. The wide type keeps the addition
  // from overflowing near the maximum.
  __int128 q = (static_cast<__int128>(m) + unit - 1) / unit;
  return clamp64(q * unit);
}

// A signed 64-bit integer with an optional leading sign, digits only.
std::optional<int64_t> parse_i64(std::string_view s) {
  // from_chars takes a minus but no plus, so the plus is removed by hand; the second test refuses
  // forms such as "+-5".
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Everything must be consumed, so "12a" fails, and a number beyond 64 bits fails through ec.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

template <class T>
bool read_int(const json::Value& v, T& out) {
  if constexpr (std::is_same_v<T, int32_t>) {
    auto r = json::get_i32(v);
    if (!r) return false;
    out = *r;
  } else {
    auto r = json::get_i64(v);
    if (!r) return false;
    out = *r;
  }
  return true;
}

bool read_optional_int(const json::Value& v, std::optional<int64_t>& out) {
  // An explicit null clears the value and counts as success; a key that is not given never gets
  // here and leaves the default.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  int64_t x;
  if (!read_int(v, x)) return false;
  out = x;
  return true;
}

}  // namespace

// ---- fields -------------------------------------------------------------------

std::vector<std::pair<std::string, FieldKind>> Template::field_kinds() const {
  // Names appear in order of first use, and the first layer to use a name fixes its kind. If a
  // Text and a later Clock share a name, it is listed as Text and is missing from clock_fields.
  std::vector<std::pair<std::string, FieldKind>> out;
  auto add = [&](const std::string& name, FieldKind kind) {
    if (name.empty()) return;
    for (const auto& [n, k] : out)
      if (n == name) return;
    out.emplace_back(name, kind);
  };
  for (const Layer& l : layers) {
    if (auto* t = l.kind.get_if<kind::Text>())
      add(t->field, FieldKind::Text);
    else if (auto* k = l.kind.get_if<kind::Ticker>())
      add(k->field, FieldKind::Ticker);
    else if (auto* i = l.kind.get_if<kind::Image>())
      add(i->field, FieldKind::Image);
    else if (auto* c = l.kind.get_if<kind::Clock>())
      add(c->field, FieldKind::Clock);
  }
  return out;
}

std::vector<std::string> Template::fields() const {
  std::vector<std::string> out;
  for (auto& [name, kind] : field_kinds())
    if (kind != FieldKind::Clock) out.push_back(name);
  return out;
}

std::vector<std::string> Template::clock_fields() const {
  std::vector<std::string> out;
  for (auto& [name, kind] : field_kinds())
    if (kind == FieldKind::Clock) out.push_back(name);
  return out;
}

FieldValues Template::default_values() const {
  // As in field_kinds the first layer wins, because try_emplace leaves an existing entry alone.
  // Clocks add nothing, having no text of their own.
  FieldValues out;
  for (const Layer& l : layers) {
    if (auto* t = l.kind.get_if<kind::Text>()) {
      if (!t->field.empty()) out.try_emplace(t->field, t->text);
    } else if (auto* k = l.kind.get_if<kind::Ticker>()) {
      if (!k->field.empty()) out.try_emplace(k->field, k->text);
    } else if (auto* i = l.kind.get_if<kind::Image>()) {
      if (!i->field.empty()) out.try_emplace(i->field, tavlin::utf8::lossy(i->path.native()));
    }
  }
  return out;
}

// Hiding is tested before shown. While hiding, just the longest visible take-off counts, so a
// ticker or clock stops causing redraws once it has ended. While shown, a live layer asks for
// redraws without end, others until the longest movement is over.
bool Template::needs_redraw(bool shown, bool hiding, float since_shown, float since_hidden) const {
  bool live = false;
  float in_end = 0, out_end = 0;
  for (const Layer& l : layers) {
    if (!l.visible) continue;
    live = live || is_live(l);
    in_end = std::max(in_end, anim_end(l.anim_in));
    out_end = std::max(out_end, anim_end(l.anim_out));
  }
  if (hiding) return since_hidden < out_end;
  if (shown) return live || since_shown < in_end;
  return live;
}

// ---- clock state -------------------------------------------------------------------

ClockState ClockState::parse(std::string_view text) {
  // This order is also the order of the array form and of the indexes into fields below; change
  // all three together.
  static constexpr std::string_view kNames[] = {"running_since", "elapsed", "duration", "tz"};
  auto value = json::parse(text);
  if (!value) return {};
  // Points into value; an entry left null means not given and keeps the default.
  std::vector<const json::Value*> fields(4, nullptr);
  if (value->is_array()) {
    if (value->items().size() > 4) return {};
    for (size_t i = 0; i < value->items().size(); ++i) fields[i] = &value->items()[i];
  } else {
    auto rec = json::Record::open(*value, "struct ClockState", kNames, 0);
    if (!rec) return {};
    for (size_t i = 0; i < 4; ++i) fields[i] = rec->get(kNames[i]);
  }
  ClockState s;
  // One bad entry discards the whole state: the default is returned, not the half-filled s.
  if (fields[0] && !read_optional_int(*fields[0], s.running_since)) return {};
  if (fields[1] && !read_int(*fields[1], s.elapsed)) return {};
  if (fields[2] && !read_optional_int(*fields[2], s.duration)) return {};
  if (fields[3] && !read_int(*fields[3], s.tz)) return {};
  return s;
}

// Produces the object form that parse reads, with null for an unset time. Doubled braces are fmt's
// escape for literal ones.
std::string ClockState::to_value() const {
  auto opt = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  return fmt::format(R"({{"running_since":{},"elapsed":{},"duration":{},"tz":{}}})", opt(running_since),
                     elapsed, opt(duration), tz);
}

// ---- clock text ---------------------------------------------------------------------

std::string clock_text(ClockMode mode, std::string_view format, std::string_view target, float duration_s,
                       const ClockState& state, int64_t now) {
  // The smallest step the format can show, in milliseconds: tenths if it has a 't', else seconds.
  // The countdowns round up to it.
  const int64_t unit = format.find('t') != std::string_view::npos ? 100 : 1000;
  __int128 run = 0;
  // A start later than now counts as no running time rather than a negative one.
  if (state.running_since) run = std::max<__int128>(static_cast<__int128>(now) - *state.running_since, 0);
  const int64_t counted = clamp64(run + state.elapsed);
  // tz is in minutes: 60 adds 3,600,000 ms.
  const __int128 local = static_cast<__int128>(now) + static_cast<__int128>(state.tz) * 60000;

  int64_t m = 0;
  switch (mode) {
    case ClockMode::TimeOfDay:
      m = floor_mod(local, kDayMs);
      break;
    case ClockMode::CountDown: {
      int64_t total;
      if (state.duration) {
        total = *state.duration;
      } else {
        float ms = std::max(duration_s, 0.0f) * 1000.0f;
        // max lets a NaN duration through as its first argument, so it is tested here. The upper
        // test comes before the cast because converting a float outside the int64_t range is
        // undefined.
        total = std::isnan(ms) ? 0 : ms >= 9.2e18f ? INT64_MAX : static_cast<int64_t>(ms);
      }
      int64_t remaining = clamp64(std::max<__int128>(static_cast<__int128>(total) - counted, 0));
      // Rounding up keeps the last part of a second visible: 400 ms left reads as 1 second, and
      // zero appears only when the time is used up.
      m = round_up(remaining, unit);
      break;
    }
    case ClockMode::CountUp:
      m = counted;
      break;
    case ClockMode::CountdownTo: {
      // A target that cannot be read leaves m at 0.
      auto seconds = parse_time_of_day(target);
      if (!seconds) break;
      int64_t l = floor_mod(local, kDayMs);
      // Time until the target next comes round. More than 12 hours means it has just passed and
      // shows zero: at 23:00 a target of 01:00 is 2 hours off, but at 01:00 a target of 23:00 is
      // 22 hours off and gives 0.
      int64_t d = floor_mod(static_cast<__int128>(*seconds) * 1000 - l, kDayMs);
      if (d > 0 && d <= kHalfDayMs) m = round_up(d, unit);
      break;
    }
  }
  return format_clock(format, m, mode == ClockMode::TimeOfDay);
}

std::string format_clock(std::string_view format, int64_t milliseconds, bool time_of_day) {
  const int64_t t = std::max<int64_t>(milliseconds, 0);
  const int64_t s = t / 1000, n = t / 60000, g = t / 3'600'000;
  // 12345 ms is 123 tenths less 10 * 12, so 3.
  const int64_t tenth = t / 100 - 10 * s;
  const bool has_h = format.find_first_of("Hh") != std::string_view::npos;
  const bool has_hm = format.find_first_of("HhM") != std::string_view::npos;

  int64_t hour, hour12, minute, second;
  if (time_of_day) {
    hour = g % 24;
    minute = n % 60;
    second = s % 60;
    // Hours 0 and 12 both read 12, and 13 reads 1.
    hour12 = hour % 12 == 0 ? 12 : hour % 12;
  } else {
    hour = g;
    hour12 = g;
    // For durations the largest unit in the format takes the excess: 5,400,000 ms is "90:00" with
    // "MM:SS" and "1:30:00" with "H:MM:SS".
    minute = has_h ? n % 60 : n;
    second = has_hm ? s % 60 : s;
  }

  std::string out;
  out.reserve(format.size() + 8);
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    // A doubled letter pads to two digits and uses up both characters; a third one starts a new
    // item.
    bool doubled = i + 1 < format.size() && format[i + 1] == c;
    switch (c) {
      case 'H':
        out += doubled ? fmt::format("{:02}", hour) : fmt::format("{}", hour);
        break;
      case 'h':
        out += doubled ? fmt::format("{:02}", hour12) : fmt::format("{}", hour12);
        break;
      case 'M':
        out += doubled ? fmt::format("{:02}", minute) : fmt::format("{}", minute);
        break;
      case 'S':
        out += doubled ? fmt::format("{:02}", second) : fmt::format("{}", second);
        break;
      case 't':
        out += static_cast<char>('0' + tenth);
        // Always one digit, so "tt" prints it twice.
        doubled = false;
        break;
      case 'A':
        // Only the pair "AP" becomes AM or PM; a lone A is copied as it is.
        if (i + 1 < format.size() && format[i + 1] == 'P') {
          out += hour < 12 ? "AM" : "PM";
          doubled = true;  // consumes "AP"
        } else {
          out += c;
          doubled = false;
        }
        break;
      default:
        out += c;
        doubled = false;
    }
    i += doubled ? 2 : 1;
  }
  return out;
}

// Seconds since midnight from "H:MM" or "H:MM:SS", with spaces allowed around each part: "18:30"
// gives 18 * 3600 + 30 * 60 = 66600. A lone number, an empty part or a value out of range gives
// nullopt.
std::optional<int64_t> parse_time_of_day(std::string_view text) {
  text = tavlin::utf8::trim(text);
  std::vector<int64_t> parts;
  while (true) {
    size_t colon = text.find(':');
    auto v = parse_i64(tavlin::utf8::trim(text.substr(0, colon)));
    if (!v) return std::nullopt;
    parts.push_back(*v);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (parts.size() > 3) return std::nullopt;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  int64_t h = parts[0], m = parts[1], s = parts.size() == 3 ? parts[2] : 0;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before the epoch reads as 0, not as a negative time.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace tavlin_media
