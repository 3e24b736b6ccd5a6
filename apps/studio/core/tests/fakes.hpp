/*
 * Lets engine tests run without real media. A Rig gives the engine factory callbacks that build a
 * FakeInput or FakeOutput and also append it to a shared list, so the test holds the same object
 * as the engine and can feed it pictures, sound or states and read its counters. Time is an atomic
 * count of nanoseconds that the rig moves on in tick and advance; a rig whose engine runs its own
 * mixer uses the real clock instead. The lists and the fakes carry their own mutexes, because
 * engine threads and the test may reach them together.
 */
#pragma once
// Fake inputs and outputs for engine tests: pictures, sound, end flags and
// positions set by the test; every call recorded. Pipeline calls fail the
// test when made under an engine lock.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "tavlin_studio/engine/engine.hpp"
#include "tavlin_studio/engine/mixer.hpp"

namespace tavlin_1::engine::testing {

using tavlin_media::Frame;

// A failed expectation is recorded but does not return, so the calling fake still counts the call
// and gives its result.
inline void no_engine_lock(const char* what) {
  EXPECT_FALSE(engine_lock_held()) << what << " called under an engine lock";
}

class FakeInput : public InputHandle {
 public:
  explicit FakeInput(tavlin_media::SourceKind k) : kind(std::move(k)) {}

  FramePtr latest_frame() const override {
    std::lock_guard l(m);
    return frame;
  }
  // Adds to what out already holds, so several inputs can be summed into one buffer. Mixed samples
  // leave the queue: with 3 queued and room for 8, the first 3 slots change, the other 5 stay as
  // they were and the queue ends empty.
  void mix_audio(std::span<float> out, float gain) override {
    std::lock_guard l(m);
    const size_t n = std::min(out.size(), sound.size());
    for (size_t i = 0; i < n; ++i) {
      out[i] += sound.front() * gain;
      sound.pop_front();
    }
  }
  // Reads and clears the flag in one atomic step, so an end set once by the test is reported once.
  bool take_ended() override { return ended.exchange(false); }
  std::optional<std::string> error() const override { return std::nullopt; }
  bool has_audio() const override { return false; }
  size_t item_index() const override { return 0; }
  size_t item_count() const override { return 0; }
  bool playing() const override {
    no_engine_lock("playing");
    return is_playing.load();
  }
  std::optional<MediaPosition> position() const override {
    no_engine_lock("position");
    std::lock_guard l(m);
    return pos;
  }
  void play() override {
    no_engine_lock("play");
    ++plays;
    is_playing = true;
  }
  void pause() override {
    no_engine_lock("pause");
    ++pauses;
    is_playing = false;
  }
  void seek_fraction(float) override { no_engine_lock("seek"); }
  void restart() override {
    no_engine_lock("restart");
    ++restarts;
  }
  void step(int32_t) override {}
  void stop() override {
    no_engine_lock("stop");
    ++stops;
  }
  void set_title(const tavlin_media::TitleSpec&) override { ++retitles; }
  void set_template_values(const std::filesystem::path&, const std::map<std::string, std::string>&) override {
    ++revalues;
  }

  void set_frame(FramePtr f) {
    std::lock_guard l(m);
    frame = std::move(f);
  }
  // Drops from the front when the queue is over its bound, so the newest sound survives: 33000
  // samples pushed into an empty queue leave the last 32000.
  void push_sound(std::span<const float> s) {
    std::lock_guard l(m);
    sound.insert(sound.end(), s.begin(), s.end());
    // Bounded like the real queue: a third of a second.
    while (sound.size() > 32000) sound.pop_front();
  }
  void set_position(std::optional<MediaPosition> p) {
    std::lock_guard l(m);
    pos = p;
  }

  tavlin_media::SourceKind kind;
  // Guards frame, sound and pos, and is mutable so that the const readers can lock it. The flags
  // and counters below are atomics and are used without it.
  mutable std::mutex m;
  FramePtr frame;
  std::deque<float> sound;
  std::optional<MediaPosition> pos;
  std::atomic<bool> ended{false}, is_playing{false};
  std::atomic<int> plays{0}, pauses{0}, stops{0}, restarts{0}, retitles{0}, revalues{0};
};

class FakeOutput : public OutputHandle {
 public:
  explicit FakeOutput(tavlin_media::output::OutputTarget t, Instant at) : tgt(std::move(t)), start(at) {}
  void push(const FramePtr& frame, std::span<const float> samples) override {
    std::lock_guard l(m);
    ++pushes;
    last_frame = frame;
    last_sound.assign(samples.begin(), samples.end());
  }
  // Moves only a starting or running output to Stopping; a different state set by the test is
  // kept. Nothing here goes on from Stopping by itself, so a test that needs the output to end
  // calls set_state.
  void stop() override {
    std::lock_guard l(m);
    ++stops;
    if (st.state == Status::State::Starting || st.state == Status::State::Running)
      st.state = Status::State::Stopping;
  }
  Status status() const override {
    std::lock_guard l(m);
    return st;
  }
  const tavlin_media::output::OutputTarget& target() const override { return tgt; }
  Instant started() const override { return start; }
  // Returns the present state at once, whatever the time limit. It also notes whether a stop came
  // before this wait, so a test can check the order of a teardown; a later wait overwrites the
  // note.
  Status wait_finished(std::chrono::milliseconds) const override {
    std::lock_guard l(m);
    ++waits;
    waited_after_stop = stops > 0;
    return st;
  }
  void set_state(Status::State s) {
    std::lock_guard l(m);
    st.state = s;
  }

