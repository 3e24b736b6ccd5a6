#pragma once
// The moments panel: the lists, the filters, the playlist box and one row
// per moment of the active list that passes the filters, kept per moment
// id and reused from sync to sync.
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <QFrame>
#include <QLabel>

#include "tavlin_replay_ui/view/common.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tavlin_3::ui {

class EventsPanel;

// The grip of a row. Pressing it starts a drag; Qt then sends every move
// and the release to it (it holds the mouse grab), so it finds the row
// under the pointer itself and asks to drop there.
class DragHandle : public QLabel {
 public:
  DragHandle(uint64_t id, Sender send, std::function<std::optional<uint64_t>(QPoint)> row_at);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  uint64_t id_;
  Sender send_;
  std::function<std::optional<uint64_t>(QPoint)> row_at_;
  std::optional<uint64_t> over_;
};

class MomentRow : public QFrame {
 public:
  MomentRow(uint64_t id, Sender send, std::function<std::optional<uint64_t>(QPoint)> row_at);
  struct Context {
    const App& app;
    const Snapshot& s;
    const std::vector<app::ListAction>& actions;
  };
  void sync(const Context& c, const replay::EventInfo& e);
  uint64_t id() const { return id_; }
  QLineEdit* name() const { return name_; }
  QLineEdit* tags() const { return tags_; }
  QCheckBox* check() const { return check_; }
  DragHandle* handle() const { return handle_; }
  QLabel* info() const { return info_; }
  const std::vector<QPushButton*>& stars() const { return stars_; }
  const std::vector<QPushButton*>& angles() const { return angles_; }
  QComboBox* copy_move() const { return copy_move_; }
  QPushButton* play() const { return play_; }

 protected:
  void enterEvent(QEnterEvent* event) override;

 private:
  uint64_t id_;
  Sender send_;
  QCheckBox* check_;
  DragHandle* handle_;
  QLineEdit* name_;
  QLabel* info_;
  std::vector<QPushButton*> stars_;
  QWidget* angle_box_;
  std::vector<QPushButton*> angles_;
  std::vector<uint64_t> angle_ids_;
  QLineEdit* tags_;
  QPushButton* play_;
  QPushButton* all_angles_;
  QPushButton* export_;
  QPushButton* up_;
  QPushButton* down_;
  QPushButton* delete_;
  QComboBox* copy_move_;
  std::vector<app::ListAction> shown_actions_;
  QLabel* export_line_;
  std::vector<tavlin_ui::DirRow*> rows_;
  QString sheet_;
  // What the row's texts were last worked out from (see tavlin_ui/view.hpp).
  tavlin_ui::Changed<std::string_view> language_;
  tavlin_ui::Changed<std::tuple<std::string, double, size_t>> info_key_;  // time, seconds, angles
  std::optional<int> rating_shown_;
  std::vector<std::pair<uint64_t, std::string>> angles_shown_;  // with the language they were tipped in
};

class EventsPanel : public QFrame {
 public:
  explicit EventsPanel(Sender send);
  void sync(const App& app, const Snapshot& s, bool relabel);
  // The rows in screen order.
  std::vector<MomentRow*> rows() const;
  MomentRow* row(uint64_t id) const;
  // The row under a global position, if any.
  std::optional<uint64_t> row_at(QPoint global) const;
  QComboBox* list_picker() const { return picker_; }
  QPushButton* add_list() const { return add_list_; }
  QPushButton* remove_list() const { return remove_list_; }
  QLineEdit* list_name() const { return list_name_; }
  QLineEdit* search() const { return search_; }
  QPushButton* play_selected() const { return play_selected_; }
  QLabel* empty() const { return empty_; }

 private:
  Sender send_;
  QLabel* title_;
  QComboBox* picker_;
  std::vector<app::ListChoice> choices_;
  QPushButton* add_list_;
  QPushButton* remove_list_;
  QLineEdit* list_name_;
  QLineEdit* search_;
  QLabel* stars_caption_;
  std::vector<QPushButton*> star_filters_;
  QLabel* playlist_caption_;
  QPushButton* cut_;
  QPushButton* fade_;
  QPushButton* play_selected_;
  QPushButton* play_list_;
  QPushButton* export_reel_;
  QLabel* reel_line_;
  QScrollArea* scroll_;
  QVBoxLayout* list_;
  QLabel* empty_;
  std::map<uint64_t, MomentRow*> rows_;
  std::vector<uint64_t> order_;
  std::vector<tavlin_ui::DirRow*> dir_rows_;
};

}  // namespace tavlin_3::ui
