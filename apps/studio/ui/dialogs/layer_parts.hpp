#pragma once
// Small widget pieces the dialog bodies of the layer share: sized and
// coloured texts, the toggle look of choice buttons and the danger look.
// Everything here runs on the interface thread.
#include <string_view>

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "tavlin_ui/theme.hpp"
#include "ui/view/common.hpp"

class QLineEdit;
class QScrollArea;

namespace tavlin_1::ui::parts {

inline constexpr tavlin_ui::Rgba kMuted = view::colors::muted;
inline constexpr tavlin_ui::Rgba kAccent = view::colors::accent;
inline constexpr tavlin_ui::Rgba kAmber = view::colors::warning;
inline constexpr tavlin_ui::Rgba kCard = view::colors::card;

using view::set_px;
void set_text_color(QWidget* w, tavlin_ui::Rgba c);
// A text at `px` pixels, optionally in a colour of its own.
QLabel* text(int px, const QString& s = {});
QLabel* muted(int px, const QString& s = {});
// The dialog caption line: 12 px, muted, wrapping.
QLabel* caption(const QString& s = {});
// The toggle look of a choice button (view::active_style).
inline void set_selected(QPushButton* b, bool selected, tavlin_ui::Rgba color = kAccent) {
  view::active_style(b, color, selected);
}
// The destructive look (the theme's danger colour) or back to primary.
void set_danger(QPushButton* b, bool danger);
// A vertical scroll bar 10 px wide with a 10 px handle and no margin.
void thin_scroll_bar(QScrollArea* area);
// Sets the text when it differs; a focused field keeps what is typed.
void show_text(QLineEdit* field, const QString& s);
inline void show_text(QLabel* label, const QString& s) {
  if (label->text() != s) label->setText(s);
}
inline void show_text(QPushButton* button, const QString& s) {
  if (button->text() != s) button->setText(s);
}

}  // namespace tavlin_1::ui::parts
