#pragma once
// The window kit: what every application's retained view uses to show its
// state. One way to decide what changed, for every window:
//
//   * A view is built once. After each message its sync(state) passes the
//     whole wanted value of every widget to the setters below (set_text,
//     set_colour, set_visible, set_enabled, set_checked, show_field,
//     active_style, Fader::show_value, LevelBar::show_level, ...). Each
//     setter compares with what the widget already shows and touches the
//     widget only on a difference, so a sync that changes nothing redraws
//     nothing. The widget is the memory: views keep no `shown_*` copies.
//   * Where working out the wanted values costs more than the compare
//     (looking up many texts, rebuilding a list kept by id), the view keeps
//     one Changed<Key> of what that part was last built from, e.g. the
//     language code for texts, and skips the part while the key is equal.
//   * A tick that changed nothing the windows show reports so through its
//     Task (Task::unchanged()); the runner then does not sync at all.
//
// Threads: interface thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>

#include "tavlin_ui/theme.hpp"

namespace tavlin_ui {

// Remembers the key a part of a view was last synced from.
template <class Key>
class Changed {
 public:
  // True (and keeps `key`) when `key` differs from the last one, or on the
  // first call.
  bool operator()(const Key& key) {
    if (last_ && *last_ == key) return false;
    last_ = key;
    return true;
  }
  void forget() { last_.reset(); }

 private:
  std::optional<Key> last_;
};

// Padding of a button, in px: above and below, at the sides.
struct Inset {
  int y = 5, x = 10;
};

enum class Status : std::uint8_t { Active, Hovered, Pressed, Disabled };

// What a button looks like in one status.
struct Look {
  Rgba background;
  Rgba text;
  int radius = 2;
  friend bool operator==(const Look&, const Look&) = default;
};

// The secondary button look of `theme` in `status`.
Look secondary_look(const Theme& theme, Status status);
// The toggle look: `colour` with white text whatever the status when
// selected, the secondary look otherwise.
Look active_look(Rgba colour, bool selected, Status status, const Theme& theme = tavlin_ui::theme());
// The style sheet of a toggle button (rest, hover, pressed, disabled).
QString active_sheet(Rgba colour, bool selected, Inset inset, const Theme& theme = tavlin_ui::theme());
// Gives `button` the toggle look; does nothing when it already has it.
// Callers pass the accent colour for choices and the on-air red for what
// is live.
void active_style(QAbstractButton* button, Rgba colour, bool selected, Inset inset = {});
// The padding of a button in one of the theme's looks.
void set_inset(QAbstractButton* button, Inset inset);

// Text size in px (the font is only replaced when it differs).
void set_px(QWidget* w, int px);
// Text colour of a label (only set when it differs).
void set_colour(QLabel* label, Rgba colour);
// Sets the text only when it differs (no relayout otherwise). In a
// right-to-left language, names and values written left to right inside
// the text ("عرض تقديمي (PowerPoint / PDF)") are isolated (isolate_runs),
// so their brackets and order survive the surrounding direction. Every
// text a window shows goes through these two.
void set_text(QLabel* label, std::string_view text);
void set_text(QAbstractButton* button, std::string_view text);
// `text` with each left-to-right run (from a strong left-to-right
// character to the last left-to-right character, number or bracket it
// closes before the next right-to-left character) wrapped in the Unicode
// isolates FSI (U+2068) and PDI (U+2069).
QString isolate_runs(const QString& text);
void set_visible(QWidget* w, bool visible);
void set_enabled(QWidget* w, bool enabled);
void set_checked(QAbstractButton* button, bool checked);
// Shows `text` in a field unless it has focus, so typing keeps its text,
// cursor and selection; sets it only when it differs.
void show_field(QLineEdit* field, std::string_view text);

// A label at `px` (0: the default size); the muted one in the muted
// colour.
QLabel* text_label(int px = 0, std::string_view text = {});
QLabel* muted_label(int px, std::string_view text = {});
// The caption or hint line of a dialog: 12 px, muted, wrapping.
QLabel* caption_label(std::string_view text = {});

// A compact button: the label at 12 px, inset 3/7, primary look; pressing
// runs `press`.
QPushButton* small_button(std::string_view label, std::function<void()> press);

// Wraps `button` in a tooltip: `text` at 12 px in a rounded box, shown
// while the pointer rests on it, kept inside the window. Calling it again
// changes the text.
enum class TipSide { Above, Below };
QAbstractButton* tip(QAbstractButton* button, std::string_view text, TipSide side = TipSide::Above);
// Where a tooltip of `tip` size for `button` (window coordinates) goes:
// on `side` of it, on the other side when there is no room, moved to stay
// inside the window.
QPoint tip_position(QRect button, QSize tip, QSize window, TipSide side = TipSide::Above);
// The tooltip label shown in `window`, or nullptr.
QLabel* shown_tip(QWidget* window);

// `text` at `px` centred across the full available width.
QLabel* centered(std::string_view text, int px);

}  // namespace tavlin_ui
