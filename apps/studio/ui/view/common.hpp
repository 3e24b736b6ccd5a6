#pragma once
// Small pieces every Zezuvu view shares: the colour table, the compact
// button, the in-window tooltip, a full-width centred text and the toggle
// look of buttons that show an on/off or selected state.
//
// Threads: interface thread only.
#include <functional>
#include <string>
#include <string_view>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/theme.hpp"

namespace tavlin_1::ui {
using Sender = tavlin_ui::Sender<Message>;
}

namespace tavlin_1::ui::view {

using tavlin_ui::Rgba;

namespace colors {
inline constexpr Rgba muted{138, 144, 160};
inline constexpr Rgba accent{47, 124, 246};
inline constexpr Rgba on_air{224, 48, 58};
inline constexpr Rgba preview{34, 180, 90};
inline constexpr Rgba warning{240, 160, 32};
inline constexpr Rgba notice{208, 212, 220};
inline constexpr Rgba banner{138, 28, 34};
inline constexpr Rgba white{255, 255, 255};
inline constexpr Rgba black{0, 0, 0};
inline constexpr Rgba idle{52, 57, 69};
inline constexpr Rgba card{39, 43, 52};  // tiles and dark cards
}  // namespace colors

// Padding of a button, in px: above and below, at the sides.
struct Inset {
  int y = 5, x = 10;
};

enum class Status : uint8_t { Active, Hovered, Pressed, Disabled };

// What a button looks like in one status.
struct Look {
  Rgba background;
  Rgba text;
  int radius = 2;
  friend bool operator==(const Look&, const Look&) = default;
};

// The secondary button look of `theme` in `status`.
Look secondary_look(const tavlin_ui::Theme& theme, Status status);
// The toggle look: `colour` with white text whatever the status when
// selected, the secondary look otherwise.
Look active_look(Rgba colour, bool selected, Status status, const tavlin_ui::Theme& theme = tavlin_ui::theme());
// The style sheet of a toggle button (rest, hover, pressed, disabled).
QString active_sheet(Rgba colour, bool selected, Inset inset, const tavlin_ui::Theme& theme = tavlin_ui::theme());

// Gives `button` the toggle look; does nothing when it already has it.
void active_style(QAbstractButton* button, Rgba colour, bool selected, Inset inset = {});
// The padding of a button in one of the shared looks.
void set_inset(QAbstractButton* button, Inset inset);

// Text size in px (the font is only replaced when it differs).
void set_px(QWidget* w, int px);
// Text colour of a label (only set when it differs).
void set_colour(QLabel* label, Rgba colour);
// Sets the text only when it differs (no relayout otherwise).
void set_text(QLabel* label, std::string_view text);
void set_text(QAbstractButton* button, std::string_view text);
void set_visible(QWidget* w, bool visible);
// Shows `text` in a field unless it has focus, so typing keeps its text,
// cursor and selection; sets it only when it differs.
void show_field(QLineEdit* field, std::string_view text);

// A compact button: the label at 12 px, inset 3/7, primary look; pressing
// runs `press`.
QPushButton* small_button(std::string_view label, std::function<void()> press);
QPushButton* small_button(std::string label, const Sender& send, Message message);

// Wraps `button` in a tooltip: `text` at 12 px in a rounded box, shown
// above the button while the pointer rests on it, kept inside the window.
// Calling it again changes the text.
QAbstractButton* tip(QAbstractButton* button, std::string_view text);
// Where the tooltip of `button` (in window coordinates) goes: above it,
// below when there is no room above, moved sideways to stay inside.
QPoint tip_position(QRect button, QSize tip, QSize window);
// The tooltip label shown in `window`, or nullptr.
QLabel* shown_tip(QWidget* window);

// `text` at `px` centred across the full available width.
QLabel* centered(std::string_view text, int px);

}  // namespace tavlin_1::ui::view
