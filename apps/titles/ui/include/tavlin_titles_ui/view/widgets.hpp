#pragma once
// The small widgets every Titles panel is made of, so buttons, tabs,
// captions, tips and sliders share one size, padding and look: the
// caption, the small, toggle and tab buttons, tips below a button, the
// captioned slider that edits a layer property, pick lists whose entries
// carry their value, and the text field that shows the stored value again
// once it loses focus.
//
// Threads: interface thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <tavlin_ui/blocks.hpp>
#include <tavlin_ui/chrome.hpp>
#include <tavlin_ui/theme.hpp>
#include <tavlin_ui/view.hpp>

#include "tavlin_titles/app/message.hpp"

namespace tavlin_5::view {

using Send = std::function<void(Message)>;
using tavlin_ui::Rgba;

namespace colors {
inline constexpr Rgba caption{138, 144, 160};
inline constexpr Rgba alert{224, 48, 58};
inline constexpr Rgba notice{34, 180, 90};
}  // namespace colors

// Caption: 11 px in the caption colour, wrapping.
QLabel* label(std::string_view text = {});
// A label at `px` in the default text colour.
QLabel* text_label(int px, std::string_view text = {});
// 12 px, inset 3/8, secondary look; never shown disabled.
QPushButton* small_button(std::string_view text, std::function<void()> press);
// A small button in the primary look while on, secondary while off.
QPushButton* toggle_button(std::string_view text, std::function<void()> press);
void show_toggle(QPushButton* button, bool on);
// One tab of a strip: 12 px, inset 5/4, primary while active, text look
// otherwise; fills its share of the strip's width.
QPushButton* tab(std::string_view text, std::function<void()> press);
void show_tab(QPushButton* button, bool active);
// A flat text-look button at `px` with `inset`.
QPushButton* text_button(std::string_view text, int px, tavlin_ui::Inset inset, std::function<void()> press);
// The button's tip, shown below it and kept inside the window.
QPushButton* with_tip(QPushButton* button, std::string_view tip);

// "Caption: value" above a slider over an inclusive range in `step`s.
// Every move by the user runs `moved` with the new value; syncing never
// does, and a slider being dragged is left alone.
class EditSlider : public QWidget {
 public:
  EditSlider(float start, float end, float step, std::function<void(float)> moved, QWidget* parent = nullptr);
  // The caption shows `value` as given; the handle stands at it limited to
  // the range.
  void sync(std::string_view caption, float value);
  QLabel* caption() const { return caption_; }
  QSlider* slider() const { return slider_; }

 private:
  tavlin_ui::SliderScale scale_;
  QLabel* caption_;
  QSlider* slider_;
  bool syncing_ = false;
};

// A pick list of texts; choosing runs `chosen` with the entry's position.
// Syncing never runs it. The shown text may be one that is not an entry.
class Pick : public QComboBox {
 public:
  explicit Pick(std::function<void(int)> chosen, QWidget* parent = nullptr);
  // Replaces the entries when they differ and shows `current`.
  void sync(const std::vector<std::string>& entries, std::string_view current);

 private:
  std::vector<std::string> entries_;
  bool syncing_ = false;
};

// A text field that keeps what is typed while it has focus and shows the
// value last synced once focus leaves (a box typed "12.7" shows "13").
// Every edit by the user runs `edited`.
class Field : public QLineEdit {
 public:
  explicit Field(std::function<void(std::string)> edited, QWidget* parent = nullptr);
  void sync(std::string_view text);

 protected:
  void focusOutEvent(QFocusEvent* e) override;

 private:
  QString wanted_;
};

// A check box at `px` with a 16 px box; toggling by the user runs
// `toggled` with the new state, syncing never does.
class Check : public QCheckBox {
 public:
  Check(int px, std::function<void(bool)> toggled, QWidget* parent = nullptr);
  void sync(std::string_view text, bool on);

 private:
  bool syncing_ = false;
};

// The look of the fields, pick lists and check boxes above, given once to
// the window (a style sheet per widget would be parsed once per widget).
QString sheet();

// A round colour button, 18 px, with a 3 px white ring while it is the
// current colour and a 1 px caption-grey ring otherwise.
class SwatchButton : public QAbstractButton {
 public:
  explicit SwatchButton(Rgba colour, QWidget* parent = nullptr);
  void show_current(bool current);
  bool current() const { return current_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Rgba colour_;
  bool current_ = false;
};

// Widgets whose text is a catalogue key, relabelled together after a
// change of language.
class Labels {
 public:
  QAbstractButton* add(QAbstractButton* b, std::string key, std::string prefix = {}) {
    entries_.push_back({nullptr, b, nullptr, std::move(key), std::move(prefix)});
    return b;
  }
  // The field's placeholder.
  template <class F>
  F* placeholder(F* f, std::string key) {
    entries_.push_back({nullptr, nullptr, f, std::move(key), {}});
    return f;
  }
  QPushButton* add(QPushButton* b, std::string key, std::string prefix = {}) {
    entries_.push_back({nullptr, b, nullptr, std::move(key), std::move(prefix)});
    return b;
  }
  QLabel* add(QLabel* l, std::string key, std::string prefix = {}) {
    entries_.push_back({l, nullptr, nullptr, std::move(key), std::move(prefix)});
    return l;
  }
  // Sets every text (the prefix then t(key)) when the language differs
  // from the last call's; `force` sets them anyway.
  void sync(bool force = false);

 private:
  struct Entry {
    QLabel* label;
    QAbstractButton* button;
    QLineEdit* field;
    std::string key, prefix;
  };
  std::vector<Entry> entries_;
  std::string language_;
};

// A column (spacing `spacing`, no margins) of `children`.
QWidget* column(std::vector<QWidget*> children, int spacing);
// A reading-order row with spacing and items centred vertically.
tavlin_ui::DirRow* row(std::vector<QWidget*> children, int spacing);
// A wrapping reading-order row.
QWidget* flow(std::vector<QWidget*> children, int spacing);

}  // namespace tavlin_5::view
