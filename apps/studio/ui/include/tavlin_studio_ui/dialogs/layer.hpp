#pragma once
// Zezuvu's dialogs on the kit's dialog layer (veil, card, fixed header,
// scrolling body). A body is made when its dialog opens and dropped when it
// closes, so every opening starts from the state.
#include <optional>
#include <string>

#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/dialog_layer.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/view.hpp"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tavlin_1::ui {

using Sender = tavlin_ui::Sender<Message>;

// The card of a dialog: its title in the current language and its width.
struct DialogLook {
  std::string title;
  int width = 640;
};
DialogLook dialog_look(const Dialog& dialog);

// The kit's dialog layer showing Zezuvu's open dialog.
class DialogLayer : public tavlin_ui::DialogLayer {
 public:
  // `parent` is the widget the layer covers (the main window's content).
  DialogLayer(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  QPushButton* quit_cancel() const { return quit_ ? quit_->cancel() : nullptr; }
  QPushButton* quit_confirm() const { return quit_ ? quit_->confirm() : nullptr; }

 private:
  QWidget* make_body(const Zezuvu& app, const Dialog& dialog);
  void sync_body(const Zezuvu& app);
  Sender send_;
  tavlin_ui::ConfirmBody* quit_ = nullptr;
  // Which dialog the body was made for: the variant's index and, for the
  // input editor, the input.
  tavlin_ui::Changed<std::pair<size_t, InputId>> shown_;
};

}  // namespace tavlin_1::ui
