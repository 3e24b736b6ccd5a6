// Picture paths named by polled records: files on this computer chosen by
// another program, read only when they are plain files of a sane size.
#include <sys/stat.h>

#include "tavlin/utf8.hpp"
#include "thread_util.hpp"

namespace tavlin_media::input {

bool is_readable_picture(const std::filesystem::path& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= kPolledPictureMaxBytes;
}

Template with_safe_pictures(Template document, const FieldValues& values) {
  for (Layer& layer : document.layers) {
    auto* picture = layer.kind.get_if<kind::Image>();
    if (!picture) continue;
    // The renderer takes the field's value when the values hold the field
    // and it is not blank, else the layer's own path.
    std::filesystem::path chosen = picture->path;
    if (!picture->field.empty())
      if (auto it = values.find(picture->field); it != values.end())
        if (auto value = tavlin::utf8::trim(it->second); !value.empty()) chosen = std::string(value);
    if (!is_readable_picture(chosen)) {
      picture->path.clear();
      picture->field.clear();
    }
  }
  return document;
}

}  // namespace tavlin_media::input
