#pragma once
// GStreamer handles and start-up for the output code. Every pointer held in
// these owners is one full (non-floating) reference that the owner releases.
#include <memory>
#include <string>

#include <gst/gst.h>

#include "tavlin/error.hpp"

namespace tavlin_media::output::gst {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
struct MessageUnref {
  void operator()(GstMessage* p) const {
    if (p) gst_message_unref(p);
  }
};
struct ErrorFree {
  void operator()(GError* p) const {
    if (p) g_error_free(p);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;

// A new full reference to an element someone else owns.
inline ElementPtr ref(GstElement* element) {
  if (element) gst_object_ref(element);
  return ElementPtr(element);
}

// Initialises GStreamer once per process (a no-op when the application did
// so already). Safe from any thread.
tavlin::Result<void> ensure_initialised();

// The text of an error message: the message, then " (debug)" when the
// message carries debug text.
std::string error_message_text(GstMessage* message);

}  // namespace tavlin_media::output::gst
