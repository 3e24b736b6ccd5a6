#pragma once
// The in-window dialog layer: a dark veil over the whole window and, on it,
// a centred card with the open dialog's title, a close button and its body.
// The layer lays itself over its parent and follows the parent's size; it
// is hidden while no dialog is open. A body is made when its dialog opens
// and dropped when it closes, so every opening starts from the state.
#include <optional>
#include <string>

#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"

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

inline constexpr int kCardInset = 18;
inline constexpr int kCardMaxHeight = 820;
inline constexpr int kCardGap = 14;  // between header and body

class DialogLayer : public QWidget {
 public:
  // `parent` is the widget the layer covers (the main window's content).
  DialogLayer(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  QFrame* card() const { return card_; }
  QLabel* heading() const { return heading_; }
  QPushButton* close_button() const { return close_; }
  QScrollArea* scroller() const { return scroll_; }
  // The body of the open dialog (nullptr while none is open).
  QWidget* body() const { return body_; }
  QPushButton* quit_cancel() const { return quit_cancel_; }
  QPushButton* quit_confirm() const { return quit_confirm_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* make_body(const Zezuvu& app, const Dialog& dialog);
  void sync_body(const Zezuvu& app);
  void fit();
  Sender send_;
  QFrame* card_ = nullptr;
  QLabel* heading_ = nullptr;
  QPushButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QLabel* quit_text_ = nullptr;
  QPushButton* quit_cancel_ = nullptr;
  QPushButton* quit_confirm_ = nullptr;
  // Which dialog the body was made for: the variant's index and, for the
  // input editor, the input.
  std::optional<std::pair<size_t, InputId>> shown_;
};

}  // namespace tavlin_1::ui
