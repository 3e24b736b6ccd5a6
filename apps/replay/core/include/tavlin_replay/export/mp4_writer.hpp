#pragma once
// MP4 export of moments and reels (H.264 Main, AAC 48 kHz stereo, moov
// before mdat), rendered exactly as playout renders them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "tavlin/error.hpp"
#include "tavlin_media/encoder.hpp"
#include "tavlin_media/frame.hpp"

typedef struct _GstElement GstElement;

namespace tavlin_3::export_ {

class Mp4Writer {
 public:
  // The first installed H.264 encoder (x264enc, openh264enc) and AAC encoder
  // (fdkaacenc, avenc_aac, voaacenc, faac) as `has` reports them.
  static tavlin::Result<std::unique_ptr<Mp4Writer>> create(
      const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t fps, uint32_t kbps,
      const tavlin_media::output::FactoryLookup& has = tavlin_media::output::installed_factories());
  ~Mp4Writer();
  // Sound first, then the picture; both sources block while full.
  tavlin::Result<void> push(const tavlin_media::Frame& picture, std::span<const float> samples);
  // End of stream on both sources, then up to 60 s for the file to finish.
  tavlin::Result<void> finish();
  GstElement* pipeline() const;

  struct Impl;

 private:
  explicit Mp4Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pipeline text, with the file sink named "out" (its location is set
// through the element, never spliced into the text).
std::string mp4_pipeline_text(uint32_t width, uint32_t height, uint32_t fps, const std::string& video_encoder,
                              const std::string& aac_encoder);

}  // namespace tavlin_3::export_
