#pragma once
// Zezuvu's widgets: the main window (top bar, language menu, notice, quit
// confirmation) and the output windows. They read the state after every
// message (sync) and send messages; they never change the state.
#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"

class QLabel;
class QPushButton;
class QFrame;

namespace tavlin_1::ui {

using Sender = tavlin_ui::Sender<Message>;

class MainView : public QWidget {
 public:
  MainView(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  tavlin_ui::MainFrame* frame() const { return frame_; }
  QFrame* quit_panel() const { return quit_; }
  QPushButton* record_button() const { return record_; }
  QPushButton* quit_confirm() const { return confirm_; }
  QPushButton* quit_cancel() const { return cancel_; }
  QLabel* notice() const { return notice_; }

 private:
  Sender send_;
  tavlin_ui::MainFrame* frame_ = nullptr;
  QPushButton* record_ = nullptr;
  QPushButton* program_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* banner_ = nullptr;
  QFrame* quit_ = nullptr;
  QLabel* quit_title_ = nullptr;
  QLabel* quit_body_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// A Program or MultiView window; empty (black) until the views issue
// draws its pictures.
class OutputView : public QWidget {
 public:
  explicit OutputView(QWidget* parent = nullptr);
};

// What the runner needs of Zezuvu: boot, update, views, titles, tick and
// the window events.
tavlin_ui::Program<Zezuvu, Message> program(BootOptions options = {});

std::string title(const Zezuvu& app, WindowId id);

}  // namespace tavlin_1::ui
