#pragma once
// What Call's window shows, worked out without Qt: the texts, colours,
// styles and enabled rules of the top bar, the guest cards, the sidebar and
// the chat. The widgets only put these on screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavlin_call/app/app.hpp"
#include "tavlin_ui/theme.hpp"

namespace call::view {

using app::FeedOption;
using app::QualityOption;
using engine::SlotInfo;
using tavlin_ui::Rgba;

namespace colors {
inline constexpr Rgba grey{138, 144, 160};
inline constexpr Rgba amber{240, 160, 32};
inline constexpr Rgba green{34, 180, 90};
inline constexpr Rgba red{224, 48, 58};
inline constexpr Rgba dim{52, 57, 69};
inline constexpr Rgba card{39, 43, 52};
inline constexpr Rgba talk_idle{58, 63, 75};
inline constexpr Rgba white{255, 255, 255};
inline constexpr Rgba shade{0, 0, 0, 0.7f};
inline constexpr Rgba black{0, 0, 0};
inline constexpr Rgba host_bubble{31, 79, 154};
inline constexpr Rgba guest_bubble{39, 43, 52};
}  // namespace colors

// The window kit's button looks, without Qt.
enum class Style : uint8_t { Primary, Secondary, Text, Danger, Success };

struct Coloured {
  std::string text;
  Rgba colour;
  friend bool operator==(const Coloured&, const Coloured&) = default;
};

// "● " and the server status, coloured.
Coloured status_line(const engine::ServerStatus& status);
struct Button {
  std::string text;
  Style style = Style::Secondary;
  bool enabled = true;
  friend bool operator==(const Button&, const Button&) = default;
};
Button server_button(bool running);

// Minutes (not limited to two digits), a colon and seconds, both at least
// two digits: "125:07", "01:05".
std::string clock_text(engine::Clock::duration d);
// The statistics line; "—" for an unknown picture size or round trip.
std::string stats_text(const media::PeerStats& stats);
// The slot's name, else "Guest {n}" with n = slot + 1.
std::string guest_name(uint8_t slot, const SlotInfo& info);

enum class SlotState : uint8_t { Free, Waiting, Connecting, Live, Lost };
SlotState slot_state(const SlotInfo& info);

// Options of a card's feed list: the return source, the multiview, every
// other slot as "n · name", nothing.
std::vector<FeedOption> feed_options(const std::vector<SlotInfo>& slots, uint8_t slot);
// The entry equal to `feed`, or none (a guest set to see themselves).
std::optional<size_t> feed_selection(const std::vector<FeedOption>& options,
                                     const settings::ReturnFeed& feed);
std::vector<QualityOption> quality_options();
size_t quality_selection(settings::Quality quality);

// Everything a guest card shows, in the current language.
struct CardModel {
  std::string number;
  std::string name;
  bool screen = false;
  bool recording = false;  // the "● REC" mark
  Coloured badge;
  Rgba border;
  std::optional<std::string> connected;
  bool waiting_bar = false;
  Button reconnect, hang_up;
  Style mute = Style::Secondary;
  float volume = 1.0f;  // within the slider's 0..1.4
  float level = 0.0f;   // 0..1
  bool talking = false;
  std::string talk;
  Rgba talk_colour;
  Button hears_show, chat, record, mic_off;
  std::optional<std::string> stats;
  std::optional<std::string> srt;
  std::vector<std::string> errors;
  friend bool operator==(const CardModel&, const CardModel&) = default;
};
CardModel card_model(uint8_t slot, const SlotInfo& info);

// The sidebar's microphone list: "No microphone" first (none), then the
// devices; the selection is the settings' name, listed even when the
// device is gone.
struct MicList {
  std::vector<std::string> labels;
  std::vector<std::optional<std::string>> devices;  // parallel to labels
  size_t selected = 0;
  friend bool operator==(const MicList&, const MicList&) = default;
};
MicList mic_list(const std::vector<std::string>& microphones, const std::optional<std::string>& chosen);
// The larger of two peaks (a NaN one ignored), limited to 0..1.
float peak(std::pair<float, float> levels);
Button mic_button(bool muted);
// Record all, or stop all while a slot's recording runs.
Button record_all_button(const std::vector<SlotInfo>& slots);

// Chat: a bubble sits at the right edge when exactly one of "from the host"
// and "right-to-left language" holds.
bool bubble_at_right(bool from_host, bool rtl);
std::string chat_title(uint8_t slot, const std::vector<SlotInfo>& slots);

// The open dialog's title.
std::string dialog_title(const app::Dialog& dialog);

}  // namespace call::view
