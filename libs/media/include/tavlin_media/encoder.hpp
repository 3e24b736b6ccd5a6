#pragma once
// Choice of the H.264 and AAC encoders an output pipeline uses.
//
// The machines the programs run on differ in what GStreamer offers: software
// encoders (ugly and libav sets), NVIDIA, VA-API, Quick Sync and AMD hardware
// encoders, and the media frameworks of other systems. video_encoder() takes
// the first installed H.264 encoder for the user's preference and writes its
// element text with the bit rate and a keyframe every two seconds;
// audio_encoder() takes the first installed AAC encoder.
//
// "Installed" means GStreamer's registry has an element factory of that name;
// nothing is created or run. The lookup is a parameter so that tests can
// describe any machine.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"

namespace tavlin_media::output {

// The user's H.264 encoder preference (Zezuvu's settings key `encoder`).
enum class Encoder : uint8_t { Cpu, Nvidia, IntelAmd, System };

// "Cpu", "Nvidia", "IntelAmd", "System": the debug text and the JSON form.
std::string_view encoder_name(Encoder encoder);
tavlin::json::Value encoder_to_json(Encoder encoder);
// Accepts the name as a string or as an object {"Name": null}; names match
// exactly. Errors name the unknown variant and list the accepted names.
tavlin::Result<Encoder> encoder_from_json(const tavlin::json::Value& value);

// Answers whether an element factory of this name is installed.
using FactoryLookup = std::function<bool(std::string_view factory_name)>;

// The lookup in GStreamer's registry (initialises GStreamer on first use).
const FactoryLookup& installed_factories();

// The H.264 candidates of a preference, in the order they are tried.
std::span<const std::string_view> h264_candidates(Encoder encoder);

// The element text of the first available H.264 encoder for `encoder`, with
// `bitrate_kbps` and a keyframe interval of 2 * fps pictures. Falls back to
// x264enc, then openh264enc (logging a warning); fails with
// "no H.264 encoder installed".
tavlin::Result<std::string> video_encoder(Encoder encoder, uint32_t fps, uint32_t bitrate_kbps,
                                          const FactoryLookup& has = installed_factories());

// The element text of the first available AAC encoder (160 kbit/s), or
// "no AAC encoder installed".
tavlin::Result<std::string> audio_encoder(const FactoryLookup& has = installed_factories());

}  // namespace tavlin_media::output
