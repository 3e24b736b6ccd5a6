#pragma once
// The input code's GStreamer owners are the media library's shared ones.
#include "tavlin_media/gst_ptr.hpp"
