#pragma once
// One guest slot's card: who is in it, its state, the latest picture and
// statistics, and every per-guest control. Built once; sync() shows the
// slot's snapshot.
//
// Threads: interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <QFrame>

#include "tavlin_call_ui/view/common.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/controls.hpp"
#include "tavlin_ui/picture.hpp"

class QComboBox;
class QLabel;
class QPushButton;

namespace call::ui {

// The talk control: pressing and releasing are separate messages (a click
// toggles talkback, a hold talks while held).
class TalkButton : public QPushButton {
 public:
  TalkButton(uint8_t slot, Sender send, QWidget* parent = nullptr);
  void show_talk(const std::string& text, tavlin_ui::Rgba colour);
};

class SlotCard : public QFrame {
 public:
  SlotCard(uint8_t slot, Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

  // For tests.
  const view::CardModel& shown() const { return model_; }
  QLabel* name() const { return name_; }
  QLabel* badge() const { return badge_; }
  QPushButton* reconnect() const { return reconnect_; }
  QPushButton* hang_up() const { return hang_up_; }
  QPushButton* mic_off() const { return mic_off_; }
  QPushButton* record() const { return record_; }
  QPushButton* chat() const { return chat_; }
  QPushButton* copy_link() const { return copy_link_; }
  TalkButton* talk() const { return talk_; }
  tavlin_ui::Fader* volume() const { return volume_; }
  tavlin_ui::LevelBar* level() const { return level_; }
  QComboBox* feed() const { return feed_; }
  QComboBox* quality() const { return quality_; }
  QLabel* stats() const { return stats_; }
  tavlin_ui::PictureBox* picture() const { return picture_; }
  QWidget* waiting_bar() const { return waiting_; }
  QWidget* controls() const { return controls_; }

 private:
  void build_header();
  void build_picture();
  void build_rows();
  void sync_lists(const App& app, const engine::SlotInfo& info);

  uint8_t slot_;
  Sender send_;
  view::CardModel model_;
  std::string link_, srt_url_;
  std::vector<app::FeedOption> feeds_;
  std::vector<app::QualityOption> qualities_;
  tavlin_ui::Changed<std::string> language_;

  QLabel *number_, *name_, *rec_, *badge_, *time_;
  QPushButton *rename_, *screen_;
  tavlin_ui::PictureBox* picture_;
  QWidget* waiting_;
  QLabel* waiting_label_;
  QPushButton *reject_, *accept_;
  QPushButton *copy_link_, *qr_, *new_link_, *reconnect_, *hang_up_;
  QPushButton* mute_;
  tavlin_ui::Fader* volume_;
  tavlin_ui::LevelBar* level_;
  QLabel* sees_;
  QComboBox *feed_, *quality_;
  QWidget* controls_;
  TalkButton* talk_;
  QPushButton *hears_, *chat_, *record_, *mic_off_;
  QLabel *stats_, *srt_, *error_, *record_error_;
  QPushButton* srt_copy_;
  QWidget* srt_row_;
  std::vector<tavlin_ui::DirRow*> rows_;
};

}  // namespace call::ui
