#pragma once
// Pieces dialogs repeat: the caption line above a field, one tab of a tab
// row, a captioned slider and a captioned check box. Texts are catalogue
// keys, looked up again on every sync, so a change of language relabels
// them at once.
//
// Threads: interface thread only.
#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

class QScrollArea;

namespace tavlin_ui {

// A caption or hint: t(key) at 12 px in the muted colour. sync() relabels
// it after a change of language.
class Label : public QLabel {
 public:
  explicit Label(std::string key, QWidget* parent = nullptr);
  void sync();
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};
Label* label(std::string key);

// One tab of a dialog's tab row: the caption at 13 px, the accent toggle
// look while its tab is shown. Pressing always runs `press`.
class TabButton : public QPushButton {
 public:
  TabButton(std::string key, std::function<void()> press, QWidget* parent = nullptr);
  // Relabels (language) and lights the button when it is the shown tab.
  void sync(bool selected);
  bool selected() const { return selected_; }

 private:
  std::string key_;
  bool selected_ = false;
  bool styled_ = false;
};

template <class Tab>
TabButton* tab_button(Tab current, Tab tab, std::string key, std::function<void()> press) {
  auto* b = new TabButton(std::move(key), std::move(press));
  b->sync(current == tab);
  return b;
}

// Maps a slider's float range onto QSlider's whole steps.
struct SliderScale {
  float start = 0, end = 1, step = 0.01f;
  int steps() const { return static_cast<int>(std::lround((end - start) / step)); }
  // The position showing `value`, limited to the range.
  int position(float value) const;
  float value(int position) const { return start + static_cast<float>(position) * step; }
};

// A slider and its caption row (caption at 12 px, read-out at 11 px muted).
// The slider sends nothing when sync moves it.
class CaptionedSlider : public QWidget {
 public:
  CaptionedSlider(std::string key, SliderScale scale, QWidget* parent = nullptr);
  // Shows `current` (limited to the range) and the read-out; leaves the
  // slider alone while it is being dragged.
  void show_value(float current, std::string_view readout);
  QSlider* slider() const { return slider_; }
  QLabel* caption() const { return caption_; }
  QLabel* readout() const { return readout_; }

 protected:
  virtual void moved(float value) = 0;

 private:
  std::string key_;
  SliderScale scale_;
  QLabel* caption_;
  QLabel* readout_;
  QSlider* slider_;
  bool syncing_ = false;
};

// A captioned check box (16 px box, 8 px to the caption).
class CaptionedToggle : public QCheckBox {
 public:
  explicit CaptionedToggle(std::string key, QWidget* parent = nullptr);
  void show_flag(bool on);

 protected:
  virtual void toggled_to(bool on) = 0;

 private:
  std::string key_;
  bool syncing_ = false;
};

// A vertical scroll bar 10 px wide with a 10 px handle and no margin, no
// horizontal one, no frame; the content stands clear of the bar (it is
// laid out beside it, never under it).
void thin_scroll_bar(QScrollArea* area);

}  // namespace tavlin_ui
