/*
 * Turns an encoder choice into the GStreamer element text for a pipeline. video_encoder() asks the
 * lookup `has` for each candidate of the chosen family, falls back to software encoders with a
 * warning, and has h264_text() fill in the bit rate and keyframe interval. audio_encoder() takes
 * the first AAC element found. Both prefer earlier table entries, so table order matters, and both
 * return an error when nothing suitable is installed.
 */
#include "tavlin_media/encoder.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>
#include <gst/gst.h>

#include "gst_support.hpp"
#include "tavlin/log.hpp"
#include "tavlin_media/gstreamer.hpp"

namespace tavlin_media::output {

namespace {

using namespace std::string_view_literals;

// Indexed by the Encoder value, and encoder_from_json() turns an index back into one, so the order
// has to match the enumerators.
constexpr std::array<std::string_view, 4> kEncoderNames = {"Cpu"sv, "Nvidia"sv, "IntelAmd"sv, "System"sv};

constexpr std::array kCpu = {"x264enc"sv, "openh264enc"sv};
constexpr std::array kNvidia = {"nvh264enc"sv, "nvcudah264enc"sv, "nvd3d11h264enc"sv};
constexpr std::array kIntelAmd = {"vah264enc"sv, "vah264lpenc"sv, "qsvh264enc"sv, "vaapih264enc"sv,
                                  "amfh264enc"sv};
constexpr std::array kSystem = {"mfh264enc"sv, "vtenc_h264"sv, "vtenc_h264_hw"sv};
constexpr std::array kFallback = {"x264enc"sv, "openh264enc"sv};

// Each H.264 element's text; {0} is the element, {1} the bit rate in kbit/s,
// {2} the keyframe interval in pictures.
struct H264Text {
  std::string_view element;
  std::string_view pattern;
};
// A new candidate needs an entry here as well, or h264_text() returns its bare name without bit
// rate or keyframe interval. With 6000 kbit/s and an interval of 60, the nvh264enc entry becomes
// "nvh264enc bitrate=6000 gop-size=60 zerolatency=true".
constexpr std::array<H264Text, 13> kH264Texts = {{
    {"x264enc", "x264enc bitrate={1} tune=zerolatency speed-preset=veryfast key-int-max={2}"},
    {"openh264enc", ""},  // bit/s: written below
    {"nvh264enc", "{0} bitrate={1} gop-size={2} zerolatency=true"},
    {"nvcudah264enc", "{0} bitrate={1} gop-size={2} zerolatency=true"},
    {"nvd3d11h264enc", "{0} bitrate={1} gop-size={2} zerolatency=true"},
    {"vah264enc", "{0} bitrate={1} key-int-max={2}"},
    {"vah264lpenc", "{0} bitrate={1} key-int-max={2}"},
    {"qsvh264enc", "qsvh264enc bitrate={1} gop-size={2}"},
    {"vaapih264enc", "vaapih264enc bitrate={1} keyframe-period={2}"},
    {"amfh264enc", "amfh264enc bitrate={1} gop-size={2}"},
    {"mfh264enc", "mfh264enc bitrate={1} gop-size={2} low-latency=true"},
    {"vtenc_h264", "{0} bitrate={1} max-keyframe-interval={2} realtime=true"},
    {"vtenc_h264_hw", "{0} bitrate={1} max-keyframe-interval={2} realtime=true"},
}};

struct AacText {
  std::string_view element;
  std::string_view text;
};
// In order of preference. bitrate is in bit/s, so 160000 is 160 kbit/s; the last two entries set
// none and keep the element's default.
constexpr std::array<AacText, 6> kAac = {{
    {"fdkaacenc", "fdkaacenc bitrate=160000"},
    {"avenc_aac", "avenc_aac bitrate=160000"},
    {"voaacenc", "voaacenc bitrate=160000"},
    {"faac", "faac bitrate=160000"},
    {"mfaacenc", "mfaacenc"},
    {"vtenc_aac", "vtenc_aac"},
}};

// For openh264enc, 6000 kbit/s becomes 6000000 bit/s, while 5000000 kbit/s passes 2^32 and wraps
// to 705032704.
std::string h264_text(std::string_view element, uint32_t bitrate_kbps, uint32_t gop) {
  if (element == "openh264enc") {
    // openh264enc takes bit/s; the product wraps in 32 bits as the encoder's
    // own property type would.
    return fmt::format("openh264enc bitrate={} gop-size={}", uint32_t(bitrate_kbps * 1000u), gop);
  }
  for (const auto& entry : kH264Texts) {
    // The pattern comes from the table at run time, so a malformed one throws here instead of
    // failing the build.
    if (entry.element == element) return fmt::format(fmt::runtime(entry.pattern), element, bitrate_kbps, gop);
  }
  return std::string(element);  // unreachable: every candidate has a text
}

}  // namespace

std::string_view encoder_name(Encoder encoder) { return kEncoderNames.at(size_t(encoder)); }

tavlin::json::Value encoder_to_json(Encoder encoder) {
  return tavlin::json::Value::string(std::string(encoder_name(encoder)));
}

tavlin::Result<Encoder> encoder_from_json(const tavlin::json::Value& value) {
  auto index = tavlin::json::get_variant(value, kEncoderNames);
  if (!index) return std::unexpected(index.error());
  return Encoder(*index);
}

// A failed GStreamer start-up answers false just like a missing element, so the encoder functions
// then report that none is installed.
const FactoryLookup& installed_factories() {
  static const FactoryLookup lookup = [](std::string_view name) {
    if (!tavlin_media::init_gstreamer()) return false;
    // The C call needs a terminated string, which a string_view does not promise.
    std::string owned(name);
    GstElementFactory* factory = gst_element_factory_find(owned.c_str());
    if (!factory) return false;
    // The find call returns a reference that the caller has to release.
    gst_object_unref(factory);
    return true;
  };
  return lookup;
}

std::span<const std::string_view> h264_candidates(Encoder encoder) {
  switch (encoder) {
    case Encoder::Cpu:
      return kCpu;
    case Encoder::Nvidia:
      return kNvidia;
    case Encoder::IntelAmd:
      return kIntelAmd;
    case Encoder::System:
      return kSystem;
  }
  return {};
}

tavlin::Result<std::string> video_encoder(Encoder encoder, uint32_t fps, uint32_t bitrate_kbps,
                                          const FactoryLookup& has) {
  const uint32_t gop = 2u * fps;  // one keyframe every two seconds
  std::string_view chosen;
  for (auto name : h264_candidates(encoder)) {
    if (has(name)) {
      chosen = name;
      break;
    }
  }
  if (chosen.empty()) {
    // Reached only when `has` refused the whole chosen family. For Cpu the list holds the same
    // names as kCpu, so the second round normally finds nothing either and ends in the error
    // below.
    for (auto name : kFallback) {
      if (has(name)) {
        chosen = name;
        break;
      }
    }
    if (chosen.empty()) return tavlin::fail("no H.264 encoder installed");
    tavlin::log::logger("tavlin_media::output")
        .warn("{} encoder not available, using {}", encoder_name(encoder), chosen);
  }
  return h264_text(chosen, bitrate_kbps, gop);
}

tavlin::Result<std::string> audio_encoder(const FactoryLookup& has) {
  for (const auto& entry : kAac) {
    if (has(entry.element)) return std::string(entry.text);
  }
  return tavlin::fail("no AAC encoder installed");
}

}  // namespace tavlin_media::output
