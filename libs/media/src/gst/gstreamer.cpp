/*
 * Starts GStreamer at most once through this function and gives every caller, concurrent or later,
 * the same outcome.
 */
#include "tavlin_media/gstreamer.hpp"

#include <gst/gst.h>

#include <mutex>
#include <string>

#include "tavlin_media/gst_ptr.hpp"

namespace tavlin_media {

tavlin::Result<void> init_gstreamer(int* argc, char*** argv) {
  static std::once_flag once;
  static std::string failure;  // written once inside call_once, read after
  std::call_once(once, [argc, argv] {
    if (gst_is_initialized()) return;
    GError* raw = nullptr;
    if (!gst_init_check(argc, argv, &raw)) {
      gst::ErrorPtr error(raw);
      failure = error && error->message ? error->message : "";
      // An empty text stands for success below, so a failure without a message needs some text.
      if (failure.empty()) failure = "unknown error";
    }
  });
  if (!failure.empty()) return tavlin::fail("GStreamer could not start: {}", failure);
  return {};
}

}  // namespace tavlin_media
