// The per-tick refresh: plain copies of what the engine's shared block
// holds, pictures for the windows, the error banner and the alerts.
#include <cmath>
#include <cstring>

#include <tbb/parallel_for.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio/remote/remote.hpp"

namespace tavlin_1 {

using tavlin_media::Frame;

namespace {

constexpr uint8_t kBg[3] = {8, 10, 14};
constexpr uint8_t kGrid[3] = {40, 44, 54};

// Fills the whole picture with the background colour at full alpha. paint() later changes just the
// three colour bytes, so the alpha set here is the one that stays.
std::shared_ptr<Frame> blank(uint32_t w, uint32_t h) {
  auto f = std::make_shared<Frame>();
  f->width = w;
  f->height = h;
  f->data.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    std::memcpy(&f->data[i * 4], kBg, 3);
    f->data[i * 4 + 3] = 255;
  }
  return f;
}

// Does no range check: callers must keep x below the width and y below the height. Rows are
// packed, so a pixel starts at byte (y * width + x) * 4.
void paint(Frame& f, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = &f.data[(size_t(y) * f.width + x) * 4];
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

// A picture the state alone holds may be written again in place: the
// interface thread is its only user (a view converting it holds a
// reference, which makes the count more than one). Every Image is made as a
// non-const Frame, so writing through it is sound.
Frame* writable(Image& slot, uint32_t w, uint32_t h) {
  if (slot && slot.use_count() == 1 && slot->width == w && slot->height == h)
    return const_cast<Frame*>(slot.get());
  // An empty, shared or differently sized slot gets a new frame, and whoever still holds the old
  // one keeps it unchanged. The returned pointer is good only while the slot keeps this frame. A
  // reused buffer still shows its old pixels, so the caller has to overwrite all of it.
  auto f = std::make_shared<Frame>();
  f->width = w;
  f->height = h;
  f->data.resize(size_t(w) * h * 4);
  Frame* raw = f.get();
  slot = std::move(f);
  return raw;
}

using Copies = std::vector<Zezuvu::PictureCopy>;

// Notes a copy of the engine's picture into `slot`, whose buffer is reused
// when it can be. The picture is held by the caller until the copies ran.
void copy_into(Image& slot, const tavlin_media::FramePtr& f, Copies& copies, uint64_t& copied) {
  if (!f || f->width == 0 || f->height == 0) {
    slot.reset();
    return;
  }
  Frame* out = writable(slot, f->width, f->height);
  // The note holds raw pointers, so neither the source nor the slot may be replaced before
  // run_copies has run.
  copies.push_back({f.get(), out, 0, 0});
  copied += out->data.size();
}

// Notes one copy per tile of an n by n grid, stored row by row. The list is resized rather than
// rebuilt, so tiles of an unchanged grid keep their images and writable() can reuse them.
void cut_into(std::vector<Tile>& tiles, const Frame& pic, Copies& copies, uint64_t& copied) {
  if (pic.width == 0 || pic.height == 0) {
    tiles.clear();
    return;
  }
  const uint32_t n = tile_count(pic.width, pic.height);
  const uint64_t w = pic.width, h = pic.height;
  tiles.resize(size_t(n) * n);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      // Multiplying before dividing lets neighbouring tiles share their edges, with no gap or
      // overlap. A width of 1000 cut in three gives edges 0, 333, 666 and 1000, so the last tile
      // is 334 wide and the others 333.
      const uint32_t y0 = uint32_t(i * h / n), y1 = uint32_t((i + 1) * h / n);
      const uint32_t x0 = uint32_t(j * w / n), x1 = uint32_t((j + 1) * w / n);
      Tile& tile = tiles[size_t(i) * n + j];
      Frame* t = writable(tile.image, x1 - x0, y1 - y0);
      copies.push_back({&pic, t, x0, y0});
      copied += t->data.size();
      tile.rect = {float(x0) / w, float(y0) / h, float(x1 - x0) / w, float(y1 - y0) / h};
    }
}

// Runs the noted copies, side by side: each writes its own picture.
void run_copies(Copies& copies) {
  tbb::parallel_for(size_t(0), copies.size(), [&](size_t k) {
    const auto& c = copies[k];
    const size_t row = size_t(c.to->width) * 4;
    // When source and target are equally wide, the rows lie back to back in both, so one block
    // copy does the work of the row loop below.
    if (c.x == 0 && c.to->width == c.from->width) {
      std::memcpy(c.to->data.data(), &c.from->data[size_t(c.y) * row], row * c.to->height);
      return;
    }
    for (uint32_t y = 0; y < c.to->height; ++y)
      std::memcpy(&c.to->data[y * row], &c.from->data[(size_t(c.y + y) * c.from->width + c.x) * 4], row);
  });
  copies.clear();
}

// NaN counts as silence. Left in, it could come out of std::max and make every later threshold
// test false.
float larger_level(engine::Levels l) {
  float a = std::isnan(l.first) ? 0.0f : l.first;
  float b = std::isnan(l.second) ? 0.0f : l.second;
  return std::max(a, b);
}

}  // namespace

