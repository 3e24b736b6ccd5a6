/*
 * Turns source kinds into JSON and back, and works out the names shown for them. Writing visits
 * the variant with one overload per kind. Reading looks the kind's name up in a table, and the
 * position found there selects the code that reads its fields, so the table, the numbered cases
 * and the list of kinds without fields must stay in step. Failures come back as Result errors, on
 * the reading side mostly with the position in the JSON text. The path helpers work on plain text
 * and also serve the slide code.
 */
#include "tavlin_media/source_kind.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_media::input {

using tavlin::Result;
using tavlin::json::Value;
namespace json = tavlin::json;

// The order is a contract: a name's position is the case number in read_fields, is_fieldless and
// fieldless_kind, from 0 for Camera to 15 for Browser. A name put in the middle shifts every later
// case. Writer spells the same names as literals, so a renamed kind must change in both places to
// be read back.
const std::array<std::string_view, kKindCount> kKindNames = {
    "Camera",      "Microphone", "File",         "Stream",   "Image",        "Color",
    "TestPattern", "Title",      "DataTitle",    "Template", "TemplateLive", "Screen",
    "SystemAudio", "Playlist",   "Presentation", "Browser"};

namespace {

// read_layout casts the position to TitleLayout, so this order must be that of the enum. Writer
// takes its text from title::layout_name, which has to give the same names for a saved layout to
// load.
constexpr std::array<std::string_view, 3> kLayoutNames = {"LowerThird", "Centered", "TopBanner"};

// ---- paths ---------------------------------------------------------------

// Components as a path walker sees them: empty pieces and "." after the
// first piece are not components; a leading "/" is the root.
std::vector<std::string_view> components(std::string_view text) {
  // For example "/a//./b/" gives "/", "a", "b", and "./x" gives ".", "x"; ".." is kept as it is.
  // The views point into `text`, which must outlive the result.
  std::vector<std::string_view> out;
  const bool rooted = !text.empty() && text.front() == '/';
  if (rooted) out.push_back("/");
  bool at_start = !rooted;  // a "." counts only as the very first piece
  size_t start = 0;
  // `<=` allows a last round with start at the end, which yields an empty piece that is skipped.
  // After that start is size + 1 and the loop ends. Empty text takes one such round and gives no
  // components.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "." && !at_start) continue;
    at_start = false;
    out.push_back(piece);
  }
  return out;
}

// Replaces invalid bytes with the Unicode replacement character, which suits names and messages.
// GLib returns a new buffer that must be freed with g_free, so it is copied first.
std::string lossy_utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Refuses a path that is not UTF-8 instead of repairing it: JSON text cannot carry such bytes, and
// a repaired path would name a different file when loaded.
Result<std::string> path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    return tavlin::fail("path is not valid UTF-8: {}", lossy_utf8(bytes));
  return bytes;
}

// ---- writing -------------------------------------------------------------

Value kind_object(std::string_view name, Value fields) {
  // Wraps the fields in an object with the kind as its single key, such as {"Stream": {"url":
  // "..."}}, the shape source_kind_from_json takes apart again.
  return Value::object().set(std::string(name), std::move(fields));
}

