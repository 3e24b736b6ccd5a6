#include "gst_support.hpp"

#include <mutex>

namespace tavlin_media::output::gst {

tavlin::Result<void> ensure_initialised() {
  static std::once_flag once;
  static std::string failure;  // written once inside call_once, read after
  std::call_once(once, [] {
    if (gst_is_initialized()) return;
    GError* raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
      ErrorPtr error(raw);
      failure = error ? error->message : "unknown error";
      if (failure.empty()) failure = "unknown error";
    }
  });
  if (!failure.empty()) return tavlin::fail("GStreamer could not start: {}", failure);
  return {};
}

std::string error_message_text(GstMessage* message) {
  GError* raw_error = nullptr;
  gchar* raw_debug = nullptr;
  gst_message_parse_error(message, &raw_error, &raw_debug);
  ErrorPtr error(raw_error);
  CharPtr debug(raw_debug);
  std::string text = error && error->message ? error->message : "";
  if (debug && *debug) {
    text += " (";
    text += debug.get();
    text += ")";
  }
  return text;
}

}  // namespace tavlin_media::output::gst
