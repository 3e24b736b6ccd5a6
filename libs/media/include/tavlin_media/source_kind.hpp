#pragma once
// What one input is: which camera, microphone, file, stream address,
// picture, colour, title card, template, web page, slide deck or playlist.
// Stored inside Zezuvu's projects and settings, Vovevi's camera list and
// Call's return source, always through to_json/from_json below.
//
// JSON: kinds without fields are a bare string ("TestPattern"); the others
// an object with one key, the kind's name, holding the fields in order
// ({"Camera": {"device": "...", "audio": null}}). Reading also takes
// {"Screen": null}, fields in any order or as an array, and skips unknown
// keys inside a kind.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin_media/title_card.hpp"

namespace tavlin_media::input {

namespace fs = std::filesystem;

namespace kinds {
struct Camera {
  std::string device;
  std::optional<std::string> audio;  // microphone used as the camera's sound
  friend bool operator==(const Camera&, const Camera&) = default;
};
struct Microphone {
  std::string device;
  friend bool operator==(const Microphone&, const Microphone&) = default;
};
struct File {
  fs::path path;
  bool looping = false;
  friend bool operator==(const File&, const File&) = default;
};
struct Stream {
  std::string url;
  friend bool operator==(const Stream&, const Stream&) = default;
};
struct Image {
  fs::path path;
  friend bool operator==(const Image&, const Image&) = default;
};
struct Color {
  std::array<uint8_t, 4> rgba{0, 0, 0, 255};
  friend bool operator==(const Color&, const Color&) = default;
};
struct TestPattern {
  friend bool operator==(const TestPattern&, const TestPattern&) = default;
};
struct Title {
  title::TitleSpec spec;
  friend bool operator==(const Title&, const Title&) = default;
};
struct DataTitle {
  std::string url;
  title::TitleLayout layout = title::TitleLayout::LowerThird;
  friend bool operator==(const DataTitle&, const DataTitle&) = default;
};
struct Template {
  fs::path path;
  std::map<std::string, std::string> values;  // field name -> text
  friend bool operator==(const Template&, const Template&) = default;
};
struct TemplateLive {
  std::string url;
  friend bool operator==(const TemplateLive&, const TemplateLive&) = default;
};
struct Screen {
  friend bool operator==(const Screen&, const Screen&) = default;
};
struct SystemAudio {
  friend bool operator==(const SystemAudio&, const SystemAudio&) = default;
};
struct Playlist {
  std::vector<fs::path> items;
  uint32_t image_secs = 5;
  bool looping = false;
  friend bool operator==(const Playlist&, const Playlist&) = default;
};
struct Presentation {
  fs::path path;
  friend bool operator==(const Presentation&, const Presentation&) = default;
};
struct Browser {
  std::string url;
  bool transparent = false;
  friend bool operator==(const Browser&, const Browser&) = default;
};
}  // namespace kinds

// Declaration order is the JSON and dispatch order: index() of the variant
// is the kind's number.
using SourceVariant =
    std::variant<kinds::Camera, kinds::Microphone, kinds::File, kinds::Stream, kinds::Image, kinds::Color,
                 kinds::TestPattern, kinds::Title, kinds::DataTitle, kinds::Template, kinds::TemplateLive,
                 kinds::Screen, kinds::SystemAudio, kinds::Playlist, kinds::Presentation, kinds::Browser>;

inline constexpr size_t kKindCount = std::variant_size_v<SourceVariant>;

// The kinds' names, in declaration order.
extern const std::array<std::string_view, kKindCount> kKindNames;

struct SourceKind {
  SourceVariant value;

  SourceKind() : value(kinds::TestPattern{}) {}
  template <class K>
  requires std::is_constructible_v<SourceVariant, K&&> SourceKind(K&& kind) : value(std::forward<K>(kind)) {}

  size_t index() const { return value.index(); }
  std::string_view name() const { return kKindNames[value.index()]; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&value);
  }

  // The display name Zezuvu gives a new input of this kind (device, address,
  // headline, file name or stem, else a translated kind name).
  std::string default_name() const;

  friend bool operator==(const SourceKind&, const SourceKind&) = default;
};

// Fails only for a path that is not valid UTF-8.
tavlin::Result<tavlin::json::Value> to_json(const SourceKind& kind);
tavlin::Result<SourceKind> source_kind_from_json(const tavlin::json::Value& value);

// File name and stem as default_name uses them: the last normal component
// (nothing for "..", "/", "." or ""), converted lossily to UTF-8; the stem
// drops the text from the last dot unless that dot is the first character.
std::optional<std::string> file_name_of(const fs::path& path);
std::optional<std::string> file_stem_of(const fs::path& path);

}  // namespace tavlin_media::input

namespace tavlin_media {
using input::SourceKind;
}  // namespace tavlin_media
