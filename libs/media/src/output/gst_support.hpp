#pragma once
// GStreamer handles (the media library's shared owners) for the output
// code.
#include <memory>
#include <string>

#include <gst/gst.h>

#include "tavlin/error.hpp"
#include "tavlin_media/gst_ptr.hpp"

namespace tavlin_media::output::gst {

using tavlin_media::gst::BusPtr;
using tavlin_media::gst::CharPtr;
using tavlin_media::gst::ElementPtr;
using tavlin_media::gst::ErrorPtr;
using tavlin_media::gst::MessagePtr;
using tavlin_media::gst::ref;

// The text of an error message: the message, then " (debug)" when the
// message carries debug text.
std::string error_message_text(GstMessage* message);

}  // namespace tavlin_media::output::gst
