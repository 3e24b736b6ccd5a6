#pragma once
// The air panel: what is on air, the preview picture, the air buttons, the
// automatic advance and the approved queue.
//
// Threads: interface thread only.
#include <vector>

#include <QFrame>

#include "tavlin_social/app/app.hpp"
#include "tavlin_social_ui/window/cards.hpp"
#include "tavlin_social_ui/window/common.hpp"
#include "tavlin_ui/picture.hpp"

class QLabel;
class QPushButton;
class QCheckBox;
class QVBoxLayout;

namespace tavlin_ui {
class DirRow;
}

namespace tavlin_4::ui {

// The preview at its own size (scaled down to fit, proportions kept) in the
// top start corner of a transparent area.
class PreviewArea : public QWidget {
 public:
  explicit PreviewArea(QWidget* parent = nullptr);
  void sync(const App& app);
  const tavlin_ui::FrameImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  tavlin_ui::FrameImage picture_;
};

class AirPanel : public QFrame {
 public:
  AirPanel(Sender send, PictureCache& pictures, QWidget* parent = nullptr);
  void sync(const App& app);

  QLabel* heading() const { return heading_; }
  PreviewArea* preview() const { return preview_; }
  QPushButton* hide_button() const { return hide_; }
  QPushButton* next() const { return next_; }
  QPushButton* pin() const { return pin_; }
  QCheckBox* auto_box() const { return auto_; }
  WholeSlider* seconds() const { return seconds_; }
  QLabel* seconds_label() const { return seconds_label_; }
  const std::vector<QueueRow*>& rows() const { return rows_; }
  tavlin_ui::DirRow* buttons() const { return buttons_; }

 private:
  Sender send_;
  PictureCache& pictures_;
  uint64_t on_air_id_ = 0;
  QLabel *heading_, *seconds_label_, *queue_heading_, *hint_;
  PreviewArea* preview_;
  QPushButton *hide_, *next_, *pin_, *export_;
  QCheckBox *auto_, *repeat_;
  WholeSlider* seconds_;
  tavlin_ui::DirRow *buttons_, *seconds_row_, *queue_row_;
  QVBoxLayout* queue_;
  std::vector<QueueRow*> rows_;
};

}  // namespace tavlin_4::ui
