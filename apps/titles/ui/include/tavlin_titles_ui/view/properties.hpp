#pragma once
// The Layer tab of the side panel: the selected layer's name, position and
// size, the controls of its kind (text style, colours, shape, picture,
// ticker, clock) and its in and out animations. Every control sends one
// message; nothing is kept here but the widgets.
//
// Threads: interface thread only.
#include <array>
#include <optional>
#include <tuple>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/view/model.hpp"
#include "tavlin_titles_ui/view/widgets.hpp"

namespace tavlin_5::view {

// One colour of the selected layer: caption, ten swatches, the hex input
// and the opacity. Hidden when the layer has no such colour.
class ColorControls : public QWidget {
 public:
  ColorControls(Send send, edit::ColorTarget target, std::string caption_key, QWidget* parent = nullptr);
  void sync(const App& app, const Layer& layer, bool relabel);
  QPushButton* swatch(size_t i) const { return swatches_[i]; }
  Field* hex() const { return hex_; }
  QLabel* opacity_caption() const { return opacity_caption_; }
  EditSlider* opacity() const { return opacity_; }

 private:
  edit::ColorTarget target_;
  std::string caption_key_;
  QLabel* caption_;
  std::array<QPushButton*, kSwatches.size()> swatches_{};
  std::array<int, kSwatches.size()> swatch_border_{};
  Field* hex_;
  QLabel* opacity_caption_;
  EditSlider* opacity_;
  tavlin_media::Rgba current_{};
};

// Font, size, weight and style, vertical position, spacing, colour,
// outline and shadow of a Text, Ticker or Clock layer.
class TextStyleControls : public QWidget {
 public:
  TextStyleControls(Send send, bool text_layer, QWidget* parent = nullptr);
  void sync(const App& app, const Layer& layer, bool relabel);
  Pick* font() const { return font_; }
  EditSlider* line_height() const { return line_height_; }
  Check* wrap() const { return wrap_; }
  ColorControls* color() const { return color_; }

 private:
  Labels labels_;
  bool text_layer_;
  Pick* font_;
  std::vector<Choice<std::string>> fonts_;
  std::vector<std::string> font_labels_;
  tavlin_ui::Changed<std::tuple<const std::string*, size_t, std::string>> fonts_listed_;
  EditSlider* size_;
  Check* bold_;
  Check* italic_;
  Check* uppercase_;
  Check* wrap_;
  EditSlider* line_height_;
  std::array<QPushButton*, 3> valign_{};
  EditSlider* letter_spacing_;
  ColorControls* color_;
  EditSlider* outline_;
  ColorControls* outline_color_;
  Check* shadow_;
  QWidget* shadow_box_;
  EditSlider* shadow_x_;
  EditSlider* shadow_y_;
  EditSlider* shadow_blur_;
  ColorControls* shadow_color_;
};

// The heading and the in and out sections.
class AnimationControls : public QWidget {
 public:
  explicit AnimationControls(Send send, QWidget* parent = nullptr);
  void sync(const tavlin_media::Anim& in, const tavlin_media::Anim& out, bool relabel);
  Pick* kind(bool out) const { return sections_[out].kind; }
  EditSlider* duration(bool out) const { return sections_[out].duration; }
  EditSlider* delay(bool out) const { return sections_[out].delay; }

 private:
  struct Section {
    QLabel* caption;
    Pick* kind;
    EditSlider* duration;
    EditSlider* delay;
  };
  Labels labels_;
  std::array<Section, 2> sections_{};
};

// The count-down length as minutes and seconds.
class LengthRow : public QWidget {
 public:
  // `send_seconds` gets the new length in whole seconds.
  explicit LengthRow(std::function<void(int64_t)> send_seconds, QWidget* parent = nullptr);
  void sync(int64_t seconds, bool relabel);
  Field* minutes() const { return minutes_; }
  Field* seconds() const { return seconds_; }

 private:
  QLabel* caption_;
  Field* minutes_;
  Field* seconds_;
  int64_t shown_minutes_ = 0;
  int64_t shown_seconds_ = 0;
};

class PropertiesPanel : public QWidget {
 public:
  explicit PropertiesPanel(Send send, QWidget* parent = nullptr);
  void sync(const App& app, bool relabel);
  QLabel* hint() const { return hint_; }
  Field* box(size_t axis) const { return boxes_[axis]; }
  Field* name() const { return name_; }
  // The Text layer's own text.
  Field* text_input() const { return text_text_; }
  QWidget* section(size_t kind) const { return sections_[kind]; }
  TextStyleControls* text_style() const { return text_style_; }
  ColorControls* rect_color() const { return rect_color_; }
  LengthRow* length() const { return length_; }
  Pick* clock_mode() const { return clock_mode_; }

 private:
  void build_text(Send send);
  void build_rect(Send send);
  void build_image(Send send);
  void build_ticker(Send send);
  void build_clock(Send send);
  void sync_kind(const App& app, const Layer& layer, bool relabel);

  Labels labels_;
  QLabel* hint_;
  QWidget* body_;
  Field* name_;
  std::array<Field*, 4> boxes_{};
  size_t index_ = 0;
  std::array<QWidget*, 5> sections_{};
  AnimationControls* animation_;
  // Text
  Field* text_field_;
  Field* text_text_;
  std::array<QPushButton*, 3> text_align_{};
  TextStyleControls* text_style_;
  // Rect
  Check* ellipse_;
  EditSlider* radius_;
  ColorControls* rect_color_;
  Check* gradient_;
  ColorControls* gradient_color_;
  EditSlider* gradient_angle_;
  EditSlider* border_;
  ColorControls* border_color_;
  // Image
  QLabel* image_path_;
  EditSlider* image_opacity_;
  Field* image_field_;
  // Ticker
  Field* ticker_field_;
  Field* ticker_text_;
  EditSlider* ticker_speed_;
  Field* ticker_separator_;
  std::array<QPushButton*, 2> ticker_direction_{};
  TextStyleControls* ticker_style_;
  // Clock
  Field* clock_field_;
  Pick* clock_mode_;
  Pick* clock_format_;
  Field* clock_format_text_;
  LengthRow* length_;
  QWidget* target_box_;
  Field* clock_target_;
  std::array<QPushButton*, 3> clock_align_{};
  TextStyleControls* clock_style_;
};

}  // namespace tavlin_5::view
