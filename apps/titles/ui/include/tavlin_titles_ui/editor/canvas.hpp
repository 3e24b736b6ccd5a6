#pragma once
// The stage of the Titles window: the preview picture (Backdrop) under the
// editor overlay (Overlay), which draws guides, grid, safe area and the
// selection and turns pointer input into messages. Interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/editor/editor.hpp"

namespace tavlin_5::editor {

using Send = std::function<void(Message)>;

// The canvas's own state across frames.
struct State {
  std::vector<Guide> guides;
  std::optional<Drag> drag;
  bool panning = false;
  Point pan_from;  // pointer at the pan's start, widget px
  std::pair<float, float> pan_start{0, 0};
};

class Backdrop : public QWidget {
 public:
  explicit Backdrop(QWidget* parent = nullptr);
  void sync(std::shared_ptr<const tavlin_media::Frame> preview, std::pair<float, float> pan, float zoom);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::shared_ptr<const tavlin_media::Frame> preview_;
  std::pair<float, float> pan_{0, 0};
  float zoom_ = 1;
};

class Overlay : public QWidget {
 public:
  Overlay(Send send, QWidget* parent = nullptr);
  void sync(Editor editor);
  const Editor& editor() const { return editor_; }
  const State& state() const { return state_; }
  StageRect stage() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  bool inside(QPointF p) const;
  void update_cursor(std::optional<QPointF> pointer);
  Send send_;
  Editor editor_;
  State state_;
};

// Both canvases stacked, filling the stage area.
class StageView : public QWidget {
 public:
  StageView(Send send, QWidget* parent = nullptr);
  void sync(const App& app);
  Backdrop* backdrop() const { return backdrop_; }
  Overlay* overlay() const { return overlay_; }

 private:
  Backdrop* backdrop_;
  Overlay* overlay_;
};

// The editor program of the application state: boxes of visible layers.
Editor editor_of(const App& app);

}  // namespace tavlin_5::editor
