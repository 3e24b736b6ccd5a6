/*
 * Turns PNG, JPEG, WebP, GIF, BMP and TGA bytes into RGBA Frames, and a Frame into PNG bytes.
 * decode_file picks the format from the extension and reads the file, decode_any picks it from the
 * leading bytes, and both end in decode, which hands over to one decoder per library. Each decoder
 * reads the dimensions from the header and passes them through check_size before the Frame is
 * allocated, so a tiny file that claims a huge picture is refused cheaply. Failures come back as a
 * Result whose text usually starts with the format's name.
 */
#include "tavlin_media/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tavlin_media::image {
namespace {

using tavlin::fail;
using tavlin::Result;

// Files above this are refused before reading: a 64 Mpx picture compresses
// far below it in every supported format except uncompressed BMP/TGA.
constexpr size_t kMaxFileBytes = size_t(512) << 20;

Result<void> check_size(uint64_t w, uint64_t h, uint64_t max_pixels) {
  if (w == 0 || h == 0) return fail("picture has no pixels ({} x {})", w, h);
  // The side tests must come before the product: with both sides at most 2^32 - 1, w * h is below
  // 2^64 and cannot wrap past the limit.
  if (w > UINT32_MAX || h > UINT32_MAX || w * h > max_pixels)
    return fail("picture of {} x {} pixels is over the limit of {} pixels", w, h, max_pixels);
  // Holds whatever max_pixels the caller passes, as the byte count must fit 32 bits: 32768 x 32768
  // is 2^30 pixels or 2^32 bytes, one byte too many.
  if (!Frame::byte_count(uint32_t(w), uint32_t(h)))
    return fail("picture of {} x {} pixels is too large", w, h);
  return {};
}

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

Result<Frame> decode_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return fail("png: out of memory");
  // Bounds spng checks itself (dimensions, chunk sizes, cached chunks).
  spng_set_image_limits(ctx.get(), 1u << 24, 1u << 24);
  // At most 16 MiB for one chunk and 64 MiB for all cached chunks.
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  // err carries the first failure forward: each later step runs only while it is 0, so the message
  // names the step that went wrong.
  if (!err) err = spng_get_ihdr(ctx.get(), &ihdr);
  if (err) return fail("png: {}", spng_strerror(err));
  if (auto ok = check_size(ihdr.width, ihdr.height, max_pixels); !ok) return std::unexpected(ok.error());
  auto frame = Frame::try_make(ihdr.width, ihdr.height);
  if (!frame) return frame;
  size_t need = 0;
  err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &need);
  // spng writes straight into the frame, so its idea of the size must match width * height * 4
  // exactly.
  if (!err && need != frame->data.size()) return fail("png: unexpected decoded size {}", need);
  // SPNG_DECODE_TRNS applies the tRNS chunk; without it, pictures that keep their transparency
  // there would come out opaque.
  if (!err)
    err = spng_decode_image(ctx.get(), frame->data.data(), frame->data.size(), SPNG_FMT_RGBA8,
                            SPNG_DECODE_TRNS);
  if (err) return fail("png: {}", spng_strerror(err));
  return frame;
}

// TurboJPEG's message, without the "jpeg: " some of its texts start with.
std::string tj_error(void* tj) {
  std::string_view m = tjGetErrorStr2(tj);
  if (m.starts_with("jpeg: ")) m.remove_prefix(6);
  // m points into TurboJPEG's memory; formatting copies it, so the message outlives the handle.
  return fmt::format("jpeg: {}", m);
}

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};

Result<Frame> decode_jpeg(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  std::unique_ptr<void, TjFree> tj(tjInitDecompress());
  // There is no handle to ask, and null makes TurboJPEG return the error of its last global call.
  if (!tj) return fail(tj_error(nullptr));
  if (bytes.size() > ULONG_MAX) return fail("jpeg: too large");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // TurboJPEG takes a non-const buffer but does not write to it.
  auto* buf = const_cast<unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj.get(), buf, static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                          &colorspace) != 0)
    return fail(tj_error(tj.get()));
  // Tested while still signed: a negative side cast to uint64_t would be reported as an enormous
  // picture.
  if (w <= 0 || h <= 0) return fail("picture has no pixels ({} x {})", w, h);
  if (auto ok = check_size(uint64_t(w), uint64_t(h), max_pixels); !ok) return std::unexpected(ok.error());
  auto frame = Frame::try_make(uint32_t(w), uint32_t(h));
  if (!frame) return frame;
  // Pitch 0 means rows of w * 4 bytes without padding, which is how Frame stores them. TJPF_RGBA
  // sets every alpha to 255.
  if (tjDecompress2(tj.get(), buf, static_cast<unsigned long>(bytes.size()), frame->data.data(), w, 0, h,
                    TJPF_RGBA,
                    0) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING)  // a truncated file still shows what it has
    return fail(tj_error(tj.get()));
  return frame;
}

Result<Frame> decode_webp(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return fail("webp: invalid header");
  if (features.has_animation) return fail("webp: animated pictures are not supported");
  // Negative sides become 0, which check_size refuses as a picture with no pixels.
  if (auto ok = check_size(uint64_t(std::max(features.width, 0)), uint64_t(std::max(features.height, 0)),
                           max_pixels);
      !ok)
    return std::unexpected(ok.error());
  auto frame = Frame::try_make(uint32_t(features.width), uint32_t(features.height));
  if (!frame) return frame;
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), frame->data.data(), frame->data.size(),
                          int(frame->stride())))
    return fail("webp: could not decode");
  return frame;
}

