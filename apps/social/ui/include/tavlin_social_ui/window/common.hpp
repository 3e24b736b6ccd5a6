#pragma once
// Small pieces the panels of Viredo's window share: labels that never read
// markup (comments, names and failure texts come from outside), buttons in
// the kit's looks, fields, check boxes and whole-number sliders that send a
// message and leave the user's input alone.
//
// Threads: interface thread only.
#include <functional>
#include <string>
#include <string_view>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "tavlin_social/app/message.hpp"
#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_4::ui {

using Sender = tavlin_ui::Sender<Message>;
using tavlin_ui::ButtonStyle;
using tavlin_ui::Rgba;

// A label that shows its text as typed, never as markup.
QLabel* plain(int px, Rgba colour = Rgba{232, 234, 240}, bool wrap = false);
// A button in one of the kit's looks at `px`; pressing sends `press()`.
QPushButton* button(int px, ButtonStyle look, std::function<void()> press);
// A one-line field at `px` sending `edited(text)` on every edit by the user.
QLineEdit* field(int px, std::function<void(std::string)> edited);
// A check box (14 px box, 8 px to its 12 px label) sending `toggled(on)`
// when the user clicks it.
QCheckBox* check(std::function<void(bool)> toggled);
// A vertical column with the given spacing and no margins, in `parent`.
class QVBoxLayout* column(QWidget* parent, int spacing);
// A container widget holding `layout`.
QWidget* holder(class QLayout* layout);

// A slider over whole numbers lo..hi in `step`s; sends `moved(value)` on
// every move by the user, and show() leaves it alone while dragged.
class WholeSlider : public tavlin_ui::CaptionedSlider {
 public:
  WholeSlider(uint32_t lo, uint32_t hi, uint32_t step, std::function<void(uint32_t)> moved);
  void show(uint32_t value);

 protected:
  void moved(float value) override;

 private:
  uint32_t lo_, hi_;
  std::function<void(uint32_t)> send_;
};

// The platform label: white 10 px text on the platform colour.
QLabel* badge();
void show_badge(QLabel* badge, model::Platform platform);

// A frame in the card look (background 39, 43, 52, radius 6) with an
// optional border; only restyled when the border changes.
void card_look(QWidget* w, float border_width = 0, Rgba border = {});

}  // namespace tavlin_4::ui
