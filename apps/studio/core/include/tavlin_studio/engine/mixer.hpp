#pragma once
// The mixer thread's work, one tick at a time. mixer_loop runs Mixer::tick
// and paces itself with a tavlin::Pacer (the schedule pace() gives); tests
// and the benchmark call tick() with a clock reading of their own and never
// sleep.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavlin/pacer.hpp"
#include "tavlin_studio/engine/audio/audio.hpp"
#include "tavlin_studio/engine/effects.hpp"
#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_1::engine {

struct Deferred;

// 1/fps rounded to the nearest nanosecond.
std::chrono::nanoseconds period_of(uint32_t fps);
// Stereo sample frames of one tick: 48000 / fps (0 above 48000 fps).
uint32_t block_frames(uint32_t fps);
// Monitor (640) and thumbnail (224) sizes for a program size.
std::pair<uint32_t, uint32_t> monitor_size(uint32_t width, uint32_t height, uint32_t target_width);

// The next deadline, the sleep before it and whether the tick counts as
// a late frame.
using Pace = tavlin::PaceStep;
// Schedules the next tick: deadline + period; a tick more than three
// periods behind is counted late and the schedule restarts from now.
Pace pace(Instant deadline, Instant now, std::chrono::nanoseconds period);

// .cube tables by path, parsed on a worker thread so the mixer never reads
// a file. A path is read once per cache: failures stay failed.
class LutCache {
 public:
  LutCache() = default;
  ~LutCache();
  LutCache(const LutCache&) = delete;
  LutCache& operator=(const LutCache&) = delete;

  // Takes in the tables read since the last call: once a tick, before its
  // pictures, so every step of a tick sees the same tables.
  void collect();
  // The table, or null while it loads or when it failed. Called by the
  // tick's picture steps, one call at a time (like collect).
  const effects::Lut* get(const std::filesystem::path& path);
  // For tests: waits until every requested file has been dealt with.
  void wait_idle();

 private:
  struct Entry {
    bool done = false;
    std::shared_ptr<const effects::Lut> lut;
  };
  void work();

  std::map<std::filesystem::path, Entry> entries_;  // the tick's alone

  std::mutex mutex_;  // guards queue_, finished_, busy_, quit_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::filesystem::path> queue_;
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<const effects::Lut>>> finished_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread worker_;
};