// Decodes GIF, BMP and TGA. stb finds out by itself which of them it has, so `format` only names
// the error: a BMP called .tga still decodes. A GIF gives its first picture.
Result<Frame> decode_stb(std::span<const uint8_t> bytes, Format format, uint64_t max_pixels) {
  if (bytes.size() > INT_MAX) return fail("{}: too large", format_name(format));
  const auto* p = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = int(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so the limit is applied before stb allocates its own pixel buffer.
  if (!stbi_info_from_memory(p, len, &w, &h, &comp))
    return fail("{}: {}", format_name(format), stbi_failure_reason());
  if (auto ok = check_size(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), max_pixels); !ok)
    return std::unexpected(ok.error());
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> px(stbi_load_from_memory(p, len, &w, &h, &comp, 4),
                                                          &stbi_image_free);
  if (!px) return fail("{}: {}", format_name(format), stbi_failure_reason());
  // The load wrote w and h again, and the copy below is sized from them, so they are checked a
  // second time.
  if (auto ok = check_size(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), max_pixels); !ok)
    return std::unexpected(ok.error());
  auto frame = Frame::try_make(uint32_t(w), uint32_t(h));
  if (!frame) return frame;
  std::memcpy(frame->data.data(), px.get(), frame->data.size());
  return frame;
}

// The length is compared first, so short input gives false without being read: "WEBP" at 8 needs
// at least 12 bytes.
bool starts_with(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Png:
      return "png";
    case Format::Jpeg:
      return "jpeg";
    case Format::Webp:
      return "webp";
    case Format::Gif:
      return "gif";
    case Format::Bmp:
      return "bmp";
    case Format::Tga:
      return "tga";
  }
  return "unknown";
}

std::optional<Format> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return Format::Png;
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return Format::Jpeg;
  if (ext == ".webp") return Format::Webp;
  if (ext == ".gif") return Format::Gif;
  if (ext == ".bmp") return Format::Bmp;
  if (ext == ".tga") return Format::Tga;
  return std::nullopt;
}

// Never answers Tga, as that format has no signature at its start; TGA pictures must come through
// decode or decode_file. RIFF also begins WAV and AVI files, so WebP needs its second mark after
// the 4-byte length.
std::optional<Format> sniff(std::span<const uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts_with(b, "\xff\xd8\xff")) return Format::Jpeg;
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return Format::Webp;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::Gif;
  if (starts_with(b, "BM")) return Format::Bmp;
  return std::nullopt;
}

Result<Frame> decode(std::span<const uint8_t> bytes, Format format, uint64_t max_pixels) {
  switch (format) {
    case Format::Png:
      return decode_png(bytes, max_pixels);
    case Format::Jpeg:
      return decode_jpeg(bytes, max_pixels);
    case Format::Webp:
      return decode_webp(bytes, max_pixels);
    case Format::Gif:
    case Format::Bmp:
    case Format::Tga:
      return decode_stb(bytes, format, max_pixels);
  }
  return fail("unknown picture format");
}

Result<Frame> decode_any(std::span<const uint8_t> bytes, uint64_t max_pixels) {
  const auto format = sniff(bytes);
  if (!format) return fail("unknown picture format");
  return decode(bytes, *format, max_pixels);
}

// The extension alone decides the decoder; the contents are not sniffed. An unknown extension
// fails before the file is opened.
Result<Frame> decode_file(const std::filesystem::path& path, uint64_t max_pixels) {
  const auto format = format_from_extension(path);
  if (!format) return fail("unknown picture format");
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};  // a FIFO must not block us
  const int fd = file.fd;
  if (fd < 0) return fail("{}", std::strerror(errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file examined is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail("{}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (uint64_t(st.st_size) > kMaxFileBytes) return fail("file too large ({} bytes)", st.st_size);
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  size_t got = 0;
  // read may return less than asked, so it repeats until the size seen by fstat is reached; bytes
  // appended later are ignored.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("{}", std::strerror(errno));
    if (n == 0) break;  // the file shrank while we read it
    got += size_t(n);
  }
  // Cuts the zero bytes left at the end when the file shrank, so the decoder sees only what was
  // read.
  bytes.resize(got);
  return decode(bytes, *format, max_pixels);
}

Result<std::vector<uint8_t>> encode_png(const Frame& frame) {
  if (frame.empty()) return fail("png: cannot encode a picture with no pixels");
  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail("png: out of memory");
  // Makes spng collect the output in a buffer of its own, fetched below with spng_get_png_buffer.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = frame.width;
  ihdr.height = frame.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err)
    err = spng_encode_image(ctx.get(), frame.data.data(), frame.data.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  if (err) return fail("png: {}", spng_strerror(err));
  size_t len = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return fail("png: {}", spng_strerror(err));
  // The buffer now belongs to the caller, not to ctx. It is owned before the copy, so it is freed
  // even if the vector's allocation throws.
  std::unique_ptr<void, decltype(&std::free)> owned(buf, &std::free);
  const auto* p = static_cast<const uint8_t*>(buf);
  return std::vector<uint8_t>(p, p + len);
}

}  // namespace tavlin_media::image
