#pragma once
// What Zezuvu's views take from the window kit (libs/ui: setters, tips,
// looks, controls, pictures), its own colours, and the compact button that
// sends a Zezuvu message.
//
// Threads: interface thread only.
#include <string>
#include <string_view>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/controls.hpp"
#include "tavlin_ui/picture.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui/theme.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_1::ui {
using Sender = tavlin_ui::Sender<Message>;
}

namespace tavlin_1::ui::view {

using tavlin_ui::Rgba;

namespace colors {
using tavlin_ui::colors::accent;
using tavlin_ui::colors::muted;
using tavlin_ui::colors::on_air;
using tavlin_ui::colors::warning;
using tavlin_ui::colors::white;
inline constexpr Rgba preview{34, 180, 90};
inline constexpr Rgba notice{208, 212, 220};
inline constexpr Rgba banner{138, 28, 34};
inline constexpr Rgba black{0, 0, 0};
inline constexpr Rgba idle{52, 57, 69};
inline constexpr Rgba card{39, 43, 52};  // tiles and dark cards
}  // namespace colors

// The top of Zezuvu's volume faders (140 %).
inline constexpr float volume_top = 1.4f;

using tavlin_ui::active_look;
using tavlin_ui::active_sheet;
using tavlin_ui::active_style;
using tavlin_ui::centered;
using tavlin_ui::Fader;
using tavlin_ui::fit;
using tavlin_ui::FrameImage;
using tavlin_ui::Inset;
using tavlin_ui::LevelBar;
using tavlin_ui::Look;
using tavlin_ui::PictureBox;
using tavlin_ui::secondary_look;
using tavlin_ui::set_checked;
using tavlin_ui::set_colour;
using tavlin_ui::set_enabled;
using tavlin_ui::set_inset;
using tavlin_ui::set_px;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;
using tavlin_ui::show_field;
using tavlin_ui::shown_tip;
using tavlin_ui::small_button;
using tavlin_ui::Status;
using tavlin_ui::tip;
using tavlin_ui::tip_position;

// A compact button that sends `message`.
QPushButton* small_button(std::string label, const Sender& send, Message message);

}  // namespace tavlin_1::ui::view
