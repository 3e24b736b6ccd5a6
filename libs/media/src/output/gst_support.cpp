/*
 * Joins a GStreamer error message and its debug text into one string; the parse call hands over
 * allocated copies, which the owning pointers free on return.
 */
#include "gst_support.hpp"

namespace tavlin_media::output::gst {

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
