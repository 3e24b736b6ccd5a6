/*
 * Builds the GStreamer launch text for each kind of output target. pipeline_text checks the
 * settings, then hands the target to its builder, which joins the shared `vsrc` and `asrc` source
 * fragments with encoders, a muxer and a sink as needed. Recording, streaming and HLS resolve
 * H.264 and AAC encoders through the factory lookup, while NDI and the virtual camera take raw
 * video. Text from the user passes through quote_escape before it enters a quoted property. The
 * helpers further down prepare paths, keys and addresses for that step.
 */
#include "tavlin_media/output_pipeline.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "tavlin/util.hpp"
#include "tavlin_media/output_errors.hpp"

namespace tavlin_media::output {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// Must stay in the order of the Container enumerators: container_name uses the enum value as an
// index, and container_from_json casts the index found back to the enum.
constexpr std::array<std::string_view, 2> kContainerNames = {"Mp4"sv, "Mkv"sv};

// Room for the MP4 index of this much video and sound (mp4mux reserves about
// 4 MB per track and hour), rewritten in place this often while recording;
// Matroska closes a cluster at least as often. What a crash can cost.
constexpr std::chrono::nanoseconds kMp4IndexReserve = std::chrono::hours(6);
// Serves as both the MP4 index update period and the Matroska cluster length. The properties take
// nanoseconds, so count() prints 1000000000 here and 21600000000000 for the six-hour reserve.
constexpr std::chrono::nanoseconds kMp4IndexUpdate = std::chrono::seconds(1);

// With format=time and do-timestamp=false the source does not stamp buffers, so whoever pushes
// frames must set their times. The frames must be RGBA in exactly the size and rate given here.
std::string video_source(const OutputSettings& s) {
  return fmt::format(
      "appsrc name=vsrc is-live=true format=time do-timestamp=false "
      "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1,pixel-aspect-ratio=1/1 "
      "! queue max-size-time=2000000000 ! videoconvert",
      s.width, s.height, s.fps);
}

// Sound is pushed as interleaved 32-bit float stereo, 8 bytes per sample frame, and needs its own
// timestamps just like the video.
constexpr std::string_view kAudioSource =
    "appsrc name=asrc is-live=true format=time do-timestamp=false "
    "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved "
    "! queue ! audioconvert ! audioresample";

// The recording and streaming shape: both encoders into the muxer `mux`,
// then `tail` (which starts with the muxer).
std::string muxed(const OutputSettings& s, std::string_view video_enc, std::string_view audio_enc,
                  std::string_view tail) {
  // Both branches link to `mux.` before that element is declared, which the launch syntax allows,
  // so `tail` must name its muxer `mux`. config-interval=-1 repeats the H.264 parameter sets with
  // every IDR frame, so a player that joins late can start decoding.
  return fmt::format(
      "{} ! video/x-raw,format=I420 ! {} ! video/x-h264,profile=main ! h264parse config-interval=-1 "
      "! queue ! mux. {} ! {} ! aacparse ! queue ! mux. {}",
      video_source(s), video_enc, kAudioSource, audio_enc, tail);
}

struct Encoders {
  std::string video;
  std::string audio;
};

// Video is resolved first, so its error is the one reported when both encoders are missing.
tavlin::Result<Encoders> resolve_encoders(const OutputSettings& s, const FactoryLookup& has) {
  auto video = video_encoder(s.encoder, s.fps, s.bitrate_kbps, has);
  if (!video) return std::unexpected(video.error());
  auto audio = audio_encoder(has);
  if (!audio) return std::unexpected(audio.error());
  return Encoders{std::move(*video), std::move(*audio)};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Puts the delay queue between the muxer and the network sink: the part of
// `tail` before its first " ! ", the queue, then the rest.
std::string with_delay(std::string_view tail, uint32_t delay_secs) {
  // A delay of 5 gives min-threshold-time=5000000000, so the queue holds data back until it
  // contains five seconds. The three zero limits switch off its size caps; with the default caps
  // it would fill up before reaching the threshold and stall.
  if (delay_secs == 0) return std::string(tail);
  // Cuts after the muxer, so encoded and muxed data is delayed rather than raw frames. The
  // separator is three characters long, hence cut + 3 below.
  const size_t cut = tail.find(" ! ");
  if (cut == std::string_view::npos) return std::string(tail);
  const uint64_t threshold_ns = uint64_t(delay_secs) * 1000000000ull;
  return fmt::format(
      "{} ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 min-threshold-time={} ! {}",
      tail.substr(0, cut), threshold_ns, tail.substr(cut + 3));
}

tavlin::Result<std::string> record_text(const target::Record& t, const OutputSettings& s,
                                        const FactoryLookup& has) {
  auto enc = resolve_encoders(s, has);
  if (!enc) return std::unexpected(enc.error());
  // MP4 keeps its index in reserved room at the front of the file and
  // rewrites it every second, and Matroska ends a cluster every second, so a
  // recording cut short by a crash or a power loss plays up to about its last
  // second. No temporary file is written anywhere (faststart would build the
  // whole file in the temporary folder first). Past the reserved length the
  // MP4 index goes to the end as usual.
  const std::string mux = t.container == Container::Mp4
                              ? fmt::format("mp4mux reserved-max-duration={} reserved-moov-update-period={}",
                                            kMp4IndexReserve.count(), kMp4IndexUpdate.count())
                              : fmt::format("matroskamux max-cluster-duration={}", kMp4IndexUpdate.count());
  const std::string tail =
      fmt::format("{} name=mux ! filesink location=\"{}\"", mux, quote_escape(path_text(t.path)));
  return muxed(s, enc->video, enc->audio, tail);
}

tavlin::Result<std::string> stream_text(const target::Stream& t, const OutputSettings& s,
                                        const FactoryLookup& has) {
  auto enc = resolve_encoders(s, has);
  if (!enc) return std::unexpected(enc.error());
  // Lowered for the scheme test alone; the address itself goes to the sink as typed, since its
  // path and parameters may be case-sensitive.
  const std::string lower = ascii_lower(t.url);
  std::string tail;
  if (lower.size() > 5 && lower.starts_with("srt://")) {
    // alignment=7 groups seven 188-byte transport packets into 1316 bytes, the usual SRT payload.
    // wait-for-connection=false keeps the sink from blocking the pipeline until a peer connects.
    tail = fmt::format(
        "mpegtsmux name=mux alignment=7 latency=300000000 ! srtsink uri=\"{}\" wait-for-connection=false",
        quote_escape(srt_uri(t.url, t.key)));
  } else if (lower.starts_with("rtmp")) {
    const std::string location = quote_escape(rtmp_location(t.url, t.key));
    // The fallback rtmpsink reads options from the same string as the address, separated by a
    // space, which is why live=1 stands inside the quotes.
    const std::string sink = has("rtmp2sink") ? fmt::format("rtmp2sink location=\"{}\"", location)
                                              : fmt::format("rtmpsink location=\"{} live=1\"", location);
    tail = fmt::format("flvmux name=mux streamable=true latency=300000000 ! queue ! {}", sink);
  } else {
    return tavlin::fail("URL must start with rtmp://, rtmps:// or srt://");
  }
  return muxed(s, enc->video, enc->audio, with_delay(tail, s.delay_secs));
}

// The folder is created before the encoders are looked up, so it can exist even when this returns
// an error. Success is judged by `ec`, because create_directories also returns false for a folder
// that is already there.
tavlin::Result<std::string> hls_text(const target::Hls& t, const OutputSettings& s,
                                     const FactoryLookup& has) {
  std::error_code ec;
  fs::create_directories(t.dir, ec);
  if (ec) return tavlin::fail("{}: {}", path_text(t.dir), ec.message());
  auto enc = resolve_encoders(s, has);
  if (!enc) return std::unexpected(enc.error());
  const std::string dir = path_text(t.dir);
  // hlssink2 muxes by itself, so the branches link to its video and audio pads instead of to a
  // `mux` element. The sink fills %05d with the segment number. Keeping 10 files for a playlist of
  // 6 leaves about four segments, roughly 8 seconds, for players that still hold an older
  // playlist.
  return fmt::format(
      "hlssink2 name=hls location=\"{}\" playlist-location=\"{}\" target-duration=2 max-files=10 "
      "playlist-length=6 {} ! video/x-raw,format=I420 ! {} ! video/x-h264,profile=main ! h264parse "
      "! hls.video {} ! {} ! aacparse ! hls.audio",
      quote_escape(dir + "/segment%05d.ts"), quote_escape(dir + "/live.m3u8"), video_source(s), enc->video,
      kAudioSource, enc->audio);
}

// No encoder is resolved here: the combiner takes UYVY video and float audio directly.
tavlin::Result<std::string> ndi_text(const target::Ndi& t, const OutputSettings& s,
                                     const FactoryLookup& has) {
  if (!has("ndisink")) {
    return tavlin::fail("NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)");
  }
  return fmt::format(
      "ndisinkcombiner name=c ! ndisink ndi-name=\"{}\" {} ! video/x-raw,format=UYVY ! c.video {} "
      "! audio/x-raw,format=F32LE ! c.audio",
      quote_escape(t.name), video_source(s), kAudioSource);
}

// The sound branch ends in a fakesink so that `asrc` exists and is drained as in the other
// pipelines, although the device takes only pictures.
std::string virtual_camera_text(const target::VirtualCamera& t, const OutputSettings& s) {
  return fmt::format(
      "{} ! video/x-raw,format=YUY2 ! v4l2sink device=\"{}\" sync=false {} ! fakesink sync=false",
      video_source(s), quote_escape(t.device), kAudioSource);
}

// Appends the code point U+FFFD.
void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

// at() throws std::out_of_range for an enum value that has no name in the table.
std::string_view container_name(Container container) { return kContainerNames.at(size_t(container)); }

tavlin::json::Value container_to_json(Container container) {
  return tavlin::json::Value::string(std::string(container_name(container)));
}

tavlin::Result<Container> container_from_json(const tavlin::json::Value& value) {
  auto index = tavlin::json::get_variant(value, kContainerNames);
  if (!index) return std::unexpected(index.error());
  return Container(*index);
}

// Targets other than a stream give an empty view, and redact_secret returns its text unchanged for
// an empty secret.
std::string_view secret_of(const OutputTarget& target) {
  if (const auto* stream = std::get_if<target::Stream>(&target)) return stream->key;
  return {};
}

std::string describe(const OutputTarget& target) {
  auto quoted = [](std::string_view text) { return fmt::format("\"{}\"", quote_escape(text)); };
  return std::visit(
      tavlin::overloaded{
          [&](const target::Record& t) {
            return fmt::format("Record {{ path: {}, container: {} }}", quoted(path_text(t.path)),
                               container_name(t.container));
          },
          [&](const target::Stream& t) {
            // The key may also sit inside the address the user typed.
            const std::string url = redact_secret(t.url, t.key);
            // An empty key is printed as empty and a set one as the mask, so the output tells
            // whether a key was given without showing it.
            return fmt::format("Stream {{ url: {}, key: {} }}", quoted(url),
                               quoted(t.key.empty() ? ""sv : kSecretMask));
          },
          [&](const target::Hls& t) { return fmt::format("Hls {{ dir: {} }}", quoted(path_text(t.dir))); },
          [&](const target::VirtualCamera& t) {
            return fmt::format("VirtualCamera {{ device: {} }}", quoted(t.device));
          },
          [&](const target::Ndi& t) { return fmt::format("Ndi {{ name: {} }}", quoted(t.name)); },
      },
      target);
}

tavlin::Result<void> check_settings(const OutputSettings& s) {
  if (s.fps == 0) return tavlin::fail("frame rate must be at least 1");
  if (s.width == 0 || s.height == 0) return tavlin::fail("picture size must be at least 1 x 1");
  // Only overflow matters; the product is dropped. It is the raw RGBA data per second: 1920 x 1080
  // x 4 x 60 gives 497664000.
  auto bytes = tavlin::checked_mul<uint64_t>(uint64_t(s.width) * s.height, 4);
  if (bytes) bytes = tavlin::checked_mul<uint64_t>(*bytes, s.fps);
  if (!bytes) return tavlin::fail("picture size {} x {} at {} fps is too large", s.width, s.height, s.fps);
  return {};
}

tavlin::Result<std::string> pipeline_text(const OutputTarget& target, const OutputSettings& settings,
                                          const FactoryLookup& has) {
  if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());
  // std::visit needs one return type for all alternatives, so the virtual camera lambda states it
  // explicitly, as its builder returns a plain string.
  return std::visit(tavlin::overloaded{
                        [&](const target::Record& t) { return record_text(t, settings, has); },
                        [&](const target::Stream& t) { return stream_text(t, settings, has); },
                        [&](const target::Hls& t) { return hls_text(t, settings, has); },
                        [&](const target::Ndi& t) { return ndi_text(t, settings, has); },
                        [&](const target::VirtualCamera& t) -> tavlin::Result<std::string> {
                          return virtual_camera_text(t, settings);
                        },
                    },
                    target);
}

// Without the escapes, a quote in a path or name would end the property value early and the rest
// would be parsed as pipeline text. For example, a"b\c becomes a\"b\\c.
std::string quote_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// Copies valid UTF-8 sequences unchanged and puts U+FFFD in place of bytes that are not, so the
// result is always valid UTF-8. The code point is computed only to check its range: C3 A9 gives
// 0xE9 and passes.
std::string path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = uint8_t(bytes[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (b0 < 0x80) {
      out += char(b0);
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07;
    }
    // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1,
    // or F5 and above. The size test rejects a sequence cut off by the end of the path before its
    // bytes are read.
    bool ok = len != 0 && i + len <= bytes.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto b = uint8_t(bytes[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      // E0 80 80 lands here with code point 0, and ED A0 80 with 0xD800.
      ok = false;
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      // One replacement per maximal invalid prefix: skip the lead byte and
      // any continuation bytes that belonged to it.
      append_replacement(out);
      ++i;
      // `len` limits the skip to the continuation bytes the lead byte announced. E2 82 41 yields
      // one U+FFFD and then "A", since 41 is not a continuation byte and is read afresh.
      while (i < bytes.size() && (uint8_t(bytes[i]) & 0xC0) == 0x80 && len > 1) {
        ++i;
        --len;
      }
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // The unsigned cast keeps b >> 4 within 0 to 15; a negative char would index outside kHex. The
    // byte C3 becomes %C3.
    const auto b = uint8_t(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// Inserts the key as `streamid` ahead of any fragment: `h?a=1#f` with the key `k/1` gives
// `h?a=1&streamid=k%2F1#f`. Encoding the key keeps an '&' or '#' in it from ending the parameter.
std::string srt_uri(std::string_view url, std::string_view key) {
  if (key.empty()) return std::string(url);
  const size_t fragment = url.find('#');
  const std::string_view base = url.substr(0, fragment);
  const std::string_view rest = fragment == std::string_view::npos ? ""sv : url.substr(fragment);
  // '\0' means no joiner is needed, because the address already ends in '?' or '&'.
  const char joiner = base.find('?') == std::string_view::npos
                          ? '?'
                          : (base.ends_with('?') || base.ends_with('&') ? '\0' : '&');
  std::string out(base);
  if (joiner) out += joiner;
  out += "streamid=";
  out += percent_encode(key);
  out += rest;
  return out;
}

std::string rtmp_location(std::string_view url, std::string_view key) {
  // Without a key the address is kept exactly as typed, trailing slashes included. Otherwise those
  // are stripped before joining, so `app//` and `k` give `app/k`, and the key is not
  // percent-encoded.
  if (key.empty()) return std::string(url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return fmt::format("{}/{}", url, key);
}

}  // namespace tavlin_media::output
