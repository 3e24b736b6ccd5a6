#pragma once
// The switching strip between the monitors (transition kind and duration,
// stingers, Cut, Auto, T-bar, fade to black) and the bottom bar (add
// input, output status, extra outputs, recording and streaming).
#include <array>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::view {

class TransitionPanel : public QFrame {
 public:
  TransitionPanel(Sender send, QWidget* parent = nullptr);
  // `relabel`: the language changed (or first sync), so look texts up again.
  void sync(const Zezuvu& app, bool relabel);

  QPushButton* kind_button(size_t i) const { return kinds_[i]; }  // Fade .. Barn door
  QSlider* duration() const { return duration_; }
  QLabel* duration_caption() const { return duration_caption_; }
  QPushButton* stinger(size_t slot) const { return stingers_[slot]; }
  QPushButton* cut() const { return cut_; }
  QPushButton* auto_button() const { return auto_; }
  QSlider* tbar() const { return tbar_; }
  QPushButton* ftb() const { return ftb_; }

 private:
  Sender send_;
  std::array<QPushButton*, 5> kinds_{};
  QSlider* duration_;
  QLabel* duration_caption_;
  QLabel* stingers_caption_;
  std::array<QPushButton*, 8> stingers_{};
  QPushButton* cut_;
  QPushButton* auto_;
  QLabel* tbar_caption_;
  QSlider* tbar_;
  QPushButton* ftb_;
  bool syncing_ = false;
  bool stepping_ = false;  // the value change that follows has been sent already
  uint32_t shown_ms_ = 0;
};

class BottomBar : public QFrame {
 public:
  BottomBar(Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app, bool relabel);

  tavlin_ui::DirRow* row() const { return row_; }
  QPushButton* add_input() const { return add_; }
  QPushButton* extra(Extra e) const { return extras_[size_t(e)]; }
  QPushButton* dirazudezar() const { return dirazudezar_; }
  QPushButton* record() const { return record_; }
  QPushButton* stream_settings() const { return stream_settings_; }
  QPushButton* stream() const { return stream_; }
  // The status texts shown, in order (output lines, warning, notice).
  std::vector<std::string> status_texts() const;

 private:
  Sender send_;
  tavlin_ui::DirRow* row_;
  QPushButton* add_;
  QWidget* status_;
  std::vector<QLabel*> lines_;  // one per output line, reused
  QLabel* silence_;
  QLabel* notice_;
  std::array<QPushButton*, 3> extras_{};
  QPushButton* dirazudezar_;
  QPushButton* record_;
  QPushButton* stream_settings_;
  QPushButton* stream_;
  bool shown_recording_ = false, shown_streaming_ = false;
};

}  // namespace tavlin_1::ui::view
