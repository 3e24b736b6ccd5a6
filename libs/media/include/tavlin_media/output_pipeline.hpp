#pragma once
// Where an output goes, what it runs with, and the GStreamer parse-launch
// text of its pipeline.
//
// Every pipeline starts with two app sources: `vsrc` for RGBA pictures and
// `asrc` for 32-bit float stereo sound at 48 kHz, then the encoders, muxer
// and sink the destination needs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/encoder.hpp"

namespace tavlin_media::output {

// The recording format (Zezuvu's settings key `container`).
enum class Container : uint8_t { Mp4, Mkv };

std::string_view container_name(Container container);  // "Mp4", "Mkv"
tavlin::json::Value container_to_json(Container container);
// The name as a string or as an object {"Name": null}; names match exactly.
tavlin::Result<Container> container_from_json(const tavlin::json::Value& value);

namespace target {
// A recording file. Its folder must exist.
struct Record {
  std::filesystem::path path;
  Container container = Container::Mp4;
  friend bool operator==(const Record&, const Record&) = default;
};
// A live stream to rtmp://, rtmps:// or srt://. `key` is empty when none.
struct Stream {
  std::string url;
  std::string key;
  friend bool operator==(const Stream&, const Stream&) = default;
};
// An HLS stream: live.m3u8 and segmentNNNNN.ts in `dir` (created if missing).
struct Hls {
  std::filesystem::path dir;
  friend bool operator==(const Hls&, const Hls&) = default;
};
// A video loopback device node such as /dev/video10.
struct VirtualCamera {
  std::string device;
  friend bool operator==(const VirtualCamera&, const VirtualCamera&) = default;
};
// An NDI source of this name.
struct Ndi {
  std::string name;
  friend bool operator==(const Ndi&, const Ndi&) = default;
};
}  // namespace target

using OutputTarget =
    std::variant<target::Record, target::Stream, target::Hls, target::VirtualCamera, target::Ndi>;

// The variant name with its fields, for logs and display; a stream key is
// shown masked: Stream { url: "rtmp://a/live", key: "********" }.
std::string describe(const OutputTarget& target);
// The stream key of a Stream target ("" for every other target).
std::string_view secret_of(const OutputTarget& target);

struct OutputSettings {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t fps = 30;             // pictures per second, at least 1
  uint32_t bitrate_kbps = 6000;  // video bit rate
  uint32_t delay_secs = 0;       // streams only: held back this long before sending
  Encoder encoder = Encoder::Cpu;
  friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

// Checks that the settings describe pictures a pipeline can carry: width,
// height and fps at least 1, and one second of pictures (W * H * 4 * F
// bytes) countable in 64 bits.
tavlin::Result<void> check_settings(const OutputSettings& settings);

// The parse-launch text for the target, or the error that stops the start:
// bad settings, a missing encoder, a bad stream address, an HLS folder that
// cannot be made, a missing NDI plug-in. Creates the HLS folder; looks up
// element factories through `has`; makes no element.
tavlin::Result<std::string> pipeline_text(const OutputTarget& target, const OutputSettings& settings,
                                          const FactoryLookup& has = installed_factories());

// ---- pieces of the text, exposed for tests --------------------------------

// A value for a double-quoted parse-launch property: backslashes doubled,
// then double quotes escaped.
std::string quote_escape(std::string_view text);
// A path as UTF-8 text: byte sequences that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// Percent-encodes everything but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);
// The srtsink URI: the address with "streamid=<percent-encoded key>" added to
// its query ("?" or "&"), before any fragment; the address unchanged when
// the key is empty.
std::string srt_uri(std::string_view url, std::string_view key);
// The rtmp location: trailing "/" removed, one "/", the key; the address
// unchanged when the key is empty.
std::string rtmp_location(std::string_view url, std::string_view key);

}  // namespace tavlin_media::output

template <>
struct fmt::formatter<tavlin_media::output::OutputTarget> : fmt::formatter<std::string> {
  auto format(const tavlin_media::output::OutputTarget& target, format_context& ctx) const {
    return fmt::formatter<std::string>::format(tavlin_media::output::describe(target), ctx);
  }
};