  tavlin_media::output::OutputTarget tgt;
  Instant start;
  mutable std::mutex m;
  Status st;
  int pushes = 0, stops = 0;
  mutable int waits = 0;
  mutable bool waited_after_stop = false;
  FramePtr last_frame;
  std::vector<float> last_sound;
};

// An engine without its thread, a hand-stepped clock and a mixer to tick.
struct Rig {
  explicit Rig(VideoSettings v = {320, 180, 30}, bool run_mixer = false)
      : clock(std::make_shared<std::atomic<int64_t>>(1'000'000'000)) {
    EngineOptions o;
    o.run_mixer = run_mixer;
    auto c = clock;
    // A running mixer paces itself on the real clock; hand-driven ticks use
    // the test's.
    if (!run_mixer) o.now = [c] { return Instant(std::chrono::nanoseconds(c->load())); };
    // The callbacks capture shared pointers to the lists and the clock, not the rig, so these stay
    // alive for as long as the engine keeps the callbacks.
    auto made = made_inputs;
    o.start_input = [made](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      auto f = std::make_shared<FakeInput>(kind);
      std::lock_guard l(made->m);
      made->list.push_back(f);
      return f;
    };
    auto outs = made_outputs;
    o.start_output =
        [outs, c](
            tavlin_media::output::OutputTarget t,
            const tavlin_media::output::OutputSettings&) -> tavlin::Result<std::shared_ptr<OutputHandle>> {
      auto f = std::make_shared<FakeOutput>(std::move(t), Instant(std::chrono::nanoseconds(c->load())));
      std::lock_guard l(outs->m);
      outs->list.push_back(f);
      return std::shared_ptr<OutputHandle>(f);
    };
    engine = std::make_unique<Engine>(v, std::move(o));
    // Stays null when the engine runs its own mixer, so tick, which uses this pointer unchecked,
    // is only for a rig built with run_mixer false.
    if (!run_mixer) mixer = std::make_unique<Mixer>(engine->shared());
  }

  Instant now() const { return Instant(std::chrono::nanoseconds(clock->load())); }
  void advance(std::chrono::nanoseconds d) { *clock += d.count(); }
  // One tick at the current time, then the clock moves one period on.
  void tick() {
    mixer->tick(now());
    advance(mixer->period());
  }
  // Inputs are numbered in the order the engine started them, from 0. An index that was not
  // reached throws from at, which fails the test instead of reading past the end.
  std::shared_ptr<FakeInput> input(size_t i) {
    std::lock_guard l(made_inputs->m);
    return made_inputs->list.at(i);
  }
  std::shared_ptr<FakeOutput> output(size_t i) {
    std::lock_guard l(made_outputs->m);
    return made_outputs->list.at(i);
  }
  // Adds an input with a solid picture of the engine's size.
  InputId add(std::string name, tavlin_media::Rgba colour,
              tavlin_media::SourceKind kind = tavlin_media::input::kinds::TestPattern{}) {
    auto cfg = InputConfig::fresh(kind);
    cfg.name = std::move(name);
    const auto id = engine->add_input(cfg);
    const auto& v = engine->shared()->video;
    // Takes the newest entry as the one belonging to this id. That holds only if add_input has
    // started the input by the time it returns and no other thread adds one meanwhile.
    input(made_inputs->list.size() - 1)
        ->set_frame(tavlin_media::share(Frame::solid(v.width, v.height, colour)));
    return id;
  }
  // Returns a copy made under the lock, so a test can look at it at leisure without holding an
  // engine lock.
  Switcher switcher() {
    std::lock_guard l(engine->shared()->switcher.mutex);
    return engine->shared()->switcher.data;
  }

  template <class T>
  struct Made {
    std::mutex m;
    std::vector<std::shared_ptr<T>> list;
  };
  std::shared_ptr<std::atomic<int64_t>> clock;
  std::shared_ptr<Made<FakeInput>> made_inputs = std::make_shared<Made<FakeInput>>();
  std::shared_ptr<Made<FakeOutput>> made_outputs = std::make_shared<Made<FakeOutput>>();
  // Members are destroyed in reverse order, so the mixer below goes first, then the engine whose
  // shared state it was built from.
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Mixer> mixer;
};

}  // namespace tavlin_1::engine::testing
