#pragma once
// What Vovevi's widgets share: the message sender, a button made in one
// call, and what one sync reads of the engine.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include "tavlin_replay/app/app.hpp"
#include "tavlin_replay/app/view_model.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_3::ui {

using Sender = tavlin_ui::Sender<Message>;
using tavlin_ui::ButtonStyle;
using tavlin_ui::Inset;
using tavlin_ui::Rgba;
namespace colour = app::colour;
namespace msg = app::msg;
using replay::ReplayEngine;

// What one sync of the window reads of the engine, each part copied under
// its own short lock.
struct Snapshot {
  replay::PlayState play;                 // the selected channel
  std::array<replay::PlayState, 2> both;  // channels A and B
  std::vector<replay::CameraInfo> cameras;
  std::vector<replay::OutputInfo> outputs;
  std::pair<uint64_t, uint64_t> range;  // oldest, newest stored tick
  settings::ReplaySettings settings;
  std::optional<size_t> listening;
  bool sync_b = false;

  static Snapshot of(const App& app);
};

// A button with its text at `px` (0: the default size), padding and look;
// pressing runs `press`.
QPushButton* button(int px, Inset inset, ButtonStyle style, std::function<void()> press);
// A label at `px` in `colour`.
QLabel* label(int px, Rgba colour = tavlin_ui::theme().palette.text);
// A row in reading order, children centred vertically, no margins.
tavlin_ui::DirRow* row_of(std::vector<QWidget*> children, int spacing);
// A framed panel (the theme's panel look) with a vertical box inside.
QFrame* panel_frame(const char* name, int padding, int spacing);

}  // namespace tavlin_3::ui
