#pragma once
// Local loudspeaker monitoring of one channel's sound.
#include <memory>
#include <span>

#include "tavlin/error.hpp"

namespace tavlin_3::listen {

class Listener {
 public:
  static tavlin::Result<std::unique_ptr<Listener>> start();
  ~Listener();  // sets the pipeline to NULL
  // One tick of interleaved stereo sound; never waits for the sound card.
  void push(std::span<const float> samples);

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlin_3::listen
