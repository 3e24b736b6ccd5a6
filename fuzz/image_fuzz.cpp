// Every still-picture decoder over arbitrary bytes: the first byte picks the
// format, the rest is the file. A small pixel cap keeps each run quick while
// still reaching the pixel decoders.
#include <cstddef>
#include <cstdint>

#include "tavlin_media/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavlin_media::image::Format;
  if (size == 0) return 0;
  const Format formats[] = {Format::Png, Format::Jpeg, Format::Webp, Format::Gif, Format::Bmp, Format::Tga};
  const Format f = formats[data[0] % 6];
  auto frame = tavlin_media::image::decode({data + 1, size - 1}, f, 1u << 20);
  if (frame && frame->data.size() != size_t(frame->width) * frame->height * 4) __builtin_trap();
  (void)tavlin_media::image::decode_any({data + 1, size - 1}, 1u << 20);
  return 0;
}
