#pragma once
// The dialog pieces of the window kit as Zezuvu uses them, and the two
// effect controls of the input editor. The effect controls keep a copy of
// the whole settings value they edit and send it whole, with only their
// own field changed.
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
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/blocks.hpp"

namespace tavlin_1::ui::dialogs {

using tavlin_ui::CaptionedSlider;
using tavlin_ui::CaptionedToggle;
using tavlin_ui::Label;
using tavlin_ui::label;
using tavlin_ui::SliderScale;
using tavlin_ui::TabButton;

template <class Tab>
TabButton* tab_button(Tab current, Tab tab, std::string key, const Sender& send, Message message) {
  return tavlin_ui::tab_button(current, tab, std::move(key),
                               [send, message = std::move(message)] { send(message); });
}

// The captioned slider of one field of `V` (an Effects or AudioFx value).
template <class V>
class FxSlider : public CaptionedSlider {
 public:
  using Setter = std::function<void(V&, float)>;
  using Wrap = std::function<Message(V)>;
  FxSlider(V value, std::string key, float start, float end, float current, std::string_view readout,
           Setter set, float step, Wrap wrap, Sender send)
      : CaptionedSlider(std::move(key), SliderScale{start, end, step}),
        value_(std::move(value)),
        set_(std::move(set)),
        wrap_(std::move(wrap)),
        send_(std::move(send)) {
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
FxSlider<V>* fx_slider(V value, std::string key, float start, float end, float current,
                       std::string_view readout, typename FxSlider<V>::Setter set, float step,
                       typename FxSlider<V>::Wrap wrap, const Sender& send) {
  return new FxSlider<V>(std::move(value), std::move(key), start, end, current, readout, std::move(set), step,
                         std::move(wrap), send);
}

template <class V>
class FxToggle : public CaptionedToggle {
 public:
  using Setter = std::function<void(V&, bool)>;
  using Wrap = std::function<Message(V)>;
  FxToggle(V value, std::string key, bool current, Setter set, Wrap wrap, Sender send)
      : CaptionedToggle(std::move(key)),
        value_(std::move(value)),
        set_(std::move(set)),
        wrap_(std::move(wrap)),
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
