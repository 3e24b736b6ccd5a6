/*
 * Works out the geometry of the title canvas: where the 1920 x 1080 stage lies in the view, what
 * the pointer is on, where a dragged box ends up and how the wheel zooms. stage_rect() gives the
 * mapping that hit() and handle_points() use between view and canvas coordinates, while dragged()
 * takes and returns canvas px. Nothing here changes the Editor; results go back to the caller to
 * store.
 */
#include "tavlin_titles/editor/editor.hpp"

#include <algorithm>
#include <cmath>

namespace tavlin_5::editor {

namespace {

// Applies to each axis on its own, and in screen px, so handles stay equally easy to grab at every
// zoom.
constexpr float kHandleTolerance = 9.0f;  // screen px
constexpr float kMinEdge = 8.0f;          // canvas px between opposite edges while dragging

// A corner handle answers true for one horizontal and one vertical side, so dragged() treats it as
// two edge drags.
bool moves_left(Handle h) { return h == Handle::Left || h == Handle::TopLeft || h == Handle::BottomLeft; }
bool moves_right(Handle h) { return h == Handle::Right || h == Handle::TopRight || h == Handle::BottomRight; }
bool moves_top(Handle h) { return h == Handle::Top || h == Handle::TopLeft || h == Handle::TopRight; }
bool moves_bottom(Handle h) {
  return h == Handle::Bottom || h == Handle::BottomLeft || h == Handle::BottomRight;
}
bool corner(Handle h) {
  return h == Handle::TopRight || h == Handle::TopLeft || h == Handle::BottomRight || h == Handle::BottomLeft;
}

// The smallest target - anchor within the threshold; on a tie the earlier
// anchor, then the earlier target, wins. Returns (d, anchor index, target).
std::optional<std::tuple<float, size_t, float>> best_snap(const std::vector<float>& anchors,
                                                          const std::vector<float>& targets,
                                                          float threshold) {
  std::optional<std::tuple<float, size_t, float>> best;
  for (size_t a = 0; a < anchors.size(); ++a)
    for (float t : targets) {
      float d = t - anchors[a];
      if (std::abs(d) > threshold) continue;
      // Strictly smaller, so ties keep the first found. With anchors {100, 150}, targets {104,
      // 147} and threshold 6, the differences 4 and -3 qualify and (-3, 1, 147) wins.
      if (!best || std::abs(d) < std::abs(std::get<0>(*best))) best = std::tuple{d, a, t};
    }
  return best;
}

}  // namespace

// At zoom 1 the whole stage fits and is centred; pan shifts it from there. A 960 x 600 view gives
// fit 0.5, a 960 x 540 stage, x 0 and y 30.
StageRect stage_rect(float width, float height, float zoom, std::pair<float, float> pan) {
  float fit = std::min(width / 1920.0f, height / 1080.0f);
  float s = fit * zoom;
  StageRect r;
  r.w = 1920.0f * s;
  r.h = 1080.0f * s;
  r.x = (width - r.w) / 2 + pan.first;
  r.y = (height - r.h) / 2 + pan.second;
  return r;
}

std::vector<std::pair<Handle, Point>> handle_points(const StageRect& stage, const Box2& b) {
  float s = stage.scale();
  float L = stage.x + b.x * s, T = stage.y + b.y * s;
  float R = L + b.w * s, B = T + b.h * s;
  float CX = (L + R) / 2, CY = (T + B) / 2;
  return {{Handle::TopLeft, {L, T}},    {Handle::Top, {CX, T}},        {Handle::TopRight, {R, T}},
          {Handle::Right, {R, CY}},     {Handle::BottomRight, {R, B}}, {Handle::Bottom, {CX, B}},
          {Handle::BottomLeft, {L, B}}, {Handle::Left, {L, CY}}};
}

std::optional<std::pair<size_t, Handle>> Editor::hit(const StageRect& stage, Point p) const {
  // The selected box's handles come first, so they can be grabbed even where another box covers
  // them. The bounds check covers a selection beyond the current boxes.
  if (selected && *selected < boxes.size() && boxes[*selected]) {
    for (auto& [h, pt] : handle_points(stage, *boxes[*selected]))
      if (std::abs(p.x - pt.x) <= kHandleTolerance && std::abs(p.y - pt.y) <= kHandleTolerance)
        return std::pair{*selected, h};
  }
  Point c = stage.to_canvas(p);
  // Runs from last to first, so the later box wins where boxes overlap. An empty list skips the
  // loop.
  for (size_t i = boxes.size(); i-- > 0;) {
    if (!boxes[i]) continue;
    const Box2& b = *boxes[i];
    if (b.x <= c.x && c.x <= b.x + b.w && b.y <= c.y && c.y <= b.y + b.h) return std::pair{i, Handle::Move};
  }
  return std::nullopt;
}

// dx and dy count from drag.box, not from the last result, so rounding and snapping do not add up
// during a drag. The order matters: move, snap, keep the ratio, round.
std::pair<Box2, std::vector<Guide>> Editor::dragged(const Drag& drag, Modifiers mods, float dx, float dy,
                                                    float threshold) const {
  const Box2& b0 = drag.box;
  float left = b0.x, right = b0.x + b0.w, top = b0.y, bottom = b0.y + b0.h;
  Handle h = drag.handle;
  if (h == Handle::Move) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  } else {
    // The opposite edge stops the dragged one, so a box cannot flip: left 100, right 300 and dx
    // 250 give left 292, not 350.
    if (moves_left(h)) left = std::min(left + dx, right - kMinEdge);
    if (moves_right(h)) right = std::max(right + dx, left + kMinEdge);
    if (moves_top(h)) top = std::min(top + dy, bottom - kMinEdge);
    if (moves_bottom(h)) bottom = std::max(bottom + dy, top + kMinEdge);
  }
  std::vector<Guide> guides;
  if (!mods.alt && snap) {
    std::vector<float> tx{0, 960, 1920}, ty{0, 540, 1080};
    for (size_t i = 0; i < boxes.size(); ++i) {
      // The box's own entry is left out, or it would snap to itself.
      if (i == drag.index || !boxes[i]) continue;
      const Box2& o = *boxes[i];
      tx.insert(tx.end(), {o.x, o.x + o.w / 2, o.x + o.w});
      ty.insert(ty.end(), {o.y, o.y + o.h / 2, o.y + o.h});
    }
    if (grid) {
      for (int g = 60; g <= 1860; g += 60) tx.push_back(float(g));
      for (int g = 60; g <= 1020; g += 60) ty.push_back(float(g));
    }
    // Only moving edges are anchors. For a side handle one list stays empty, and best_snap() then
    // finds nothing on that axis.
    std::vector<float> ax, ay;
    if (h == Handle::Move) {
      ax = {left, (left + right) / 2, right};
      ay = {top, (top + bottom) / 2, bottom};
    } else {
      if (moves_left(h)) ax = {left};
      if (moves_right(h)) ax = {right};
      if (moves_top(h)) ay = {top};
      if (moves_bottom(h)) ay = {bottom};
    }
    if (auto s = best_snap(ax, tx, threshold)) {
      auto [d, a, t] = *s;
      if (h == Handle::Move)
        left += d, right += d;
      else if (moves_left(h))
        left += d;
      else
        right += d;
      guides.push_back(Vertical{t});
    }
    if (auto s = best_snap(ay, ty, threshold)) {
      auto [d, a, t] = *s;
      if (h == Handle::Move)
        top += d, bottom += d;
      else if (moves_top(h))
        top += d;
      else
        bottom += d;
      guides.push_back(Horizontal{t});
    }
  }
  if (mods.shift && corner(h) && b0.w > 0) {
    // Height follows width: a 400 x 200 box widened to 500 becomes 250 high.
    float nh = b0.h * (right - left) / b0.w;
    if (moves_top(h))
      top = bottom - nh;
    else
      bottom = top + nh;
    // The ratio has just replaced the vertical snap, so its guide would mark a line the box no
    // longer meets.
    std::erase_if(guides, [](const Guide& g) { return std::holds_alternative<Horizontal>(g); });
  }
  Box2 out{std::round(left), std::round(top), std::max(std::round(right - left), 1.0f),
           std::max(std::round(bottom - top), 1.0f)};
  return {out, guides};
}

// Zooms around the pointer: the canvas point under p is taken at the old zoom, then pan is solved
// so it lands on p again. In a 1920 x 1080 view with no pan, zooming in at (0, 0) gives pan x 144,
// cancelling the centred offset of -144.
View wheel_zoom(float width, float height, float zoom, std::pair<float, float> pan, Point p, float dy) {
  float factor = dy > 0 ? 1.15f : 1.0f / 1.15f;
  float z = std::clamp(zoom * factor, 0.25f, 8.0f);
  StageRect before = stage_rect(width, height, zoom, pan);
  Point c = before.to_canvas(p);
  float fit = std::min(width / 1920.0f, height / 1080.0f);
  float s = fit * z;
  float sw = 1920.0f * s, sh = 1080.0f * s;
  return {p.x - c.x * s - (width - sw) / 2, p.y - c.y * s - (height - sh) / 2, z};
}

}  // namespace tavlin_5::editor
