// PNG exports: the still and the numbered frames of a sequence.
#include "tavlin_titles/export/png.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <tavlin/files.hpp>
#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_media/image.hpp>
#include <tavlin_media/template_render.hpp>

#include "tavlin_titles/timeline/timeline.hpp"

namespace tavlin_5::export_ {

namespace fs = std::filesystem;
using tavlin_media::FieldValues;
using tavlin_media::Template;

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// Four bytes per pixel, 8294400 in all.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

tavlin::Result<void> write_png(const tavlin_media::Frame& frame, const fs::path& path) {
  auto png = tavlin_media::image::encode_png(frame);
  if (!png) return std::unexpected(std::move(png.error()));
  return tavlin::files::atomic_write(
      path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

}  // namespace

// Returns a folder this call has newly made, so an export never mixes with an earlier one. With
// "Title" and "Title 2" present, the base "Title" gives "Title 3".
tavlin::Result<fs::path> make_export_folder(const fs::path& folder, std::string_view base) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tavlin::fail(ec.message());
  for (uint64_t n = 1;; ++n) {
    fs::path candidate = folder / (n == 1 ? std::string(base) : fmt::format("{} {}", base, n));
    // mkdir tests and creates in one step, so two exports at once cannot get the same folder. Only
    // a taken name tries the next number; other errors end the loop.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return tavlin::fail(std::strerror(errno));
  }
}

// Returns the number of frames written, or an error text. The limit is checked before anything is
// drawn. A failure midway leaves the frames already written in place.
std::variant<uint64_t, std::string> export_sequence(const Template& t, const FieldValues& values,
                                                    const fs::path& target, int64_t base_ms) {
  timeline::SequenceCounts c = timeline::sequence_counts(t);
  uint64_t total = c.total();
  if (total > timeline::kMaxSequenceFrames)
    return fmt::format("The animation would need {} frames; at most {} (ten minutes) can be exported", total,
                       timeline::kMaxSequenceFrames);
  tavlin_media::Frame frame;  // drawn over in place frame after frame
  for (uint64_t i = 0; i < total; ++i) {
    // Worked out from i each time, so no rounding error builds up over the sequence.
    float s = float(i) / 30.0f;
    tavlin_media::Timing timing;
    timing.since_shown = s;
    // since_shown keeps running during the out part. With 60 in-frames and a hold of 2 s, frame 75
    // has since_shown 2.5 and since_hidden 0.5.
    if (i >= c.in_frames) timing.since_hidden = s - c.hold;
    timing.now_ms = base_ms + tavlin::saturate_cast<int64_t>(s * 1000.0f);
    tavlin_media::template_::render_timeline_into(frame, t, values, kWidth, kHeight, timing);
    if (frame.data.size() < kFrameBytes) return std::string("bad frame");
    // Names count from 1, and five digits cover the limit, so they sort in playing order.
    if (auto r = write_png(frame, target / fmt::format("frame_{:05}.png", i + 1)); !r)
      return to_string(r.error());
  }
  return total;
}

tavlin::Result<void> export_still(const Template& t, const FieldValues& values, const fs::path& path) {
  std::string ext = path.extension().string();
  // The cast is needed because tolower is undefined for negative char values.
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".png")
    return tavlin::fail("unsupported picture format: {}", tavlin::utf8::lossy(path.extension().native()));
  return write_still(tavlin_media::template_::render(t, values, kWidth, kHeight), path);
}

tavlin::Result<void> write_still(const tavlin_media::Frame& frame, const fs::path& path) {
  // Checks the size before encoding, so a frame with too little data never reaches the encoder or
  // replaces a file.
  if (frame.width != kWidth || frame.height != kHeight || frame.data.size() < kFrameBytes)
    return tavlin::fail("the title could not be drawn ({}x{})", frame.width, frame.height);
  return write_png(frame, path);
}

}  // namespace tavlin_5::export_
