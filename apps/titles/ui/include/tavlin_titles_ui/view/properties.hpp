#pragma once
// The Layer tab of the side panel: the selected layer's name, position and
// size, the controls of its kind (text style, colours, shape, picture,
// ticker, clock) and its in and out animations. Every control sends one
// message; nothing is kept here but the widgets.
//
// Threads: interface thread only.
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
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
  SwatchButton* swatch(size_t i) const { return swatches_[i]; }
  Field* hex() const { return hex_; }
  QLabel* opacity_caption() const { return opacity_caption_; }
  EditSlider* opacity() const { return opacity_; }

 private:
  edit::ColorTarget target_;
  std::string caption_key_;
  QLabel* caption_ = nullptr;
  std::array<SwatchButton*, kSwatches.size()> swatches_{};
  Field* hex_ = nullptr;
  QLabel* opacity_caption_ = nullptr;
  EditSlider* opacity_ = nullptr;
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
  Pick* font_ = nullptr;
  std::vector<Choice<std::string>> fonts_;
  std::vector<std::string> font_labels_;
  tavlin_ui::Changed<std::tuple<const std::string*, size_t, std::string>> fonts_listed_;
  EditSlider* size_ = nullptr;
  Check* bold_ = nullptr;
  Check* italic_ = nullptr;
  Check* uppercase_ = nullptr;
  Check* wrap_ = nullptr;
  EditSlider* line_height_ = nullptr;
  std::array<QPushButton*, 3> valign_{};
  EditSlider* letter_spacing_ = nullptr;
  ColorControls* color_ = nullptr;
  EditSlider* outline_ = nullptr;
  ColorControls* outline_color_ = nullptr;
  Check* shadow_ = nullptr;
  QWidget* shadow_box_ = nullptr;
  EditSlider* shadow_x_ = nullptr;
  EditSlider* shadow_y_ = nullptr;
  EditSlider* shadow_blur_ = nullptr;
  ColorControls* shadow_color_ = nullptr;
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
  QLabel* caption_ = nullptr;
  Field* minutes_ = nullptr;
  Field* seconds_ = nullptr;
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
  void ensure_section(size_t kind);

  // What the panel last showed.
  struct Shown {
    std::optional<size_t> selection;
    std::optional<Layer> layer;
    std::map<edit::ColorTarget, std::string> hex;
    const std::string* fonts = nullptr;
    size_t font_count = 0;
    std::string language;
    bool same(const App& app) const;
  };
  std::optional<Shown> shown_;
  Send send_;
  Labels labels_;
  QLabel* hint_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* sections_box_ = nullptr;
  Field* name_ = nullptr;
  std::array<Field*, 4> boxes_{};
  size_t index_ = 0;
  std::array<QWidget*, 5> sections_{};
  AnimationControls* animation_ = nullptr;
  // Text
  Field* text_field_ = nullptr;
  Field* text_text_ = nullptr;
  std::array<QPushButton*, 3> text_align_{};
  TextStyleControls* text_style_ = nullptr;
  // Rect
  Check* ellipse_ = nullptr;
  EditSlider* radius_ = nullptr;
  ColorControls* rect_color_ = nullptr;
  Check* gradient_ = nullptr;
  ColorControls* gradient_color_ = nullptr;
  EditSlider* gradient_angle_ = nullptr;
  EditSlider* border_ = nullptr;
  ColorControls* border_color_ = nullptr;
  // Image
  QLabel* image_path_ = nullptr;
  EditSlider* image_opacity_ = nullptr;
  Field* image_field_ = nullptr;
  // Ticker
  Field* ticker_field_ = nullptr;
  Field* ticker_text_ = nullptr;
  EditSlider* ticker_speed_ = nullptr;
  Field* ticker_separator_ = nullptr;
  std::array<QPushButton*, 2> ticker_direction_{};
  TextStyleControls* ticker_style_ = nullptr;
  // Clock
  Field* clock_field_ = nullptr;
  Pick* clock_mode_ = nullptr;
  Pick* clock_format_ = nullptr;
  Field* clock_format_text_ = nullptr;
  LengthRow* length_ = nullptr;
  QWidget* target_box_ = nullptr;
  Field* clock_target_ = nullptr;
  std::array<QPushButton*, 3> clock_align_{};
  TextStyleControls* clock_style_ = nullptr;
};

}  // namespace tavlin_5::view