// Finds the smallest grid side n for which a tile of w/n by h/n pixels, at four bytes each, fits
// kTileBytes. The product is taken in 64 bits because a large picture could overflow 32.
uint32_t tile_count(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  while (uint64_t(w / n) * (h / n) * 4 > kTileBytes) ++n;
  return n;
}

std::vector<Tile> cut_tiles(const Frame& pic) {
  std::vector<Tile> out;
  Copies copies;
  uint64_t copied = 0;
  cut_into(out, pic, copies, copied);
  run_copies(copies);
  return out;
}

// Counts sampled pixels into a 360 by 200 grid, column by position and row by brightness, then
// draws the counts over five grid lines. It reads every second row and about 360 columns: a width
// of 1920 gives a step of 5. The picture must not be empty.
Image waveform(const Frame& pic) {
  std::vector<uint32_t> cells(360 * 200, 0);
  const uint32_t w = pic.width, h = pic.height;
  const uint32_t k = std::max(1u, w / 360);
  for (uint32_t y = 0; y < h; y += 2)
    for (uint32_t x = 0; x < w; x += k) {
      const uint8_t* p = &pic.data[(size_t(y) * w + x) * 4];
      const double Y = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      // Bright pixels go to the top. A grey of 128 gives 128 / 255 * 199 = 99.9, so level 99 and
      // row 100; black lands on row 199. The clamps keep rounding from leaving the grid.
      const int level = std::max(0, int(Y / 255.0 * 199.0));
      const int row = 199 - std::min(level, 199);
      const uint32_t col = std::min<uint32_t>(uint32_t(uint64_t(x) * 360 / w), 359);
      ++cells[size_t(row) * 360 + col];
    }
  auto img = blank(360, 200);
  for (uint32_t row : {0u, 49u, 99u, 149u, 199u})
    for (uint32_t x = 0; x < 360; ++x) paint(*img, x, row, kGrid[0], kGrid[1], kGrid[2]);
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 360; ++x)
      if (uint32_t n = cells[size_t(y) * 360 + x]) {
        // One hit gives 76 and twelve or more give 252, so the value always fits a byte. Red and
        // blue get about a third of it, which makes the trace green.
        const uint32_t v = 60 + 16 * std::min(n, 12u);
        const uint8_t rb = uint8_t(171 * v / 512);
        paint(*img, x, y, rb, uint8_t(v), rb);
      }
  return img;
}

// Plots colour difference instead of position: cb runs to the right and cr upwards, so a grey
// pixel falls near the centre whatever its brightness. Every second pixel of every second row is
// sampled.
Image vectorscope(const Frame& pic) {
  std::vector<uint32_t> cells(200 * 200, 0);
  for (uint32_t y = 0; y < pic.height; y += 2)
    for (uint32_t x = 0; x < pic.width; x += 2) {
      const uint8_t* p = &pic.data[(size_t(y) * pic.width + x) * 4];
      const double cb = -0.1146 * p[0] - 0.3854 * p[1] + 0.5 * p[2];
      const double cr = 0.5 * p[0] - 0.4542 * p[1] - 0.0458 * p[2];
      const int col = std::clamp(int((cb / 255.0 + 0.5) * 199.0), 0, 199);
      const int row = std::clamp(int((0.5 - cr / 255.0) * 199.0), 0, 199);
      ++cells[size_t(row) * 200 + col];
    }
  auto img = blank(200, 200);
  for (int i = 0; i < 200 * 200; ++i) {
    const int px = i % 200 - 100, py = i / 200 - 100;
    // Draws the two centre axes and a thin ring of radius 90; the 0.7 tolerance makes the ring a
    // little over one pixel thick.
    if (py == 0 || px == 0 || std::abs(std::sqrt(double(px * px + py * py)) - 90.0) < 0.7)
      paint(*img, i % 200, i / 200, kGrid[0], kGrid[1], kGrid[2]);
    if (uint32_t n = cells[i]) {
      const uint8_t v = uint8_t(70 + 18 * std::min(n, 10u));
      paint(*img, i % 200, i / 200, v, v, v);
    }
  }
  return img;
}

