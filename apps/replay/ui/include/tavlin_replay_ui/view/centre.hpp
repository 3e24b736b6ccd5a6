/*
 * Declares the middle panel and the monitor widget it holds twice, one per channel. Both get a
 * Sender when constructed and are brought up to date through sync, which passes the App, one
 * Snapshot of the engine and a relabel flag. The panel keeps pointers to its controls between
 * syncs, and the accessors expose them without giving up the panel's own copy.
 */
#pragma once
// The channel panel in the middle of the window: the monitors with their
// levels, the selected channel's status, time and timeline, and the rows
// of transport, speed, angle and mark controls.
#include <array>
#include <map>
#include <vector>

#include <QFrame>

#include "tavlin_replay_ui/view/cameras.hpp"
#include "tavlin_replay_ui/view/common.hpp"
#include "tavlin_replay_ui/view/timeline.hpp"
#include "tavlin_ui/meter.hpp"

class QSlider;

namespace tavlin_3::ui {

class MonitorView : public QWidget {
 public:
  MonitorView(size_t channel, Sender send);
  void sync(const App& app, const Snapshot& s, bool relabel);
  ClickPicture* picture() const { return picture_; }
  QLabel* mode() const { return mode_; }
  tavlin_ui::Meter* meter() const { return meter_; }

 private:
  size_t channel_;
  Sender send_;
  QLabel* title_;
  QLabel* mode_;
  tavlin_ui::DirRow* title_row_;
  QFrame* frame_;
  ClickPicture* picture_;
  tavlin_ui::Meter* meter_;
  QString frame_sheet_;
};

class CentrePanel : public QFrame {
 public:
  explicit CentrePanel(Sender send);
  void sync(const App& app, const Snapshot& s, bool relabel);
  // The index is not checked; only 0 and 1 are valid, as for channel_button.
  MonitorView* monitor(size_t i) const { return monitors_[i]; }
  Timeline* timeline() const { return timeline_; }
  QLabel* status() const { return status_; }
  QLabel* time() const { return time_; }
  QPushButton* play() const { return play_; }
  QPushButton* mark_in() const { return mark_in_; }
  QPushButton* mark_out() const { return mark_out_; }
  QPushButton* clear_marks() const { return clear_; }
  QSlider* speed_bar() const { return speed_bar_; }
  QLabel* speed_readout() const { return speed_readout_; }
  const std::vector<QPushButton*>& presets() const { return presets_; }
  // Returns a copy of the list, unlike presets(), so a list already fetched doesn't follow later
  // changes to angles_.
  std::vector<QPushButton*> angles() const { return angles_; }
  QPushButton* channel_button(size_t i) const { return channel_buttons_[i]; }

 private:
  // Gets neither the App nor the relabel flag, only the Snapshot.
  void sync_angles(const Snapshot& s);

  Sender send_;
  // The braces make these pointers start as null; the plain pointers below have no defined value
  // until the constructor sets them.
  std::array<QPushButton*, 2> channel_buttons_{};
  QPushButton* sync_b_;
  QPushButton* quad_;
  QPushButton* listen_;
  QPushButton* still_;
  std::array<MonitorView*, 2> monitors_{};
  QLabel* status_;
  QLabel* time_;
  Timeline* timeline_;
  QPushButton* play_;
  QPushButton* go_live_;
  QPushButton* shuttle_back_;
  QPushButton* shuttle_forward_;
  QLabel* speed_label_;
  std::vector<QPushButton*> presets_;
  QSlider* speed_bar_;
  // QSlider emits valueChanged for setValue as well as for a user's drag, so the two need telling
  // apart.
  bool speed_syncing_ = false;
  QLabel* speed_readout_;
  QPushButton* ramp_;
  QPushButton* smooth_;
  QLabel* angle_label_;
  tavlin_ui::DirRow* angle_row_;
  std::vector<QPushButton*> angles_;
  std::vector<uint64_t> angle_ids_;
  QPushButton* mark_in_;
  QPushButton* mark_out_;
  QPushButton* clear_;
  QPushButton* save_;
  QLabel* quick_label_;
  std::array<QPushButton*, 3> quick_{};
  QLabel* keys_;
  std::vector<tavlin_ui::DirRow*> rows_;
};

}  // namespace tavlin_3::ui
