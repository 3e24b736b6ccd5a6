// The JSON form of a title card: an object with the keys in field order
// (`avatar` null when absent), or the seven values as an array.
#include <algorithm>
#include <array>
#include <vector>

#include "tavlin_media/title_card.hpp"

namespace tavlin_media::title {
namespace {

namespace json = tavlin::json;
using tavlin::Result;

// In the order of the TitleLayout values: layout_name() indexes by the enum, and parsing casts the
// found index back to it.
constexpr std::array<std::string_view, 3> kLayouts = {"LowerThird", "Centered", "TopBanner"};
// The position in this list is the field's number in title_spec_from_json(), so a reordering must
// also change the switch and the required-field loop there.
constexpr std::array<std::string_view, 7> kFields = {"headline", "subline",    "layout", "text_rgb",
                                                     "bar_rgba", "accent_rgb", "avatar"};

template <size_t N>
json::Value bytes_to_json(const std::array<uint8_t, N>& a) {
  json::Value out = json::Value::array();
  for (uint8_t b : a) out.push(json::Value::integer(b));
  return out;
}

// Accepts an array of exactly N values and stops at the first element that is not a byte. A wrong
// length is reported at the array's own position, before any element is looked at.
template <size_t N>
Result<std::array<uint8_t, N>> bytes_from_json(const json::Value& v) {
  const std::string expected = fmt::format("an array of length {}", N);
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, expected));
  if (v.items().size() != N)
    return std::unexpected(json::error_at(
        v.position(), fmt::format("invalid length {}, expected {}", v.items().size(), expected)));
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    auto b = json::get_u8(v.items()[i]);
    if (!b) return std::unexpected(b.error());
    out[i] = *b;
  }
  return out;
}

}  // namespace

// There is no range check, so the value must be one of the declared layouts.
std::string_view layout_name(TitleLayout layout) { return kLayouts[size_t(layout)]; }

json::Value to_json(const TitleSpec& spec) {
  json::Value out = json::Value::object();
  out.set("headline", json::Value::string(spec.headline));
  out.set("subline", json::Value::string(spec.subline));
  out.set("layout", json::Value::string(std::string(layout_name(spec.layout))));
  out.set("text_rgb", bytes_to_json(spec.text_rgb));
  out.set("bar_rgba", bytes_to_json(spec.bar_rgba));
  out.set("accent_rgb", bytes_to_json(spec.accent_rgb));
  // The key is written even without a picture; the null reads back as no avatar.
  out.set("avatar", spec.avatar ? json::Value::string(*spec.avatar) : json::Value::null());
  return out;
}

Result<TitleSpec> title_spec_from_json(const json::Value& value) {
  auto rec = TAVLIN_TRY(json::Record::open(value, "struct TitleSpec", kFields, 7));
  TitleSpec spec;
  // A missing or null avatar leaves this untouched below, so it has to start empty.
  spec.avatar.reset();
  // Values are checked in the order they appear in the document, so the
  // first bad value is the one reported; missing fields come after, in
  // declaration order.
  std::vector<size_t> present;
  // Absent fields are left out here and only reported once every present value has proved good.
  for (size_t i = 0; i < kFields.size(); ++i)
    if (rec.get(i)) present.push_back(i);
  // Orders by line, then column. For {"avatar": 5, "headline": 7} the avatar is reported, although
  // headline comes first in kFields.
  std::stable_sort(present.begin(), present.end(), [&](size_t a, size_t b) {
    const json::Position pa = rec.get(a)->position(), pb = rec.get(b)->position();
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  for (size_t i : present) {
    const json::Value& v = *rec.get(i);
    switch (i) {
      case 0:
        spec.headline = TAVLIN_TRY(json::get_string(v));
        break;
      case 1:
        spec.subline = TAVLIN_TRY(json::get_string(v));
        break;
      case 2:
        // The result is an index into kLayouts, which equals the enum value.
        spec.layout = TitleLayout(TAVLIN_TRY(json::get_variant(v, kLayouts)));
        break;
      case 3:
        spec.text_rgb = TAVLIN_TRY(bytes_from_json<3>(v));
        break;
      case 4:
        spec.bar_rgba = TAVLIN_TRY(bytes_from_json<4>(v));
        break;
      case 5:
        spec.accent_rgb = TAVLIN_TRY(bytes_from_json<3>(v));
        break;
      case 6:
        if (v.is_string())
          spec.avatar = v.text();
        else if (!v.is_null())
          return std::unexpected(json::invalid_type(v, "path string"));
        break;
    }
  }
  // Stops before index 6, since the avatar may be missing.
  for (size_t i = 0; i < 6; ++i)
    if (!rec.get(i)) return std::unexpected(rec.need(kFields[i]).error());
  return spec;
}

}  // namespace tavlin_media::title
