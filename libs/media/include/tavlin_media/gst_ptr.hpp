#pragma once
// Move-only owners of GStreamer and GLib references, shared by the input and
// output code. Every pointer held here is one full (non-floating) reference
// that the owner releases.
#include <memory>
#include <string>

#include <gst/gst.h>

namespace tavlin_media::gst {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
struct SampleUnref {
  void operator()(GstSample* p) const {
    if (p) gst_sample_unref(p);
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

template <class T>
using Ptr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = Ptr<GstElement>;
using BusPtr = Ptr<GstBus>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using GErrorPtr = ErrorPtr;
using CharPtr = std::unique_ptr<gchar, GFree>;

// Takes over a reference that may be floating (fresh elements, parsed bins):
// the floating reference is sunk so the result always owns a full one.
inline ElementPtr adopt(GstElement* element) {
  if (element && g_object_is_floating(element)) gst_object_ref_sink(element);
  return ElementPtr(element);
}

// A new reference to an object someone else owns.
template <class T>
Ptr<T> ref(T* object) {
  if (object) gst_object_ref(object);
  return Ptr<T>(object);
}

// GStreamer's element-creation text, matching what its bindings report.
inline std::string no_factory_text(const char* factory) {
  return std::string("Failed to create element from factory name ") + factory;
}

}  // namespace tavlin_media::gst
