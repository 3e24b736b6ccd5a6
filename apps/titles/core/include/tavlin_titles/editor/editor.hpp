#pragma once
// The stage canvas's geometry: where the 1920 x 1080 stage sits in a widget,
// what a pointer press grabs, and how a drag moves, resizes and snaps a
// layer box. Pure; the Qt widget (apps/titles/ui) feeds it pointer input.
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <tavlin_media/template.hpp>

namespace tavlin_5::editor {

using tavlin_media::Box2;

enum class Handle : uint8_t { Move, Top, Bottom, Right, Left, TopRight, TopLeft, BottomRight, BottomLeft };

struct Vertical {
  float x = 0;
  friend bool operator==(const Vertical&, const Vertical&) = default;
};
struct Horizontal {
  float y = 0;
  friend bool operator==(const Horizontal&, const Horizontal&) = default;
};
using Guide = std::variant<Vertical, Horizontal>;

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The stage on screen: origin and size in widget pixels.
struct StageRect {
  float x = 0, y = 0, w = 0, h = 0;
  float scale() const { return w / 1920.0f; }
  // Multiplied before dividing, so whole screen pixels at a scale such as
  // 0.5 map to exact stage pixels (snapping ties depend on exact values).
  Point to_canvas(Point p) const { return {(p.x - x) * 1920.0f / w, (p.y - y) * 1080.0f / h}; }
  Point to_screen(Point c) const { return {x + c.x * scale(), y + c.y * scale()}; }
};
StageRect stage_rect(float width, float height, float zoom, std::pair<float, float> pan);

struct Modifiers {
  bool shift = false, ctrl = false, alt = false;
};

struct Drag {
  size_t index = 0;
  Point start;  // canvas px
  Box2 box;     // the layer's box at the press
  Handle handle = Handle::Move;
};

struct Editor {
  std::optional<size_t> selected;
  std::vector<std::optional<Box2>> boxes;  // per layer; none when hidden
  std::pair<float, float> pan{0, 0};
  float zoom = 1;
  bool grid = false;
  bool snap = true;
  bool safe_area = false;

  // What a press at `p` (widget px) grabs.
  std::optional<std::pair<size_t, Handle>> hit(const StageRect& stage, Point p) const;
  // The box a drag gives after moving (dx, dy) canvas px from its press,
  // with the guides it snapped to; threshold in canvas px.
  std::pair<Box2, std::vector<Guide>> dragged(const Drag& drag, Modifiers mods, float dx, float dy,
                                              float threshold) const;
};

// Ctrl+wheel: the zoom and pan that keep the stage point under `p` in place.
struct View {
  float pan_x = 0, pan_y = 0, zoom = 1;
};
View wheel_zoom(float width, float height, float zoom, std::pair<float, float> pan, Point p, float dy);

// The eight handle points of a box on screen, in drawing and hit order.
std::vector<std::pair<Handle, Point>> handle_points(const StageRect& stage, const Box2& box);

}  // namespace tavlin_5::editor
