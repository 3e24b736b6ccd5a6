// Start-up, the update step around every message, the tick, subscriptions,
// the window title, the preview and the publication into the live link.
#include "tavlin_titles/app/app.hpp"

#include <cmath>
#include <cstring>

#include <tavlin/log.hpp>
#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_text.hpp>

#include "tavlin_titles/live/server.hpp"
#include "tavlin_titles/timeline/timeline.hpp"

namespace tavlin_5 {

using tavlin_media::Frame;

namespace {

// A start that lies in the future counts as 0. Whole seconds and the remainder are converted to
// float separately: 2,500,000,000 ns becomes 2 + 0.5.
float seconds_since(Instant now, Instant then) {
  if (then >= now) return 0.0f;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
  return float(ns / 1'000'000'000) + float(ns % 1'000'000'000) / 1e9f;
}

}  // namespace

// The file name wins over the template's own name, except when the path ends in "." or ".." or has
// no file name. An unsaved a.json ends in "— a.json •".
std::string window_title(const std::optional<fs::path>& path, const Template& t, bool dirty) {
  std::string name = t.name;
  if (path && path->has_filename() && path->filename() != "." && path->filename() != "..")
    name = tavlin::utf8::lossy(path->filename().native());
  return "Tavlin (" + tavlin_i18n::t("titles.product") + ") — " + name + (dirty ? " •" : "");
}

App::App() = default;
App::~App() = default;

// A clock given in the options replaces the system time for both the preview and the exports.
int64_t App::wall_ms() const { return options_.wall_ms ? options_.wall_ms() : tavlin_media::now_ms(); }

// Translations are set up before anything else here can ask for a text, and the first render comes
// last, when template, values and settings are in place. The returned task still has to be run for
// the fonts and the library to arrive.
std::pair<std::unique_ptr<App>, Task> App::new_(Options options) {
  tavlin_i18n::init("tavlin-titles");
  auto app = std::make_unique<App>();
  app->options_ = std::move(options);
  app->template_ = Template::default_();
  // The untouched default counts as saved, so a new document does not start out dirty.
  app->saved = app->template_;
  app->values = app->template_.default_values();
  // The server below is given the same link that publish() later writes to.
  app->live = std::make_shared<live::LiveLink>(
      live::Live{app->template_, app->values, false, std::nullopt, std::nullopt});
  if (app->options_.serve_live) {
    // Bound before start-up goes on: a port in use is known at once.
    auto post = app->options_.post;
    // Captures a copy of post and not the app, so the callback does not depend on the app's
    // lifetime.
    auto server = live::LiveServer::start(app->live, app->options_.live_port, [post](std::string error) {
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
  // Both data timers start now, so neither is due before a full interval has passed.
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

// Compares contents instead of recording edits: changing a name and then changing it back leaves
// the document unmodified. With no saved copy it is dirty whatever it contains.
void App::set_dirty_from_saved() { dirty = !saved || !(*saved == template_); }

// Called from update() for messages other than ticks, so a notice older than four seconds stays up
// until the next such message.
void App::expire_notice() {
  if (notice && now() - notice->second > std::chrono::seconds(4)) notice.reset();
}

Task App::update(Message m) {
  // A tick moves time on and nothing else: notices stay, nothing new is
  // published.
  if (std::holds_alternative<message::Tick>(m)) return handle(std::move(m));
  // Expiry comes before the handler, so a notice set by this message survives the step. The dirty
  // flag, picture and publication follow it because they read the state it leaves behind.
  expire_notice();
  Task task = handle(std::move(m));
  set_dirty_from_saved();
  render();
  publish();
  return task;
}

// Handlers that pass on to another message call this and not update(), so expiry, rendering and
// publication happen once per outer message. The visitor gets an lvalue, which lets handlers move
// the payload out.
Task App::handle(Message m) {
  return std::visit([this](auto& x) -> Task { return on(x); }, m);
}

Task App::on(message::Tick&) {
  tick();
  return {};
}

// Returns whether the picture may have changed. Finished animations are ended before the render so
// that it draws the state after them, and clocks_moved() comes after it because the render records
// the clock texts being compared.
bool App::tick() {
  bool changed = end_finished_animations(now());
  changed |= animating();
  render();
  changed |= clocks_moved();
  return changed;
}

// A take-off whose out animation is over ends the show; a preview ends a
// moment after its animation.
bool App::end_finished_animations(Instant t) {
  bool ended = false;
  if (hidden_at) {
    // A template without layers has nothing to animate out, so its show ends at the next check.
    if (template_.layers.empty() || seconds_since(t, *hidden_at) >= timeline::out_length(template_)) {
      // Both are cleared together: shown_at alone would make timeline() treat the title as on air
      // again.
      shown_at.reset();
      hidden_at.reset();
      ended = true;
    }
  }
  if (preview_at) {
    bool any_visible = false;
    for (const auto& l : template_.layers) any_visible |= l.visible;
    // With an in animation of 0.5 s the preview ends after 0.8 s; with an out animation of 0.5 s,
    // after 1.1 s. If no layer is visible, only the 0.3 s or 0.6 s remains.
    float limit = preview_out ? (any_visible ? timeline::out_length(template_) : 0.0f) + 0.6f
                              : (any_visible ? timeline::in_length(template_) : 0.0f) + 0.3f;
    if (seconds_since(t, *preview_at) > limit) {
      preview_at.reset();
      ended = true;
    }
  }
  return ended;
}

// Whether the preview's picture moves with time apart from its clocks: a
// preview or take-off playing, a ticker running on air, an in animation on
// air. A still (neither on air nor previewed) draws no animation.
bool App::animating() const {
  if (preview_at || hidden_at) return true;
  if (!shown_at) return false;
  for (const auto& l : template_.layers)
    if (l.visible && l.kind.get_if<tavlin_media::LayerKind::Ticker>()) return true;
  return seconds_since(now(), *shown_at) < timeline::in_length(template_);
}

// Compares the texts of the last two renders, so it is meaningful only right after render().
bool App::clocks_moved() const { return drawn_clocks_ != previous_clocks_; }

void App::publish() {
  if (!live) return;
  // Off air the link gets null for template and values, so edits in progress are not passed on.
  live->publish(on_air ? &template_ : nullptr, on_air ? &values : nullptr, on_air, live_shown_ms,
                live_hidden_ms);
}

// Asks for a tick every 33 ms while something moves, every 250 ms if only clock fields need
// refreshing, and for none otherwise. The data tick is decided separately and needs a source plus
// polling or automatic stepping.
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
    if (ticker || preview_at || redraw || hidden_at) s.tick_ms = 33;
  }
  if (!s.tick_ms && !template_.clock_fields().empty()) s.tick_ms = 250;
  s.data_tick = data_source && (data_poll || data_auto);
  return s;
}

// A title on air takes precedence over a preview. With neither, both times stay unset and only the
// wall clock is filled in, with negative values raised to 0.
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
      // An out preview pretends that the title has already been up for its whole in animation plus
      // one second. With an in length of 0.5 s and e = 0.2, since_shown is 1.7 and since_hidden
      // 0.2.
      t.since_shown = timeline::in_length(template_) + 1.0f + e;
      t.since_hidden = e;
    }
  }
  return t;
}

