#pragma once
// The document and values an animated template input's render thread draws
// with. The interface replaces them (InputRuntime::set_template_values); the
// render thread copies them at the start of each pass. `generation` counts
// replacements so the thread can tell that a picture it drew from an older
// copy must be drawn again.
#include <cstdint>
#include <mutex>

#include "tavlin_media/input.hpp"
#include "tavlin_media/template.hpp"

namespace tavlin_media::input {

struct TemplateSlot {
  struct Copy {
    Template document;
    FieldValues values;
    uint64_t generation = 0;
  };

  TemplateSlot(Template document, FieldValues values)
      : document_(std::move(document)), values_(std::move(values)) {}

  Copy copy() const {
    std::lock_guard lock(mutex_);
    return {document_, values_, generation_};
  }
  uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  void replace(Template document, FieldValues values) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    values_ = std::move(values);
    ++generation_;
  }

 private:
  mutable std::mutex mutex_;  // guards the three fields below
  Template document_;
  FieldValues values_;
  uint64_t generation_ = 0;
};

}  // namespace tavlin_media::input