// std::visit needs an overload for every alternative, so a new kind without one does not compile.
// Overloads that write paths can fail through path_text; the result type is the same for all
// because visit requires it.
struct Writer {
  Result<Value> operator()(const kinds::Camera& k) const {
    // "audio" is written even when there is none, as null; the reader takes null and a missing key
    // alike.
    return kind_object("Camera", Value::object()
                                     .set("device", Value::string(k.device))
                                     .set("audio", k.audio ? Value::string(*k.audio) : Value::null()));
  }
  Result<Value> operator()(const kinds::Microphone& k) const {
    return kind_object("Microphone", Value::object().set("device", Value::string(k.device)));
  }
  Result<Value> operator()(const kinds::File& k) const {
    auto path = path_text(k.path);
    if (!path) return std::unexpected(path.error());
    return kind_object(
        "File", Value::object().set("path", Value::string(*path)).set("looping", Value::boolean(k.looping)));
  }
  Result<Value> operator()(const kinds::Stream& k) const {
    return kind_object("Stream", Value::object().set("url", Value::string(k.url)));
  }
  Result<Value> operator()(const kinds::Image& k) const {
    auto path = path_text(k.path);
    if (!path) return std::unexpected(path.error());
    return kind_object("Image", Value::object().set("path", Value::string(*path)));
  }
  Result<Value> operator()(const kinds::Color& k) const {
    Value rgba = Value::array();
    // Colours are stored as plain numbers, so opaque red is [255, 0, 0, 255].
    for (uint8_t c : k.rgba) rgba.push(Value::integer(c));
    return kind_object("Color", Value::object().set("rgba", std::move(rgba)));
  }
  // Kinds without fields are written as a bare string, not as an object.
  Result<Value> operator()(const kinds::TestPattern&) const { return Value::string("TestPattern"); }
  Result<Value> operator()(const kinds::Title& k) const {
    // The title's own JSON stands directly under the key, with no field name between; case 7 of
    // read_fields relies on that.
    return kind_object("Title", title::to_json(k.spec));
  }
  Result<Value> operator()(const kinds::DataTitle& k) const {
    return kind_object("DataTitle",
                       Value::object()
                           .set("url", Value::string(k.url))
                           .set("layout", Value::string(std::string(title::layout_name(k.layout)))));
  }
  Result<Value> operator()(const kinds::Template& k) const {
    auto path = path_text(k.path);
    if (!path) return std::unexpected(path.error());
    Value values = Value::object();
    for (const auto& [key, text] : k.values) values.set(key, Value::string(text));
    return kind_object("Template",
                       Value::object().set("path", Value::string(*path)).set("values", std::move(values)));
  }
  Result<Value> operator()(const kinds::TemplateLive& k) const {
    return kind_object("TemplateLive", Value::object().set("url", Value::string(k.url)));
  }
  Result<Value> operator()(const kinds::Screen&) const { return Value::string("Screen"); }
  Result<Value> operator()(const kinds::SystemAudio&) const { return Value::string("SystemAudio"); }
  Result<Value> operator()(const kinds::Playlist& k) const {
    Value items = Value::array();
    // One path that cannot be written fails the whole playlist. Leaving the item out would
    // silently save a different list.
    for (const auto& item : k.items) {
      auto path = path_text(item);
      if (!path) return std::unexpected(path.error());
      items.push(Value::string(*path));
    }
    return kind_object("Playlist", Value::object()
                                       .set("items", std::move(items))
                                       .set("image_secs", Value::unsigned_integer(k.image_secs))
                                       .set("looping", Value::boolean(k.looping)));
  }
  Result<Value> operator()(const kinds::Presentation& k) const {
    auto path = path_text(k.path);
    if (!path) return std::unexpected(path.error());
    return kind_object("Presentation", Value::object().set("path", Value::string(*path)));
  }
  Result<Value> operator()(const kinds::Browser& k) const {
    return kind_object(
        "Browser",
        Value::object().set("url", Value::string(k.url)).set("transparent", Value::boolean(k.transparent)));
  }
};

// ---- reading -------------------------------------------------------------

Result<fs::path> read_path(const Value& v) { return fs::path(TAVLIN_TRY(json::get_string(v))); }

Result<std::array<uint8_t, 4>> read_rgba(const Value& v) {
  // Type and length are checked before any index is used, so 3 or 5 numbers are refused rather
  // than padded or cut. An element that get_u8 does not accept ends the read with that element's
  // own error.
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "an array of 4 bytes"));
  if (v.items().size() != 4)
    return std::unexpected(json::error_at(
        v.position(), fmt::format("invalid length {}, expected an array of 4 bytes", v.items().size())));
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    auto c = json::get_u8(v.items()[i]);
    if (!c) return std::unexpected(c.error());
    out[i] = *c;
  }
  return out;
}

Result<title::TitleLayout> read_layout(const Value& v) {
  // The position in kLayoutNames becomes the enum value: "Centered" is 1.
  return static_cast<title::TitleLayout>(TAVLIN_TRY(json::get_variant(v, kLayoutNames)));
}

Result<std::map<std::string, std::string>> read_values(const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  // Should a key occur twice among the members, the later text replaces the earlier one.
  for (const auto& member : v.members()) out[member.key] = TAVLIN_TRY(json::get_string(member.value));
  return out;
}

Result<std::vector<fs::path>> read_items(const Value& v) { return json::get_list(v, read_path); }

