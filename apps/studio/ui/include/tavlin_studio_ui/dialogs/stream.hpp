#pragma once
// The stream destinations dialog's body: one card per destination (tick,
// platform, server address, masked key), the stream quality and delay in
// force, and the start/end button. Destinations are edited in place.
#include <string>
#include <vector>

#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavlin_1::ui {

using Sender = tavlin_ui::Sender<Message>;

// The platforms the pick list offers, in order.
const std::vector<settings::Platform>& stream_platforms();
// The start/end button: its text and whether it has the danger look.
struct StreamButton {
  std::string text;
  bool danger = false;
};
StreamButton stream_button(bool streaming);

class StreamBody : public QWidget {
 public:
  StreamBody(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  struct Card {
    QWidget* box = nullptr;
    QCheckBox* enabled = nullptr;
    QComboBox* platform = nullptr;
    QLineEdit* url = nullptr;
    QLineEdit* key = nullptr;
  };
  const std::vector<Card>& cards() const { return cards_; }
  QPushButton* toggle() const { return toggle_; }
  QLabel* bitrate() const { return bitrate_; }
  QLabel* delay() const { return delay_; }

 private:
  Card make_card(size_t index);
  Sender send_;
  QLabel* hint_ = nullptr;
  QVBoxLayout* cards_box_ = nullptr;
  std::vector<Card> cards_;
  QLabel* bitrate_ = nullptr;
  QLabel* delay_ = nullptr;
  QPushButton* toggle_ = nullptr;
};

}  // namespace tavlin_1::ui
