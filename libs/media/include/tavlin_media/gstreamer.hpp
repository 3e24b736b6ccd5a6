#pragma once
// Starting GStreamer: the one place the suite initialises it.
#include "tavlin/error.hpp"

namespace tavlin_media {

// Initialises GStreamer once per process; every later call returns the
// first one's outcome. A program's main passes its argc and argv so
// GStreamer takes its own --gst-* options out of them; calls without them
// (libraries, tests) start it with no arguments. A no-op when GStreamer was
// initialised already. Safe from any thread.
tavlin::Result<void> init_gstreamer(int* argc = nullptr, char*** argv = nullptr);

}  // namespace tavlin_media
