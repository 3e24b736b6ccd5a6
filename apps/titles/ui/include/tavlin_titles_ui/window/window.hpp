#pragma once
// The Titles window and the program glue: the view built once per window,
// the tick and data timers filtered by what the state asks for, keys, the
// clipboard reader.
#include <QWidget>

#include <tavlin_ui/chrome.hpp>
#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/editor/canvas.hpp"
#include "tavlin_titles_ui/view/centre.hpp"
#include "tavlin_titles_ui/view/left_panel.hpp"
#include "tavlin_titles_ui/view/right_panel.hpp"

namespace tavlin_5::window {

// The top bar with the file buttons, then the left panel, the centre and
// the side panel in one reading-order row, under the language list.
class TitlesView : public QWidget {
 public:
  TitlesView(const App& app, const tavlin_ui::Sender<Message>& send);
  void sync(const App& app);
  editor::StageView* stage() const { return centre_->stage(); }
  tavlin_ui::MainFrame* frame() const { return frame_; }
  // Open, Save, Save as…, Export PNG, Export animation.
  QPushButton* file_button(size_t i) const { return files_[i]; }
  tavlin_ui::DirRow* files_row() const { return files_row_; }
  tavlin_ui::DirRow* main_row() const { return main_row_; }
  view::LeftPanel* left() const { return left_; }
  view::Centre* centre() const { return centre_; }
  view::RightPanel* right() const { return right_; }

 private:
  view::Labels labels_;
  std::array<QPushButton*, 5> files_{};
  tavlin_ui::DirRow* files_row_;
  tavlin_ui::DirRow* main_row_;
  view::LeftPanel* left_;
  view::Centre* centre_;
  view::RightPanel* right_;
  tavlin_ui::MainFrame* frame_;
  tavlin_ui::Changed<std::string> language_;
};

// The program as tavlin-titles runs it (window 1500 x 940).
tavlin_ui::Program<App, Message> program(Options options = {});

// A key press as the application's key message.
KeyEvent key_event(const tavlin_ui::KeyPress& k);

// Reads the system clipboard's text from any thread (through the interface
// thread); nothing when it holds no text.
std::optional<std::string> read_system_clipboard();

}  // namespace tavlin_5::window
