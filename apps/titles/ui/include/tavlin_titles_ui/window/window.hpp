#pragma once
// The Titles window and the program glue: the view built once per window,
// the tick and data timers filtered by what the state asks for, keys, the
// clipboard reader.
#include <QWidget>

#include <tavlin_ui/chrome.hpp>
#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/editor/canvas.hpp"

namespace tavlin_5::window {

class TitlesView : public QWidget {
 public:
  TitlesView(const App& app, const tavlin_ui::Sender<Message>& send);
  void sync(const App& app);
  editor::StageView* stage() const { return stage_; }

 private:
  tavlin_ui::MainFrame* frame_;
  editor::StageView* stage_;
};

// The program as tavlin-titles runs it (window 1500 x 940).
tavlin_ui::Program<App, Message> program(Options options = {});

// A key press as the application's key message.
KeyEvent key_event(const tavlin_ui::KeyPress& k);

// Reads the system clipboard's text from any thread (through the interface
// thread); nothing when it holds no text.
std::optional<std::string> read_system_clipboard();

}  // namespace tavlin_5::window