// Takes everything the interface shows from the engine in short locked sections, then works on the
// copies. The order matters: outputs must be complete before the bookkeeping calls near the end,
// and the noted picture copies must run while the local frame pointers still hold their sources.
void Zezuvu::refresh(Steady::time_point now) {
  // A camera or microphone list that came back empty is asked for again
  // until a device appears.
  if (dialog)
    if (auto* add = std::get_if<dialog::Add>(&*dialog); add && add->devices.empty()) {
      if (add->kind == AddKind::Camera)
        add->devices = tavlin_media::devices::list(tavlin_media::devices::kVideoSource);
      else if (add->kind == AddKind::Microphone)
        add->devices = tavlin_media::devices::list(tavlin_media::devices::kAudioSource);
    }
  copied_bytes = 0;
  auto sh = engine->shared();
  inputs = engine->inputs();
  {
    std::lock_guard l(sh->switcher.mutex);
    status.switcher = sh->switcher.data;
    {
      // The drawing lock is taken inside the switcher lock. Code that needs both must take them in
      // this order, or two threads could block each other.
      std::lock_guard d(sh->drawing.mutex);
      status.drawing = !sh->drawing.data.strokes.empty();
    }
    status.source = status.switcher.headphone_source;
    status.headphone_volume = status.switcher.headphone_volume;
    status.progress.reset();
    if (auto& t = status.switcher.transition) {
      const double elapsed = std::max(0.0, std::chrono::duration<double>(sh->now() - t->started).count());
      // The floor of one millisecond avoids dividing by zero, since a cut is started with zero
      // duration. A transition of 1000 ms that began 250 ms ago shows 0.25.
      const double duration = std::max(std::chrono::duration<double>(t->duration).count(), 0.001);
      status.progress = float(std::min(elapsed / duration, 1.0));
    }
  }
  {
    std::lock_guard l(sh->headphones.mutex);
    status.headphones = sh->headphones.data != nullptr;
  }
  outputs = engine->outputs();
  // Outputs being stopped are no longer in the engine's list; their status
  // is read from their handles until they have stopped.
  for (const auto& st : stopping) {
    const auto started = st.output->started();
    const auto t = engine::Clock::now();
    outputs.push_back(
        engine::OutputInfo{st.id, st.feed, st.output->target(), st.output->status(),
                           t > started ? std::chrono::duration_cast<std::chrono::nanoseconds>(t - started)
                                       : std::chrono::nanoseconds(0)});
  }
  {
    std::lock_guard l(sh->stats.mutex);
    frame_stats = sh->stats.data;
  }

  uint64_t generation = 0;
  tavlin_media::FramePtr preview, program;
  std::map<InputId, tavlin_media::FramePtr> thumbs;
  {
    std::lock_guard l(sh->monitors.mutex);
    generation = sh->monitors.data.frames;
    preview = sh->monitors.data.preview;
    program = sh->monitors.data.program;
    thumbs = sh->monitors.data.thumbnails;
  }
  // The monitor frame counter tells whether the engine made new pictures since the last refresh;
  // without a change, all picture work is skipped.
  if (generation != monitor_generation) {
    monitor_generation = generation;
    copy_into(preview_image, preview, picture_copies, copied_bytes);
    copy_into(program_image, program, picture_copies, copied_bytes);
    for (auto& [id, pic] : thumbs) {
      auto& seen = thumbnail_frames[id];
      // Compares ownership instead of addresses, because a new frame may be allocated where a
      // freed one was. The weak pointer notices the change without keeping the old frame alive.
      const bool same = !seen.expired() && !seen.owner_before(pic) && !pic.owner_before(seen);
      if (same) continue;
      seen = pic;
      copy_into(thumbnails[id], pic, picture_copies, copied_bytes);
    }
    std::erase_if(thumbnails, [&](auto& kv) { return !thumbs.contains(kv.first); });
    std::erase_if(thumbnail_frames, [&](auto& kv) { return !thumbs.contains(kv.first); });
    if (side_panel == SidePanel::Scopes && ticks % 3 == 0 && program && program->width && program->height)
      scopes = std::pair{waveform(*program), vectorscope(*program)};
    tavlin_media::FramePtr full, multiview;  // held until the copies ran
    if (!out_windows.empty()) {
      {
        std::lock_guard l(sh->monitors.mutex);
        full = sh->monitors.data.program_full;
        multiview = sh->monitors.data.multiview;
      }
      for (auto& [id, w] : out_windows) {
        const auto& pic = w.kind == OutWindow::Program ? full : multiview;
        // A window with no picture to show yet keeps the tiles it had.
        if (!pic || pic->width == 0 || pic->height == 0) continue;
        cut_into(w.tiles, *pic, picture_copies, copied_bytes);
        w.aspect = float(pic->width) / float(pic->height);
      }
    }
    run_copies(picture_copies);
  }

  if (notice && now - notice->at > std::chrono::seconds(6)) notice.reset();
  // A failed output raises the banner again on each tick until its id is in dismissed_outputs,
  // which DismissError fills.
  for (auto& o : outputs)
    if (o.status.state == tavlin_media::output::OutputStatus::State::Failed &&
        std::find(dismissed_outputs.begin(), dismissed_outputs.end(), o.id) == dismissed_outputs.end()) {
      error = tavlin_i18n::tf("studio.output.failed", {{"error", o.status.message}});
      failed_output = o.id;
    }
  keep_live_outputs();
  watch_saving();
  drop_stopped();

  // Alerts are worked out on every fifteenth tick only; all that stands above runs each time.
  if (ticks % 15 != 0) return;
  publish_state();
  const float level = larger_level(status.switcher.master_levels);
  if (level > 0.003f) last_sound = now;
  const bool on_air = recording.has_value() || !stream_outputs.empty();
  std::vector<std::pair<std::string_view, std::string>> found;
  if (on_air && now - last_sound > std::chrono::seconds(8))
    found.emplace_back("silence", tavlin_i18n::t("studio.alert.silence"));
  if (level >= 0.99f) found.emplace_back("clip", tavlin_i18n::t("studio.alert.clipping"));
  if (on_air && status.switcher.fade_to_black) found.emplace_back("ftb", tavlin_i18n::t("studio.alert.ftb"));
  if (on_air && frame_stats.late_frames > late_frames_seen)
    found.emplace_back("late", tavlin_i18n::t("studio.alert.late_frames"));
  for (auto& o : outputs)
    if (o.status.state == tavlin_media::output::OutputStatus::State::Failed) {
      found.emplace_back("output", tavlin_i18n::t("studio.alert.output_failed"));
      break;
    }
  if (remote && !remote->failure().empty())
    found.emplace_back("remote", tavlin_i18n::t("studio.remote.short") + ": " + remote->failure());
  for (auto& i : inputs)
    if (i.error) {
      found.emplace_back("input", tavlin_i18n::tf("studio.alert.input_error", {{"name", i.config.name}}));
      break;
    }
  // Updated off air too, so frames that were late before going on air do not raise an alert later.
  late_frames_seen = frame_stats.late_frames;
  std::vector<Alert> next;
  for (auto& [kind, text] : found) {
    // An alert that persists keeps the time it first appeared, matched by kind; a new kind starts
    // now.
    Steady::time_point since = now;
    for (auto& old : alerts)
      if (old.kind == kind) since = old.since;
    next.push_back(Alert{std::move(text), since, kind});
  }
  if (next.size() > alerts.size() && side_panel != SidePanel::Alerts)
    notice = Notice{"⚠ " + next.back().text, now};
  alerts = std::move(next);
}

}  // namespace tavlin_1
