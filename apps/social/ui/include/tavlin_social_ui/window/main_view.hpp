#pragma once
// Viredo's window: the top bar with the overlay links and the notice, then
// the sources panel, the centre panel and the air panel side by side, with
// the language list laid over everything while it is open.
//
// Threads: interface thread only.
#include <array>

#include <QWidget>

#include "tavlin_social/app/app.hpp"
#include "tavlin_social_ui/window/air_panel.hpp"
#include "tavlin_social_ui/window/cards.hpp"
#include "tavlin_social_ui/window/centre_panel.hpp"
#include "tavlin_social_ui/window/common.hpp"
#include "tavlin_social_ui/window/sources_panel.hpp"

namespace tavlin_4::ui {

class MainView : public QWidget {
 public:
  MainView(const App& app, Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

  tavlin_ui::MainFrame* frame() const { return frame_; }
  SourcesPanel* sources() const { return sources_; }
  CentrePanel* centre() const { return centre_; }
  AirPanel* air() const { return air_; }
  tavlin_ui::DirRow* columns() const { return columns_; }
  QLabel* notice() const { return notice_; }
  QPushButton* link(size_t i) const { return links_[i]; }
  const PictureCache& pictures() const { return pictures_; }

 private:
  PictureCache pictures_;
  tavlin_ui::MainFrame* frame_;
  tavlin_ui::DirRow *trailing_, *columns_;
  QLabel* notice_;
  std::array<QPushButton*, 3> links_;
  std::array<std::string, 3> link_copies_;
  SourcesPanel* sources_;
  CentrePanel* centre_;
  AirPanel* air_;
};

// The program: boots the App with `options`, opens the 1400 x 880 window
// and ticks every 250 ms.
tavlin_ui::Program<App, Message> program(BootOptions options);

}  // namespace tavlin_4::ui