// Working frames handed out as shared pictures and taken back when the last
// reference goes, so a steady tick allocates no frame memory.
class FramePool {
 public:
  FramePool();
  // A frame of the size; its bytes are left from an earlier use.
  std::shared_ptr<tavlin_media::Frame> take(uint32_t width, uint32_t height);
  size_t allocations() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Mixer {
 public:
  explicit Mixer(std::shared_ptr<Shared> shared);
  ~Mixer();

  // One tick, with `now` as the tick's clock reading: the switcher moves on,
  // the sound is mixed, the pictures are composed and handed to the outputs,
  // the headphones and the monitors.
  void tick(Instant now);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  std::chrono::nanoseconds period() const { return period_; }
  uint64_t ticks() const { return ticks_; }
  uint32_t block() const { return block_frames_; }
  // What the last tick made (for tests).
  const std::vector<float>& bus(size_t b) const { return buses_[b]; }
  FramePtr program() const { return program_; }
  FramePtr preview() const { return preview_; }
  FramePtr multiview() const { return multiview_; }
  size_t processors() const { return processors_.size(); }
  const audio::Processor* processor(InputId id) const;
  LutCache& luts() { return luts_; }
  const FramePool& pool() const { return pool_; }

  // Statistics window and late-tick count for mixer_loop.
  void count_late();

  // The tick's copy of the switcher fields it uses.
  struct Copy;

 private:
  struct Tile {
    const tavlin_media::Frame* source = nullptr;
    FramePtr keep;  // holds the source alive so its address is its identity
    FramePtr picked;
    int64_t w = 0, h = 0;
  };

  // The parts of a tick, in the order tick() runs them.
  struct StingerClip;
  StingerClip read_stinger_clip();
  void advance_switcher(Instant now, const StingerClip& stinger);
  void finish_transition(Switcher& switcher, Instant now, Deferred& later);
  void advance_stinger(Switcher& switcher, Instant now, const StingerClip& stinger, Deferred& later);
  void fade_overlays_and_black(Switcher& switcher) const;
  void report_program_change(Switcher& switcher);
  Copy copy_switcher() const;
  std::vector<InputId> inputs_with_own_output() const;
  void clear_tick_data();
  void read_inputs(const Copy& copy, Instant now, const std::vector<InputId>& feeds);
  void mix_stinger_sound(const StingerClip& stinger);
  void mix_buses(const Copy& copy);
  void compose_pictures(const Copy& copy, Instant now, const StingerClip& stinger);
  void feed_outputs();
  void feed_headphones(const Copy& copy);
  void forget_removed_inputs();
  void count_tick(Instant start);

  FramePtr inner(InputId id, int depth);
  // Runs the effects of the inputs this tick shows at once (program,
  // preview, transition sides, overlays) side by side on the pool and files
  // the results where inner finds them.
  void process_side_by_side(const Copy& copy);
  FramePtr processed_or_black(std::optional<InputId> id);
  void process_audio(Input& input, const Copy& copy, Instant now, const std::vector<InputId>& feeds);
  // The pictures drawn over the program after the overlays.
  struct Layers {
    FramePtr stinger;  // the running stinger clip's latest picture
    FramePtr strokes;  // the drawing layer
  };
  void compose_program(const Copy& copy, Instant now, const Layers& top);
  // Asks inner for the pictures compose_program draws, in its order.
  void ask_program_pictures(const Copy& copy);
  // The whole multiview, drawn in order (for canvases too small for tiles
  // that are whole pixels apart).
  std::shared_ptr<tavlin_media::Frame> compose_multiview(const FramePtr& preview, const FramePtr& program,
                                                         const Copy& copy);
  // Its parts: the background, the inputs' tiles (which show the inputs'
  // own pictures, so they need nothing of this tick's effects), then the
  // preview and program tiles.
  std::shared_ptr<tavlin_media::Frame> multiview_background();
  void draw_input_tiles(tavlin_media::Frame& multiview, const Copy& copy, bool side_by_side);
  void draw_preview_tile(tavlin_media::Frame& multiview, const FramePtr& preview);
  void draw_program_tile(tavlin_media::Frame& multiview, const tavlin_media::Frame& program);
  void fit(tavlin_media::Frame& canvas, const tavlin_media::Frame& picture);
  void fit_dissolve(tavlin_media::Frame& canvas, const tavlin_media::Frame& a, const tavlin_media::Frame& b,
                    float t);
  void draw_cached(tavlin_media::Frame& canvas, Tile& tile, const FramePtr& pic, tavlin_media::RectF rect);
  // One multiview tile of an input: its cache entry, picture, place and
  // border colour (none without a border).
  struct TileJob {
    Tile* tile;
    const FramePtr* pic;
    tavlin_media::RectF rect;
    const tavlin_media::Frame* edge;
  };
  void publish_monitors(const Copy& copy);

  std::shared_ptr<Shared> shared_;
  uint32_t width_, height_, fps_;
  uint32_t block_frames_;  // stereo sample frames per tick
  std::chrono::nanoseconds period_;
  float fade_step_;
  FramePtr black_;
  std::pair<uint32_t, uint32_t> monitor_, thumb_;

  std::map<InputId, audio::Processor> processors_;
  LutCache luts_;
  FramePool pool_;
  uint64_t ticks_ = 0;
  Instant window_start_;
  uint64_t window_ticks_ = 0;
  bool window_started_ = false;

  std::array<std::vector<float>, 8> buses_;
  std::vector<float> block_in_;
  std::vector<float> silence_;
  std::vector<float> solo_;
  bool solo_made_ = false;
  std::map<InputId, std::vector<float>> direct_;
  std::vector<float> phones_;

  // Tick data, cleared at every tick (containers keep their capacity).
  std::map<InputId, FramePtr> frames_;
  std::map<InputId, InputConfig> configs_;
  std::map<std::string, InputId> names_;
  std::vector<InputId> ids_;
  std::map<InputId, FramePtr> processed_;
  struct EffectJob;
  std::vector<EffectJob> jobs_;  // process_side_by_side's list, kept for its capacity

  // Processed pictures kept across ticks: an input whose source picture,
  // effects and LUT are the same as last time gets the same result without
  // running the stages again. `source` holds the picture alive so its
  // address stays its identity. Inputs with layers are not kept (their
  // result also depends on other inputs' pictures). Mixer thread only.
  struct Kept {
    FramePtr source;
    effects::Effects fx;
    const effects::Lut* lut = nullptr;
    FramePtr out;
  };
  std::map<InputId, Kept> kept_;

  // Multiview tiles and small pictures, remade only for a new picture.
  std::map<InputId, Tile> tiles_;
  std::vector<TileJob> tile_jobs_;  // compose_multiview's list, kept for its capacity
  // publish_monitors' list of (picture, frame to scale it into), kept for its capacity.
  std::vector<std::pair<const tavlin_media::Frame*, tavlin_media::Frame*>> scales_;
  std::vector<uint8_t> bg_row_;  // one row of the multiview's background (made once)
  std::map<InputId, Tile> thumbs_;
  Tile preview_tile_, preview_monitor_;
  tavlin_media::Frame green_, red_;

  FramePtr program_, preview_, multiview_;
};

// The thread body: ticks until `running` is cleared.
void mixer_loop(std::shared_ptr<Shared> shared);

}  // namespace tavlin_1::engine
