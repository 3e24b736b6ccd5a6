// Inputs drawn once, without a thread: a picture file, a solid colour, a
// title card. Also the fitting of a picture file into the output size that
// slide decks and playlists use.
#include <algorithm>

#include "kind_builds.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/image.hpp"

namespace tavlin_media::input {

tavlin::Result<Frame> InputRuntime::load_picture(const fs::path& path) const {
  auto picture = image::decode_file(path);
  if (!picture) return std::unexpected(std::move(picture.error()).context(path.string()));
  Frame canvas = Frame::make(width_, height_);
  if (picture->empty() || canvas.empty()) return canvas;

  const float w = static_cast<float>(width_);
  const float h = static_cast<float>(height_);
  const float iw = static_cast<float>(picture->width);
  const float ih = static_cast<float>(picture->height);
  const float s = std::min(w / iw, h / ih);
  // At least 2 and even, so the centred picture sits on whole pixels.
  auto fitted = [](float length) {
    const uint32_t v = std::max<uint32_t>(tavlin::saturate_cast<uint32_t>(length), 2);
    return static_cast<float>(v & ~uint32_t(1));
  };
  const float dw = fitted(iw * s);
  const float dh = fitted(ih * s);
  canvas.draw(*picture, RectF{(w - dw) / 2.0f / w, (h - dh) / 2.0f / h, dw / w, dh / h}, 1.0f);
  return canvas;
}

namespace builds {

Result<void> image(const InputPtr& runtime, const SourceKind& kind) {
  auto picture = runtime->load_picture(kind.get_if<kinds::Image>()->path);
  if (!picture) return std::unexpected(std::move(picture.error()));
  runtime->set_frame(share(std::move(*picture)));
  return {};
}

Result<void> color(const InputPtr& runtime, const SourceKind& kind) {
  runtime->set_frame(
      share(Frame::solid(runtime->width(), runtime->height(), kind.get_if<kinds::Color>()->rgba)));
  return {};
}

Result<void> title(const InputPtr& runtime, const SourceKind& kind) {
  runtime->set_title(kind.get_if<kinds::Title>()->spec);
  return {};
}

}  // namespace builds
}  // namespace tavlin_media::input
