// The stage view (zoom, pan, grid, snapping, safe area) and the side tabs.
#include <algorithm>
#include <cmath>

#include "tavlin_titles/app/app.hpp"

namespace tavlin_5 {

Task App::on(message::SetView& x) {
  // NaN needs its own case, because std::clamp would pass it through and spoil every later
  // product.
  float z = std::isnan(x.zoom) ? 1.0f : std::clamp(x.zoom, 0.25f, 8.0f);
  zoom = z;
  // Close to the fitted view the pan snaps to zero, so a small leftover offset does not remain.
  if (std::abs(z - 1) < 0.01f && std::abs(x.x) < 1 && std::abs(x.y) < 1)
    pan = {0, 0};
  else
    pan = {x.x, x.y};
  return {};
}

Task App::on(message::ZoomBy& x) {
  float z = std::clamp(zoom * x.factor, 0.25f, 8.0f);
  // Rejected before anything is stored, so the old zoom and pan survive.
  if (std::isnan(z)) return {};
  // The pan scales by the zoom that really took effect: from 2 to 2.5 a pan of 40 becomes 50, and
  // at the limit of 8 it stays put.
  float k = z / zoom;
  pan = {pan.first * k, pan.second * k};
  zoom = z;
  return {};
}

Task App::on(message::Fit&) {
  zoom = 1;
  pan = {0, 0};
  return {};
}

Task App::on(message::ToggleGrid&) {
  grid = !grid;
  return {};
}

Task App::on(message::ToggleSnap&) {
  snap = !snap;
  return {};
}

Task App::on(message::ToggleSafeArea&) {
  safe_area = !safe_area;
  return {};
}

Task App::on(message::ShowLibrary& x) {
  library_tab = x.on;
  // Only an empty list triggers a scan; reopening the tab otherwise shows the entries already
  // loaded.
  if (x.on && library_items.empty()) return Task::perform([]() -> Message { return message::ScanLibrary{}; });
  return {};
}

Task App::on(message::SelectTab& x) {
  right_tab = x.tab;
  return {};
}

}  // namespace tavlin_5