// Reads the fields of kind `index` from `v` (the value under the kind's key).
Result<SourceKind> read_fields(size_t index, const Value& v) {
  // `index` must be a valid position in kKindNames, as it is used unchecked. The text built here
  // only names the record in error messages.
  const std::string record_name = fmt::format("struct variant SourceKind::{}", kKindNames[index]);
  // Shared by the cases below, which differ in their field list and in the least number of fields.
  // The two agree except for Camera, where "audio" may be left out.
  auto open = [&](std::span<const std::string_view> fields, size_t min_len) {
    return json::Record::open(v, record_name, fields, min_len);
  };
  switch (index) {
    case 0: {
      static constexpr std::array<std::string_view, 2> f = {"device", "audio"};
      auto rec = TAVLIN_TRY(open(f, 1));
      auto device = TAVLIN_TRY(json::need(rec, "device", json::get_string));
      kinds::Camera k{std::move(device), std::nullopt};
      // A missing key and null both leave k.audio empty. For any other type the error is worded
      // anew, so that it mentions null as a valid choice.
      if (const Value* audio = rec.get("audio"); audio && !audio->is_null()) {
        auto text = json::get_string(*audio);
        if (!text) return std::unexpected(json::invalid_type(*audio, "a string or null"));
        k.audio = std::move(*text);
      }
      return SourceKind(std::move(k));
    }
    case 1: {
      static constexpr std::array<std::string_view, 1> f = {"device"};
      auto rec = TAVLIN_TRY(open(f, 1));
      auto device = TAVLIN_TRY(json::need(rec, "device", json::get_string));
      return SourceKind(kinds::Microphone{std::move(device)});
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> f = {"path", "looping"};
      auto rec = TAVLIN_TRY(open(f, 2));
      auto path = TAVLIN_TRY(json::need(rec, "path", read_path));
      auto looping = TAVLIN_TRY(json::need(rec, "looping", json::get_bool));
      return SourceKind(kinds::File{std::move(path), looping});
    }
    // Stream and TemplateLive have the same single field, so they share the reading and part only
    // at the end.
    case 3:
    case 10: {
      static constexpr std::array<std::string_view, 1> f = {"url"};
      auto rec = TAVLIN_TRY(open(f, 1));
      auto url = TAVLIN_TRY(json::need(rec, "url", json::get_string));
      if (index == 3) return SourceKind(kinds::Stream{std::move(url)});
      return SourceKind(kinds::TemplateLive{std::move(url)});
    }
    // Image and Presentation likewise both hold just a path.
    case 4:
    case 14: {
      static constexpr std::array<std::string_view, 1> f = {"path"};
      auto rec = TAVLIN_TRY(open(f, 1));
      auto path = TAVLIN_TRY(json::need(rec, "path", read_path));
      if (index == 4) return SourceKind(kinds::Image{std::move(path)});
      return SourceKind(kinds::Presentation{std::move(path)});
    }
    case 5: {
      static constexpr std::array<std::string_view, 1> f = {"rgba"};
      auto rec = TAVLIN_TRY(open(f, 1));
      auto rgba = TAVLIN_TRY(json::need(rec, "rgba", read_rgba));
      return SourceKind(kinds::Color{rgba});
    }
    case 7: {
      // Passes the whole value on, since a title has no wrapping record of its own here.
      return SourceKind(kinds::Title{TAVLIN_TRY(title::title_spec_from_json(v))});
    }
    case 8: {
      static constexpr std::array<std::string_view, 2> f = {"url", "layout"};
      auto rec = TAVLIN_TRY(open(f, 2));
      auto url = TAVLIN_TRY(json::need(rec, "url", json::get_string));
      auto layout = TAVLIN_TRY(json::need(rec, "layout", read_layout));
      return SourceKind(kinds::DataTitle{std::move(url), layout});
    }
    case 9: {
      static constexpr std::array<std::string_view, 2> f = {"path", "values"};
      auto rec = TAVLIN_TRY(open(f, 2));
      auto path = TAVLIN_TRY(json::need(rec, "path", read_path));
      auto values = TAVLIN_TRY(json::need(rec, "values", read_values));
      return SourceKind(kinds::Template{std::move(path), std::move(values)});
    }
    case 13: {
      static constexpr std::array<std::string_view, 3> f = {"items", "image_secs", "looping"};
      auto rec = TAVLIN_TRY(open(f, 3));
      auto items = TAVLIN_TRY(json::need(rec, "items", read_items));
      // Read as an unsigned 32-bit number, the counterpart of the unsigned integer that Writer
      // stores.
      auto secs = TAVLIN_TRY(json::need(rec, "image_secs", json::get_u32));
      auto looping = TAVLIN_TRY(json::need(rec, "looping", json::get_bool));
      return SourceKind(kinds::Playlist{std::move(items), secs, looping});
    }
    case 15: {
      static constexpr std::array<std::string_view, 2> f = {"url", "transparent"};
      auto rec = TAVLIN_TRY(open(f, 2));
      auto url = TAVLIN_TRY(json::need(rec, "url", json::get_string));
      auto transparent = TAVLIN_TRY(json::need(rec, "transparent", json::get_bool));
      return SourceKind(kinds::Browser{std::move(url), transparent});
    }
    default:
      break;
  }
  // source_kind_from_json sorts out the kinds without fields before it calls here, so this is
  // reached only if a new kind is in the table but has no case.
  return tavlin::fail("internal: kind {} has no fields", index);
}

// TestPattern, Screen and SystemAudio, by their positions in kKindNames.
bool is_fieldless(size_t index) { return index == 6 || index == 11 || index == 12; }

