#pragma once
// The records that the polling title inputs read, and the template helper
// that decides whether a template input needs a render thread.
//
//   poll_title::Data     Viredo's on-air comment (by default
//                        http://127.0.0.1:8088/api/current), drawn as a card
//   poll_template::Live  Titles' live title (by default
//                        http://127.0.0.1:8089/api/title/current)
//
// Both are read from one whole JSON text: only white space may follow the
// record ("trailing characters at line L column C"); every error ends with
// its position.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavlin/error.hpp"
#include "tavlin_media/template.hpp"

namespace tavlin_media::input {

namespace poll_title {
// Every key is optional; unknown keys are skipped; `null` for `accent` or
// `image_path` counts as absent. Also read from an array of the values in
// this order.
struct Data {
  std::string headline;
  std::string subline;
  bool visible = true;
  std::optional<std::array<uint8_t, 3>> accent;
  std::optional<std::string> image_path;
  friend bool operator==(const Data&, const Data&) = default;
};
tavlin::Result<Data> parse(std::string_view text);
}  // namespace poll_title

namespace poll_template {
// `template` and `visible` are required; `values` defaults to empty. The
// template is read without the format-marker test. Titles' `shown_at_ms`
// and `hidden_at_ms` are not read: the input measures its own moments.
struct Live {
  Template template_;
  FieldValues values;
  bool visible = false;
};
tavlin::Result<Live> parse(std::string_view text);
}  // namespace poll_template

// Seconds after showing at which every in animation of a visible layer has
// ended: max over visible layers of max(delay, 0) plus, unless the kind is
// None, max(duration, 0). 0 without visible layers; NaN values are ignored.
float in_duration(const Template& t);

// Whether a template input keeps drawing after its first picture: a visible
// Ticker or Clock layer, or an in animation that lasts.
bool is_animated(const Template& t);

}  // namespace tavlin_media::input
