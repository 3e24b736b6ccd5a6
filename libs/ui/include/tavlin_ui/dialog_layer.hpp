#pragma once
// The in-window dialog layer: a dark veil over the whole window and, on it,
// a centred card with a title, a close button ✕ and a body that scrolls
// under the fixed header. The layer lays itself over its parent and follows
// the parent's size; it is hidden while no dialog is open.
//
// The application decides which dialog is open: it hands the layer a body
// when one opens (the layer owns it and drops it when another opens or
// the dialog closes), and shows the title and width on every sync.
// Closing (the veil, ✕, Escape typed in a field of the card) runs `close`,
// which posts the application's close message.
//
// Threads: interface thread only.
#include <functional>
#include <string_view>

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tavlin_ui {

namespace dialog_sizes {
inline constexpr int inset = 18;        // inside the card, every side
inline constexpr int max_height = 820;  // of the card
inline constexpr int gap = 14;          // between header and body
inline constexpr int title_text = 18;
}  // namespace dialog_sizes

class DialogLayer : public QWidget {
 public:
  // `parent` is the widget the layer covers (a window's content).
  DialogLayer(std::function<void()> close, QWidget* parent = nullptr);

  // Replaces the body (the old one is deleted); nullptr leaves none.
  void set_body(QWidget* body);
  QWidget* body() const { return body_; }
  // Shows the layer with this title and card width, fitted to the body.
  void show_card(std::string_view title, int width);
  // Drops the body and hides the layer.
  void close_card();

  QFrame* card() const { return card_; }
  QLabel* heading() const { return heading_; }
  QPushButton* close_button() const { return close_; }
  QScrollArea* scroller() const { return scroll_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fit();
  std::function<void()> close_card_;
  QFrame* card_ = nullptr;
  QLabel* heading_ = nullptr;
  QPushButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
};

// A confirmation body: a wrapping text, then Cancel (secondary look) and
// the confirming button (danger look) at the end of the row.
class ConfirmBody : public QWidget {
 public:
  ConfirmBody(std::function<void()> cancel, std::function<void()> confirm, QWidget* parent = nullptr);
  void sync(std::string_view text, std::string_view cancel, std::string_view confirm);
  QLabel* text() const { return text_; }
  QPushButton* cancel() const { return cancel_; }
  QPushButton* confirm() const { return confirm_; }

 private:
  QLabel* text_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

}  // namespace tavlin_ui