// Off air on the layer tab, the preview shows the template's defaults, so typed values don't cover
// what is being designed. Clock fields are the exception, because their values hold the clock's
// running state.
FieldValues App::shown_values() const {
  if (shown_at || right_tab != RightTab::LayerTab) return values;
  FieldValues shown = template_.default_values();
  for (const auto& f : template_.clock_fields())
    if (auto it = values.find(f); it != values.end()) shown[f] = it->second;
  return shown;
}

void App::note_clock_texts(const FieldValues& shown, int64_t now_ms) {
  // Last render's texts become the previous ones, and the older string is cleared and refilled.
  std::swap(previous_clocks_, drawn_clocks_);
  drawn_clocks_.clear();
  for (const auto& l : template_.layers) {
    const auto* c = l.kind.get_if<tavlin_media::LayerKind::Clock>();
    if (!l.visible || !c) continue;
    // A clock with no field, or whose field has no value, is drawn from a default state.
    tavlin_media::ClockState state;
    if (!c->field.empty())
      if (auto it = shown.find(c->field); it != shown.end())
        state = tavlin_media::ClockState::parse(it->second);
    drawn_clocks_ += tavlin_media::clock_text(c->mode, c->format, c->target, c->duration, state, now_ms);
    // The separator keeps neighbouring texts apart; without it "1" and "23" would compare equal to
    // "12" and "3".
    drawn_clocks_ += '\n';
  }
}

void App::render() {
  tavlin_media::Timing timing = timeline();
  FieldValues shown = shown_values();
  // Done even when no preview is drawn, because tick() relies on these texts to report clock
  // changes.
  note_clock_texts(shown, timing.now_ms);
  if (!options_.render_preview) return;
  // Above a zoom of 1.2 the preview is drawn at 1920 × 1080, otherwise at half that in each
  // direction. Exactly 1.2 still gets the small size.
  uint32_t w = zoom > 1.2f ? 1920 : 960;
  uint32_t h = zoom > 1.2f ? 1080 : 540;
  // The checkerboard is kept until the size changes. Checking the width is enough, as each width
  // goes with one height.
  if (!checker_ || checker_->width != w) {
    // The squares are 16 pixels wide: x = 0, y = 0 gives 0 + 0, even, so lighter; x = 16 gives 1,
    // so it keeps the darker fill. Alpha stays 255 from that fill.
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
  // The frame shown before the current one is reused if its size fits and nothing else holds it.
  // If a view still has a reference, a new frame is made, so a picture in use is not drawn over.
  std::shared_ptr<Frame> out = std::move(spare_buffer_);
  if (!out || out.use_count() != 1 || out->width != w || out->height != h)
    out = std::make_shared<Frame>(Frame::make(w, h));
  // Covers the whole old picture, so a reused frame needs no clearing. Both buffers have the same
  // size at this point.
  std::memcpy(out->data.data(), checker_->data.data(), checker_->data.size());
  tavlin_media::template_::render_timeline_into(title_frame_, template_, shown, w, h, timing);
  out->draw(title_frame_, {0, 0, 1, 1}, 1.0f);
  // The frames rotate: the one just replaced becomes the spare, and the new one is held by both
  // shown_buffer_ and preview. The next render thus draws into the spare and not into the visible
  // frame.
  spare_buffer_ = std::move(shown_buffer_);
  shown_buffer_ = out;
  preview = std::move(out);
}

}  // namespace tavlin_5
