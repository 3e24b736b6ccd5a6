/*
 * Stands in for a playing input without decoding: the picture comes from frames and a counter
 * given at construction, transport calls do nothing, and status calls return constants, so it
 * never ends, fails or pauses.
 */
#pragma once
// A benchmark's live source for the mixer: pictures it is handed (two that
// alternate with `*tick`, or one held), and a steady tone.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "tavlin_studio/engine/engine.hpp"

namespace tavlin_bench {

class StudioBenchInput final : public tavlin_1::engine::InputHandle {
 public:
  using FramePtr = tavlin_media::FramePtr;
  // `tick` is borrowed and must outlive this object; its owner advances it to change the picture.
  StudioBenchInput(FramePtr a, FramePtr b, const uint64_t* tick)
      : frames_{std::move(a), std::move(b)}, tick_(tick) {}
  explicit StudioBenchInput(FramePtr f) : frames_{f, f}, tick_(&kStill) {}
  // The low bit picks the slot: tick 6 gives the first frame, 7 the second.
  FramePtr latest_frame() const override { return frames_[*tick_ & 1]; }
  void mix_audio(std::span<float> out, float gain) override {
    // Adds to what `out` already holds. Two neighbouring samples share each ramp step, so the ramp
    // repeats every 128 floats; every call restarts it at 0.
    for (size_t i = 0; i < out.size(); ++i) out[i] += 0.1f * gain * float((i / 2) % 64) / 64.0f;
  }
  bool take_ended() override { return false; }
  std::optional<std::string> error() const override { return std::nullopt; }
  bool has_audio() const override { return true; }
  size_t item_index() const override { return 0; }
  size_t item_count() const override { return 0; }
  bool playing() const override { return true; }
  std::optional<tavlin_1::engine::MediaPosition> position() const override { return std::nullopt; }
  void play() override {}
  void pause() override {}
  void seek_fraction(float) override {}
  void restart() override {}
  void step(int32_t) override {}
  void stop() override {}
  void set_title(const tavlin_media::TitleSpec&) override {}
  void set_template_values(const std::filesystem::path&, const std::map<std::string, std::string>&) override {
  }

 private:
  // Static, so the pointer taken by the one-frame constructor stays valid.
  static constexpr uint64_t kStill = 0;
  FramePtr frames_[2];
  const uint64_t* tick_;
};

}  // namespace tavlin_bench