// Call only after is_fieldless has agreed: the default stands for 6, and any other number would
// also turn into a test pattern.
SourceKind fieldless_kind(size_t index) {
  switch (index) {
    case 11:
      return kinds::Screen{};
    case 12:
      return kinds::SystemAudio{};
    default:
      return kinds::TestPattern{};
  }
}

// The match is exact, including case: "camera" is not found.
std::optional<size_t> kind_index(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return i;
  return std::nullopt;
}

// Lists the known names in the message, so a misspelt kind can be corrected from the error alone.
tavlin::Error unknown_kind(json::Position at, std::string_view name) {
  return json::error_at(
      at, fmt::format("unknown variant `{}`, expected {}", name, json::expected_names(kKindNames)));
}

}  // namespace

// Unlike std::filesystem's filename(), a trailing slash does not hide the name: "/a/b/" gives "b",
// and so does "/a/b/.". An empty path, "/" and paths ending in ".." have no name. The result may
// differ from the bytes on disk, because invalid UTF-8 is replaced.
std::optional<std::string> file_name_of(const fs::path& path) {
  const auto parts = components(path.native());
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return lossy_utf8(last);
}

// Cuts at the last dot only: "talk.v2.pptx" gives "talk.v2". A name without a dot, or with its
// only dot in front such as ".notes", is kept whole.
std::optional<std::string> file_stem_of(const fs::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

// Uses the user's own text where the kind has some and a translated label otherwise. The label
// also stands in for a path without a usable name, but an empty device, URL or headline is
// returned as it is. Each lambda has to return std::string, since visit needs one common type, and
// a new kind must be added here to compile.
std::string SourceKind::default_name() const {
  using tavlin_i18n::t;
  return std::visit(
      tavlin::overloaded{
          [](const kinds::Camera& k) { return k.device; },
          [](const kinds::Microphone& k) { return k.device; },
          [](const kinds::Stream& k) { return k.url; },
          [](const kinds::Browser& k) { return k.url; },
          [](const kinds::Title& k) { return k.spec.headline; },
          [](const kinds::File& k) { return file_name_of(k.path).value_or(t("studio.input.file")); },
          [](const kinds::Image& k) { return file_name_of(k.path).value_or(t("studio.input.file")); },
          [](const kinds::Template& k) { return file_stem_of(k.path).value_or(t("studio.input.title")); },
          [](const kinds::Presentation& k) {
            return file_stem_of(k.path).value_or(t("studio.input.presentation"));
          },
          [](const kinds::Color&) { return t("studio.input.color"); },
          [](const kinds::TestPattern&) { return t("studio.input.test_pattern"); },
          [](const kinds::DataTitle&) { return t("studio.input.data_title"); },
          [](const kinds::TemplateLive&) { return t("studio.input.template_live"); },
          [](const kinds::Screen&) { return t("studio.input.screen"); },
          [](const kinds::SystemAudio&) { return t("studio.input.system_audio"); },
          [](const kinds::Playlist&) { return t("studio.input.playlist"); },
      },
      value);
}

// Fails only for kinds holding a path that is not valid UTF-8.
Result<Value> to_json(const SourceKind& kind) { return std::visit(Writer{}, kind.value); }

// Accepts two shapes: a bare string for a kind without fields, and an object whose single key
// names the kind. It reads back both forms that Writer produces.
Result<SourceKind> source_kind_from_json(const Value& v) {
  if (v.is_string()) {
    auto index = kind_index(v.text());
    if (!index) return std::unexpected(unknown_kind(v.position(), v.text()));
    // A known kind that needs fields, written as a bare string such as "Camera", gets its own
    // message instead of "unknown variant". Index 7, Title, is called newtype because its value is
    // the title itself and not a record of named fields.
    if (!is_fieldless(*index))
      return std::unexpected(json::error_at(
          v.position(), fmt::format("invalid type: unit variant, expected {} variant `{}` with its fields",
                                    *index == 7 ? "newtype" : "struct", v.text())));
    return fieldless_kind(*index);
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "enum SourceKind"));
  const auto& members = v.members();
  // An empty object names no kind and two keys would be ambiguous. The check also makes the
  // front() below valid.
  if (members.size() != 1)
    return std::unexpected(json::error_at(
        v.position(),
        fmt::format("invalid length {}, expected a map with a single key naming the kind", members.size())));
  const auto& member = members.front();
  auto index = kind_index(member.key);
  // Points at the key, where the wrong name stands, not at the value after it.
  if (!index) return std::unexpected(unknown_kind(member.key_position, member.key));
  if (is_fieldless(*index)) {
    // {"Screen": null} means the same as "Screen", while {"Screen": {}} is refused.
    if (!member.value.is_null())
      return std::unexpected(json::invalid_type(member.value, "unit variant (null)"));
    return fieldless_kind(*index);
  }
  return read_fields(*index, member.value);
}

}  // namespace tavlin_media::input
