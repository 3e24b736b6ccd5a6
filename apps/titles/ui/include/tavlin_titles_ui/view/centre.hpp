#pragma once
// The centre of the Titles window: the template name, the toolbar, the
// stage canvas, the preset buttons, the editing hint and the notice line.
//
// Threads: interface thread only.
#include <array>
#include <vector>

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/editor/canvas.hpp"
#include "tavlin_titles_ui/view/widgets.hpp"

namespace tavlin_5::view {

// Zoom, guides, the six alignments, Duplicate and the previews.
class Toolbar : public QWidget {
 public:
  explicit Toolbar(Send send, QWidget* parent = nullptr);
  void sync(const App& app, bool relabel);
  QLabel* zoom() const { return zoom_; }
  QPushButton* align(size_t i) const { return align_[i]; }
  QPushButton* duplicate() const { return duplicate_; }
  QPushButton* grid() const { return grid_; }
  // Every piece in its order (nullptr for the gaps and the spring).
  const std::vector<QWidget*>& pieces() const { return pieces_; }

 private:
  Labels labels_;
  QLabel* zoom_;
  QPushButton* grid_;
  QPushButton* snap_;
  QPushButton* safe_;
  std::array<QPushButton*, 6> align_{};
  QPushButton* duplicate_;
  std::vector<QWidget*> pieces_;
};

class Centre : public QFrame {
 public:
  explicit Centre(Send send, QWidget* parent = nullptr);
  void sync(const App& app, bool relabel);
  Field* name() const { return name_; }
  Toolbar* toolbar() const { return toolbar_; }
  editor::StageView* stage() const { return stage_; }
  QPushButton* preset(size_t i) const { return presets_[i]; }
  size_t preset_count() const { return presets_.size(); }
  QLabel* notice() const { return notice_; }

 private:
  Labels labels_;
  Field* name_;
  Toolbar* toolbar_;
  editor::StageView* stage_;
  std::vector<QPushButton*> presets_;
  QLabel* notice_;
};

}  // namespace tavlin_5::view
