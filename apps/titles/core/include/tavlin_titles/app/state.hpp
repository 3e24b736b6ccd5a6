#pragma once
// The small value types Titles' state and its messages are made of: which
// tab is open, alignment targets, clock controls, keys, undo runs, the data
// source and the library's entries. Qt-free.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include <tavlin_media/frame.hpp>
#include <tavlin_media/template.hpp>

#include "tavlin_titles/datasource/datasource.hpp"

namespace tavlin_5 {

namespace fs = std::filesystem;
using tavlin_media::FieldValues;
using tavlin_media::Layer;
using tavlin_media::Template;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class RightTab : uint8_t { LayerTab = 0, PlayOutTab = 1, DataTab = 2 };
enum class AlignTo : uint8_t { Left = 0, HCenter, Right, Top, VCenter, Bottom };

namespace clock_action {
struct Start {
  friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};
struct SetDuration {
  int64_t ms = 0;
  friend bool operator==(const SetDuration&, const SetDuration&) = default;
};
}  // namespace clock_action
using ClockAction =
    std::variant<clock_action::Start, clock_action::Stop, clock_action::Reset, clock_action::SetDuration>;

// A key as the window reports it: a W3C key name ("Enter", "ArrowLeft") or
// the character of the key without modifiers ("s", "=").
struct KeyEvent {
  std::string named;
  std::string character;
  bool ctrl = false, alt = false, shift = false, logo = false;
  bool pressed = true;  // releases and modifier changes are ignored
};

// The run of edits the next undo snapshot would merge into: a run of one
// kind of property edit on one layer, or of geometry changes on one layer.
namespace edit_run {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Edit {
  size_t layer = 0;
  size_t kind = 0;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct Geometry {
  size_t layer = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
}  // namespace edit_run
using EditRun = std::variant<edit_run::None, edit_run::Edit, edit_run::Geometry>;

struct DataSource {
  datasource::SourceKind kind = datasource::SourceKind::File;
  std::string text;  // the path or the address
  friend bool operator==(const DataSource&, const DataSource&) = default;
};

struct LibraryItem {
  fs::path path;
  std::string name;
  std::shared_ptr<const tavlin_media::Frame> picture;  // 240 x 135, null for a file that cannot be opened
};

}  // namespace tavlin_5
