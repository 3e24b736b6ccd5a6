#pragma once
// Zezuvu's widgets: the main window (top bar, banner, monitors and
// transition strip, input tiles and side panel, bottom bar, language menu)
// and the output windows. They read the state after every message (sync)
// and send messages; they never change the state.
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/view.hpp"

class QLabel;
class QPushButton;
class QFrame;
class QScrollArea;

namespace tavlin_ui {
class DirRow;
class FlowLayout;
}  // namespace tavlin_ui

namespace tavlin_1::ui {

using Sender = tavlin_ui::Sender<Message>;

class DialogLayer;

namespace view {
class Monitor;
class TransitionPanel;
class BottomBar;
class InputTile;
class SidePanelView;
class TilesView;
}  // namespace view

class MainView : public QWidget {
 public:
  MainView(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  tavlin_ui::MainFrame* frame() const { return frame_; }
  DialogLayer* dialog_layer() const { return dialogs_; }
  // The quit confirmation is the dialog layer's.
  QWidget* quit_panel() const;
  QPushButton* record_button() const;
  QPushButton* quit_confirm() const;
  QPushButton* quit_cancel() const;
  QLabel* notice() const;

  QLabel* status() const { return status_; }
  QPushButton* alerts_button() const { return alerts_; }
  QPushButton* program_button() const { return program_; }
  QPushButton* remote_button() const { return remote_; }
  QPushButton* multiview_button() const { return multiview_; }
  QFrame* banner() const { return banner_; }
  QLabel* banner_text() const { return banner_text_; }
  tavlin_ui::DirRow* trailing() const { return trailing_; }
  tavlin_ui::DirRow* monitors_row() const { return monitors_row_; }
  tavlin_ui::DirRow* inputs_row() const { return inputs_row_; }
  view::Monitor* preview_monitor() const { return preview_; }
  view::Monitor* program_monitor() const { return program_monitor_; }
  view::TransitionPanel* transition() const { return transition_; }
  view::BottomBar* bottom_bar() const { return bottom_; }
  view::SidePanelView* side_panel() const { return side_; }
  QPushButton* add_tile() const { return add_tile_; }
  // The tiles in their order on screen.
  std::vector<view::InputTile*> tiles() const;
  // Where the dialog layer goes: a widget covering the window's body.
  QWidget* body() const { return body_; }

 private:
  void sync_tiles(const Zezuvu& app, bool relabel);

  Sender send_;
  tavlin_ui::MainFrame* frame_ = nullptr;
  QWidget* body_ = nullptr;
  tavlin_ui::DirRow* trailing_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* alerts_ = nullptr;
  QPushButton* program_ = nullptr;
  QPushButton* remote_ = nullptr;
  // The remote address shown and when it was last asked for (asking opens
  // a socket, so it is done at most once a second).
  std::optional<std::string> remote_url_;
  std::optional<Steady::time_point> remote_checked_;
  QPushButton* multiview_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* settings_ = nullptr;
  QFrame* banner_ = nullptr;
  QLabel* banner_text_ = nullptr;
  tavlin_ui::DirRow* monitors_row_ = nullptr;
  tavlin_ui::DirRow* inputs_row_ = nullptr;
  view::Monitor* preview_ = nullptr;
  view::Monitor* program_monitor_ = nullptr;
  view::TransitionPanel* transition_ = nullptr;
  view::BottomBar* bottom_ = nullptr;
  view::SidePanelView* side_ = nullptr;
  QWidget* tiles_host_ = nullptr;
  tavlin_ui::FlowLayout* tiles_flow_ = nullptr;
  QPushButton* add_tile_ = nullptr;
  QLabel* add_caption_ = nullptr;
  std::map<InputId, view::InputTile*> tiles_;
  std::vector<InputId> order_;
  DialogLayer* dialogs_ = nullptr;  // the open dialog, over the whole window
  // What the texts were last worked out from (see tavlin_ui/view.hpp).
  tavlin_ui::Changed<std::string_view> language_;  // catalogue code
  tavlin_ui::Changed<std::tuple<engine::VideoSettings, float, float>>
      status_figures_;  // video, fps, frame ms
  tavlin_ui::Changed<size_t> alert_count_;
};

// A Program or MultiView window: the picture letterboxed on black, or its
// placeholder until the first picture; a double click toggles full screen.
class OutputView : public QWidget {
 public:
  OutputView(WindowId id, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);
  view::TilesView* tiles() const { return tiles_; }

 private:
  WindowId id_;
  Sender send_;
  view::TilesView* tiles_;
};

// What the runner needs of Zezuvu: boot, update, views, titles, tick and
// the window events.
tavlin_ui::Program<Zezuvu, Message> program(BootOptions options = {});

std::string title(const Zezuvu& app, WindowId id);

}  // namespace tavlin_1::ui
