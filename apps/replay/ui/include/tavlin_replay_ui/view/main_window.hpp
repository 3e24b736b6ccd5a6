#pragma once
// Vovevi's main window: the top bar with the recording summary and the
// settings button, the cameras, channel and moments panels side by side,
// the output footer, and the dialog layer and language list over it all.
// Built once; sync(app) after every message and tick.
#include <string>
#include <string_view>

#include <QWidget>

#include "tavlin_replay_ui/view/cameras.hpp"
#include "tavlin_replay_ui/view/centre.hpp"
#include "tavlin_replay_ui/view/common.hpp"
#include "tavlin_replay_ui/view/dialogs.hpp"
#include "tavlin_replay_ui/view/events.hpp"

namespace tavlin_3::ui {

class MainView : public QWidget {
 public:
  MainView(const App& app, Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

  tavlin_ui::MainFrame* frame() const { return frame_; }
  tavlin_ui::DirRow* body_row() const { return body_row_; }
  QLabel* summary() const { return summary_; }
  QPushButton* settings_button() const { return settings_; }
  CamerasPanel* cameras() const { return cameras_; }
  CentrePanel* centre() const { return centre_; }
  EventsPanel* events() const { return events_; }
  Footer* footer() const { return footer_; }
  Dialogs* dialogs() const { return dialogs_; }

 private:
  Sender send_;
  tavlin_ui::MainFrame* frame_;
  tavlin_ui::DirRow* trailing_;
  QLabel* summary_;
  QPushButton* settings_;
  tavlin_ui::DirRow* body_row_;
  CamerasPanel* cameras_;
  CentrePanel* centre_;
  EventsPanel* events_;
  Footer* footer_;
  Dialogs* dialogs_;
  tavlin_ui::Changed<std::string_view> language_;
};

// "Tavlin (Vovevi)" in the current language.
std::string title();

// The key press as the shortcuts see it.
app::KeyEvent key_event(const tavlin_ui::KeyPress& k);

// What the runner needs of Vovevi: boot (the 1500×940 main window), update,
// the view, the title, the tick, the keys and the end of a drag.
tavlin_ui::Program<App, Message> program(app::Options options = {});

}  // namespace tavlin_3::ui
