#pragma once
// What Call's widgets share: the sender of the window's messages and small
// makers of labels and buttons that put a view model's values on screen
// through the window kit's setters.
//
// Threads: interface thread only.
#include <functional>
#include <string_view>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "tavlin_call/app/app.hpp"
#include "tavlin_call/view/model.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/view.hpp"

namespace call::ui {

using app::App;
using app::Message;
using Sender = tavlin_ui::Sender<Message>;
namespace msg = app::msg;

// A label of `px` that shows its text as typed (guest names and chat lines
// are never markup).
QLabel* plain_label(int px, tavlin_ui::Rgba colour = {}, bool coloured = false);
// A button of `px` with padding `inset` in `style` that posts `press()`.
QPushButton* button(int px, tavlin_ui::Inset inset, view::Style style, std::function<void()> press);
// Text, look and enabled state of a view model's button.
void show_button(QPushButton* b, const view::Button& model);
void set_style(QPushButton* b, view::Style style);
// Replaces a combo box's entries when they differ, and selects `index`
// (-1: none), without sending anything.
void show_choices(QComboBox* box, const std::vector<std::string>& labels, int index);
// The tooltip of a card's button (the kit's tip, which draws its own text
// size).
void call_tip(QAbstractButton* b, std::string_view text);

}  // namespace call::ui
