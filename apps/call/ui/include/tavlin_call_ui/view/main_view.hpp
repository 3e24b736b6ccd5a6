#pragma once
// Call's main window: the top bar (server status, start/stop, settings),
// the sidebar beside the wrapping grid of the eight guest cards, the footer
// with the invite address and the toast, and over them the dialog layer
// and the language list. Also the program: the runner's hooks.
//
// Threads: interface thread only.
#include <array>
#include <memory>
#include <string>

#include <QWidget>

#include "tavlin_call_ui/dialogs/layer.hpp"
#include "tavlin_call_ui/view/common.hpp"
#include "tavlin_call_ui/view/sidebar.hpp"
#include "tavlin_call_ui/view/slot_card.hpp"
#include "tavlin_ui/chrome.hpp"

class QLabel;
class QPushButton;

namespace call::ui {

class MainView : public QWidget {
 public:
  MainView(const App& app, Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

  tavlin_ui::MainFrame* frame() const { return frame_; }
  Sidebar* sidebar() const { return sidebar_; }
  const std::array<SlotCard*, settings::SLOTS>& cards() const { return cards_; }
  QWidget* cards_area() const { return cards_area_; }
  DialogLayer* dialogs() const { return dialogs_; }
  QLabel* status() const { return status_; }
  QPushButton* server_button() const { return server_; }
  QPushButton* settings_button() const { return settings_; }
  QLabel* invite() const { return invite_; }
  QLabel* toast() const { return toast_; }
  tavlin_ui::DirRow* body_row() const { return body_row_; }

 private:
  Sender send_;
  tavlin_ui::Changed<std::string> language_;
  tavlin_ui::MainFrame* frame_;
  QLabel* status_;
  QPushButton *server_, *settings_;
  Sidebar* sidebar_;
  QWidget* cards_area_;
  std::array<SlotCard*, settings::SLOTS> cards_{};
  tavlin_ui::DirRow* body_row_;
  QLabel *invite_, *toast_;
  DialogLayer* dialogs_;
};

// The window's size at start.
inline constexpr int WINDOW_WIDTH = 1400;
inline constexpr int WINDOW_HEIGHT = 880;

// The runner's hooks: boot (App::boot and the one window), update, view,
// sync, title and the 66 ms tick. `boot` makes the state (tests pass an
// App on an engine of their own).
tavlin_ui::Program<App, Message> program(std::function<std::unique_ptr<App>()> boot = &App::boot);

}  // namespace call::ui
