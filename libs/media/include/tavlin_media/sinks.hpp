#pragma once
// The two sink bins every input pipeline ends in. The video bin scales and
// converts any decoded video to RGBA frames of exactly the composing size
// (borders keep the aspect ratio); the audio bin converts any decoded sound
// to 48 kHz stereo interleaved F32LE. Each hands its product to a callback
// that runs on a GStreamer streaming thread: the callback must copy or share
// what it needs, must not block for long, and must never set a pipeline's
// state or drop the last reference to something whose teardown does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gst/gst.h>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_media/gst_ptr.hpp"

namespace tavlin_media::sinks {

// Owns one full reference to an element.
using ElementPtr = gst::ElementPtr;

using FrameCallback = std::function<void(Frame)>;
using SamplesCallback = std::function<void(std::vector<float>)>;

// Sound format of the audio bin.
inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kChannels = 2;

// A bin with one ghost sink pad: leaky queue (3 buffers, oldest dropped),
// videoconvert, videoscale with borders, RGBA width x height with square
// pixels, and an appsink "vsink" keeping only the newest sample. New samples
// and preroll samples both reach `on_frame`, so a paused input still shows
// its picture. Sources in a 4-byte RGB format with a padding byte (BGRx
// from X11 screen capture) give opaque frames: videoconvert would copy the
// padding byte into alpha. `leaky` false makes the queue hold back its
// upstream instead of dropping (files: their decoder would otherwise run
// ahead of the clock and most pictures would be dropped). Fails with GStreamer's
// parse error when an element is missing, or when width x height x 4 does
// not fit in 32 bits.
tavlin::Result<ElementPtr> video_sink_bin(uint32_t width, uint32_t height, FrameCallback on_frame,
                                          bool leaky = true);

// A bin: queue, audioconvert, audioresample, 48 kHz stereo interleaved
// F32LE, appsink "asink". Each buffer reaches `on_samples` as floats (a
// trailing partial sample is ignored).
tavlin::Result<ElementPtr> audio_sink_bin(SamplesCallback on_samples);

// Bytes as little-endian 32-bit floats; a trailing group of 1 to 3 bytes
// is ignored.
std::vector<float> samples_from_bytes(const uint8_t* bytes, size_t size);

// True while the calling thread runs a callback of one of these bins (a
// GStreamer streaming thread). Owners whose teardown sets a pipeline's state
// check it to hand that teardown to another thread instead of deadlocking.
bool in_sink_callback();

// Copies a raw-video sample into a packed frame of the caps' size. Nothing
// for samples without raw-video caps, without a readable buffer, with a
// stride narrower than a row, with a size whose byte count does not fit in
// 32 bits, or whose buffer is shorter than the caps promise.
std::optional<Frame> sample_to_frame(GstSample* sample);

}  // namespace tavlin_media::sinks
