// Start-up, the update step around every message, subscriptions, the window
// title, the preview and the publication into the live link.
#include "tavlin_titles/app.hpp"
#include "tavlin_titles/live_server.hpp"

#include <cmath>
#include <cstring>
#include <thread>

#include <tavlin/log.hpp>
#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_text.hpp>

namespace tavlin_5 {

using tavlin_media::Frame;

// Detached threads are never joined, so a job must own or share whatever it uses.
ThreadStarter default_thread_starter() {
  return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

namespace {

// When an animation ends, in seconds from its start signal: duration 0.5 and delay 0.2 give 0.7.
// With kind None the duration is ignored but the delay still counts. NaN is tested by itself
// because comparing it with 0 is false.
float anim_end(const tavlin_media::Anim& a) {
  float d = a.duration < 0 || std::isnan(a.duration) ? 0.0f : a.duration;
  float delay = a.delay < 0 || std::isnan(a.delay) ? 0.0f : a.delay;
  return a.kind == tavlin_media::AnimKind::None ? delay : d + delay;
}

// Never negative: a start in the future counts as 0. Whole seconds and the remainder are converted
// apart, so the fraction is not lost in one large float conversion: 2.5 s becomes 2 + 0.5.
float seconds_since(Instant now, Instant then) {
  if (then >= now) return 0.0f;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
  return float(ns / 1'000'000'000) + float(ns % 1'000'000'000) / 1e9f;
}

}  // namespace

float in_length(const Template& t) {
  float out = 0;
  for (const auto& l : t.layers)
    if (l.visible) out = std::max(out, anim_end(l.anim_in));
  return out;
}

float out_length(const Template& t) {
  float out = 0;
  for (const auto& l : t.layers)
    if (l.visible) out = std::max(out, anim_end(l.anim_out));
  return out;
}

SequenceCounts sequence_counts(const Template& t) {
  SequenceCounts c;
  if (t.layers.empty()) {
    c.in_frames = 30;
    c.out_frames = 3;
    c.hold = 1.0f;
    return c;
  }
  // In f32 throughout, as the frame times are.
  float hold = in_length(t) + 1.0f;
  float in = std::ceil(hold * 30.0f);
  float out = std::ceil((out_length(t) + 0.1f) * 30.0f);
  c.hold = hold;
  c.in_frames = in < 0 ? 0 : tavlin::saturate_cast<uint64_t>(in);
  c.out_frames = out < 0 ? 0 : tavlin::saturate_cast<uint64_t>(out);
  return c;
}

// tm_gmtoff is in seconds east of UTC, so UTC+5:30 gives 19800 / 60 = 330 and places west of it
// are negative. A failed conversion falls back to UTC.
int32_t local_offset_minutes() {
  time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return 0;
  return int32_t(local.tm_gmtoff / 60);
}

// The file's name, extension included, wins over the template's own name. A path ending in "." or
// ".." names no file, so the template's name is used there.
std::string window_title(const std::optional<fs::path>& path, const Template& t, bool dirty) {
  std::string name = t.name;
  if (path && path->has_filename() && path->filename() != "." && path->filename() != "..")
    name = tavlin::utf8::lossy(path->filename().native());
  return "Tavlin (" + tavlin_i18n::t("titles.product") + ") — " + name + (dirty ? " •" : "");
}

App::App() = default;
App::~App() = default;

int64_t App::wall_ms() const { return options_.wall_ms ? options_.wall_ms() : tavlin_media::now_ms(); }

// The template, its values and the live record must exist before the server starts, because a
// request can arrive as soon as it does. A server that fails to start does not stop the app; its
// error text is kept in server_error.
std::pair<std::unique_ptr<App>, Task> App::new_(Options options) {
  tavlin_i18n::init("tavlin-titles");
  auto app = std::make_unique<App>();
  app->options_ = std::move(options);
  app->template_ = Template::default_();
  app->saved = app->template_;
  app->values = app->template_.default_values();
  app->live =
      std::make_shared<LiveLink>(Live{app->template_, app->values, false, std::nullopt, std::nullopt});
  if (app->options_.serve_live) {
    // Bound before start-up goes on: a port in use is known at once.
    auto post = app->options_.post;
    // Runs on the server's worker thread, so it captures a copy of `post` rather than the app and
    // reports by message.
    auto server = LiveServer::start(app->live, app->options_.live_port, [post](std::string error) {
      if (post) post(message::ServerFailed{std::move(error)});
    });
    if (server)
      app->server = std::move(*server);
    else
      app->server_error = to_string(server.error());
  }
  if (app->options_.read_settings) {
    library::Loaded loaded = library::load_settings();
    app->settings = loaded.settings;
    if (loaded.warning) app->notify(*loaded.warning);
  }
  app->data_loaded_at = app->data_row_at = app->now();
  app->sync_values();
  app->render();
  Task fonts = background<std::vector<std::string>>(
      [] { return tavlin_media::font_families(); },
      [](std::vector<std::string> names) -> Message { return message::FontsLoaded{std::move(names)}; },
      []() -> Message { return message::FontsLoaded{}; }, app->start_thread);
  Task scan = Task::perform([]() -> Message { return message::ScanLibrary{}; });
  return {std::move(app), Task::batch({std::move(fonts), std::move(scan)})};
}

void App::notify(std::string text) { notice = std::pair{std::move(text), now()}; }

std::string App::title() const { return window_title(path, template_, dirty); }

// Compares whole templates, so changing something and changing it back clears the mark. Without a
// saved copy the title counts as unsaved.
void App::set_dirty_from_saved() { dirty = !saved || !(*saved == template_); }

// Ticks take a short path: they end finished animations and redraw. Other messages are handled
// first, then the dirty mark, the preview and the live record are brought up to date from the
// result, in that order. An old notice is dropped before handling, so one set by this message is
// kept.
Task App::update(Message m) {
  if (std::holds_alternative<message::Tick>(m)) {
    Instant t = now();
    if (hidden_at) {
      // Both instants are cleared together once the out animation has run, which ends the take.
      // Without layers there is nothing to wait for.
      if (template_.layers.empty() || seconds_since(t, *hidden_at) >= out_length(template_)) {
        shown_at.reset();
        hidden_at.reset();
      }
    }
    if (preview_at) {
      bool any_visible = false;
      for (const auto& l : template_.layers) any_visible |= l.visible;
      // The preview stays a little longer than its animation: an in length of 0.5 s runs to 0.8 s,
      // an out length of 0.4 s to 1.0 s.
      float limit = preview_out ? (any_visible ? out_length(template_) : 0.0f) + 0.6f
                                : (any_visible ? in_length(template_) : 0.0f) + 0.3f;
      if (seconds_since(t, *preview_at) > limit) preview_at.reset();
    }
    // A tick changes only playback instants, which the live record does not carry, so nothing is
    // published.
    render();
    return {};
  }
  if (notice && now() - notice->second > std::chrono::seconds(4)) notice.reset();
  Task task = handle(std::move(m));
  set_dirty_from_saved();
  render();
  publish();
  return task;
}

void App::publish() {
  if (!live) return;
  // The null pointers keep edits made off air out of the live record until the title is taken on
  // air.
  live->publish(on_air ? &template_ : nullptr, on_air ? &values : nullptr, on_air, live_shown_ms,
                live_hidden_ms);
}

// Picks the slowest timer that still keeps the picture right: 33 ms, about 30 frames a second,
// while something moves, 250 ms when only clock fields change, otherwise none.
App::Subscription App::subscription() const {
  Subscription s;
  tavlin_media::Timing tl = timeline();
  bool timeline_on = tl.since_shown || tl.since_hidden;
  if (timeline_on) {
    bool ticker = false;
    for (const auto& l : template_.layers)
      ticker |= l.visible && l.kind.get_if<tavlin_media::LayerKind::Ticker>() != nullptr;
    bool redraw =
        template_.needs_redraw(shown_at.has_value() || preview_at.has_value(), tl.since_hidden.has_value(),
                               tl.since_shown.value_or(0), tl.since_hidden.value_or(0));
    // A running preview or take-off needs ticks even when no redraw is due, because update() ends
    // them only on a tick.
    if (ticker || preview_at || redraw || hidden_at) s.tick_ms = 33;
  }
  if (!s.tick_ms && !template_.clock_fields().empty()) s.tick_ms = 250;
  s.data_tick = data_source && (data_poll || data_auto);
  return s;
}

// A title on show takes precedence over a preview. Neither leaves both times empty.
tavlin_media::Timing App::timeline() const {
  tavlin_media::Timing t;
  int64_t w = wall_ms();
  t.now_ms = w < 0 ? 0 : w;
  Instant n = now();
  if (shown_at) {
    t.since_shown = seconds_since(n, *shown_at);
    if (hidden_at) t.since_hidden = seconds_since(n, *hidden_at);
  } else if (preview_at) {
    float e = seconds_since(n, *preview_at);
    if (!preview_out) {
      t.since_shown = e;
    } else {
      // An out preview pretends the title came in long ago, so the in animation is over. With an
      // in length of 0.5 and 0.2 s elapsed, since_shown is 1.7 and since_hidden 0.2.
      t.since_shown = in_length(template_) + 1.0f + e;
      t.since_hidden = e;
    }
  }
  return t;
}

void App::render() {
  if (!options_.render_preview) return;
  uint32_t w = zoom > 1.2f ? 1920 : 960;
  uint32_t h = zoom > 1.2f ? 1080 : 540;
  // The checkerboard is kept between renders and rebuilt only when the size changes. Comparing
  // widths is enough, since each width goes with one height.
  if (!checker_ || checker_->width != w) {
    Frame board = Frame::solid(w, h, {44, 48, 56, 255});
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = board.row(y);
      for (uint32_t x = 0; x < w; ++x)
        if ((x / 16 + y / 16) % 2 == 0) {
          row[x * 4] = 56;
          row[x * 4 + 1] = 60;
          row[x * 4 + 2] = 70;
        }
    }
    checker_ = tavlin_media::share(std::move(board));
  }
  FieldValues shown;
  // While the layer tab is open and nothing is on show, the template's default values are drawn,
  // except that clock fields keep their current ones.
  if (shown_at || right_tab != RightTab::LayerTab) {
    shown = values;
  } else {
    shown = template_.default_values();
    for (const auto& f : template_.clock_fields())
      if (auto it = values.find(f); it != values.end()) shown[f] = it->second;
  }
  std::shared_ptr<Frame> out = std::move(spare_buffer_);
  // A buffer is reused only if nobody else holds it and its size fits; otherwise a viewer could
  // see its frame change while showing it.
  if (!out || out.use_count() != 1 || out->width != w || out->height != h)
    out = std::make_shared<Frame>(Frame::make(w, h));
  // Overwrites the whole buffer, so nothing of the frame it held before shows through. Both have
  // the same size by the checks above.
  std::memcpy(out->data.data(), checker_->data.data(), checker_->data.size());
  tavlin_media::template_::render_timeline_into(title_frame_, template_, shown, w, h, timeline());
  out->draw(title_frame_, {0, 0, 1, 1}, 1.0f);
  // The buffers rotate: the frame shown until now becomes the spare and the new one takes its
  // place. Once steady, two frames alternate without new allocations, as long as viewers let go of
  // the old one in time.
  spare_buffer_ = std::move(shown_buffer_);
  shown_buffer_ = out;
  preview = std::move(out);
}

}  // namespace tavlin_5
