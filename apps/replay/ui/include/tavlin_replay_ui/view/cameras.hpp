#pragma once
// The cameras panel (one card per camera, kept by camera id, and the add
// button) and the footer with the replay outputs and the notice.
#include <map>
#include <vector>

#include <QFrame>

#include "tavlin_replay_ui/view/common.hpp"
#include "tavlin_ui/meter.hpp"
#include "tavlin_ui/picture.hpp"

class QLineEdit;
class QVBoxLayout;

namespace tavlin_3::ui {

// A picture box that reports presses and wheel turns.
class ClickPicture : public tavlin_ui::PictureBox {
 public:
  std::function<void()> on_press;
  std::function<void(float)> on_wheel;  // vertical amount, in notches

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

class CameraCard : public QFrame {
 public:
  CameraCard(uint64_t id, Sender send);
  void sync(const App& app, const Snapshot& s, size_t position, const replay::CameraInfo& info);
  uint64_t id() const { return id_; }
  QLabel* letter() const { return letter_; }
  QLabel* name() const { return name_; }
  QLabel* error() const { return error_; }
  tavlin_ui::Meter* meter() const { return meter_; }
  ClickPicture* thumb() const { return thumb_; }
  QPushButton* remove() const { return remove_; }
  tavlin_ui::DirRow* header() const { return header_; }

 private:
  uint64_t id_;
  Sender send_;
  QLabel* letter_;
  QLabel* name_;
  QPushButton* sound_;
  QPushButton* remove_;
  tavlin_ui::DirRow* header_;
  ClickPicture* thumb_;
  tavlin_ui::Meter* meter_;
  QLabel* error_;
  Rgba border_{};
};

class CamerasPanel : public QFrame {
 public:
  explicit CamerasPanel(Sender send);
  void sync(const App& app, const Snapshot& s, bool relabel);
  // The cards in screen order.
  std::vector<CameraCard*> cards() const;
  QPushButton* add_button() const { return add_; }

 private:
  Sender send_;
  QLabel* title_;
  QVBoxLayout* list_;
  QPushButton* add_;
  std::map<uint64_t, CameraCard*> cards_;
  std::vector<uint64_t> order_;
};

class Footer : public QFrame {
 public:
  explicit Footer(Sender send);
  void sync(const App& app, const Snapshot& s, bool relabel);
  struct Channel {
    QWidget* box;
    QLabel* caption;
    QLineEdit* address;
    QPushButton* toggle;
    QLabel* status;
    QPushButton* copy;
  };
  const Channel& channel(size_t i) const { return channels_[i]; }
  QLabel* notice() const { return notice_; }
  tavlin_ui::DirRow* row() const { return row_; }

 private:
  Sender send_;
  Channel channels_[2];
  QLabel* notice_;
  tavlin_ui::DirRow* row_;
};

}  // namespace tavlin_3::ui
