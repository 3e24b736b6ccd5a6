#pragma once
// The pieces the dialogs repeat: the caption line above a field, one tab
// of a tab row, and the two effect controls of the input editor. The
// effect controls keep a copy of the whole settings value they edit and
// send it whole, with only their own field changed.
//
// Threads: interface thread only.
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include "tavlin_i18n/i18n.hpp"
#include "ui/view/common.hpp"

namespace tavlin_1::ui::dialogs {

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
// look while its tab is shown. Pressing always sends its message.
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
TabButton* tab_button(Tab current, Tab tab, std::string key, const Sender& send, Message message) {
  auto* b = new TabButton(std::move(key), [send, message = std::move(message)] { send(message); });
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

// The captioned slider of one field of `V` (an Effects or AudioFx value).
template <class V>
class FxSlider : public CaptionedSlider {
 public:
  using Setter = std::function<void(V&, float)>;
  using Wrap = std::function<Message(V)>;
  FxSlider(V value, std::string key, float start, float end, float current, std::string_view readout,
           Setter set, float step, Wrap wrap, Sender send)
      : CaptionedSlider(std::move(key), SliderScale{start, end, step}), value_(std::move(value)),
        set_(std::move(set)), wrap_(std::move(wrap)), send_(std::move(send)) {
    show_value(current, readout);
  }
  // The value as the state holds it now, and what the slider shows of it.
  void sync(const V& value, float current, std::string_view readout) {
    value_ = value;
    show_value(current, readout);
  }

 protected:
  void moved(float x) override {
    V copy = value_;
    set_(copy, x);
    send_(wrap_(std::move(copy)));
  }

 private:
  V value_;
  Setter set_;
  Wrap wrap_;
  Sender send_;
};

template <class V>
FxSlider<V>* fx_slider(V value, std::string key, float start, float end, float current, std::string_view readout,
                       typename FxSlider<V>::Setter set, float step, typename FxSlider<V>::Wrap wrap,
                       const Sender& send) {
  return new FxSlider<V>(std::move(value), std::move(key), start, end, current, readout, std::move(set), step,
                         std::move(wrap), send);
}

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

template <class V>
class FxToggle : public CaptionedToggle {
 public:
  using Setter = std::function<void(V&, bool)>;
  using Wrap = std::function<Message(V)>;
  FxToggle(V value, std::string key, bool current, Setter set, Wrap wrap, Sender send)
      : CaptionedToggle(std::move(key)), value_(std::move(value)), set_(std::move(set)), wrap_(std::move(wrap)),
        send_(std::move(send)) {
    show_flag(current);
  }
  void sync(const V& value, bool current) {
    value_ = value;
    show_flag(current);
  }

 protected:
  void toggled_to(bool on) override {
    V copy = value_;
    set_(copy, on);
    send_(wrap_(std::move(copy)));
  }

 private:
  V value_;
  Setter set_;
  Wrap wrap_;
  Sender send_;
};

template <class V>
FxToggle<V>* fx_toggle(V value, std::string key, bool current, typename FxToggle<V>::Setter set,
                       typename FxToggle<V>::Wrap wrap, const Sender& send) {
  return new FxToggle<V>(std::move(value), std::move(key), current, std::move(set), std::move(wrap), send);
}

}  // namespace tavlin_1::ui::dialogs
