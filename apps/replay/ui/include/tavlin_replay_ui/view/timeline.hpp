#pragma once
// The timeline strip of the channel panel: what is stored, the marks, the
// saved moments of the active list and the playhead, painted; pressing and
// dragging scrubs. The widget lives as long as the panel, so a drag in
// progress survives the syncs in between.
#include <functional>

#include <QWidget>

#include "tavlin_replay/app/view_model.hpp"

namespace tavlin_3::ui {

class Timeline : public QWidget {
 public:
  explicit Timeline(std::function<void(float)> on_scrub, QWidget* parent = nullptr);
  // Repaints only when the model changed.
  void show_model(app::TimelineModel model);
  const app::TimelineModel& model() const { return model_; }
  bool dragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(float)> on_scrub_;
  app::TimelineModel model_;
  bool dragging_ = false;
};

}  // namespace tavlin_3::ui
