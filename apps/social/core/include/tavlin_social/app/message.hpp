/*
 * Defines one small struct per event or user action and joins them in a variant, which App::update
 * takes by value. Structs without fields only signal that something happened; the others carry the
 * new value, or an index or id saying which entry is meant. A new message needs its struct, its
 * place in the variant and a new count in the assertion at the end.
 */
#pragma once
// The one message type of Viredo's window, in the order the window's
// controls appear in the handler. Qt-free.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavlin_social/export/csv.hpp"
#include "tavlin_social/style/style.hpp"
#include "tavlin_ui/language_menu.hpp"

namespace tavlin_4 {

enum class CentreTab : uint8_t { Feed, Favourites, Poll, Style };
using export_::ExportList;
// In the order of the model::SourceConfig variants: kind n makes variant n.
enum class NewKind : uint8_t { Twitch, YouTube, Facebook, Bluesky, Kick, Rss, Irc };
// Kept by hand: it must change together with NewKind.
inline constexpr int NEW_KIND_COUNT = 7;

namespace msg {
// Carries no time; App reads its own clock through now().
struct Tick {};
struct Language {
  tavlin_ui::LanguageMessage message;
};
struct NewSource {
  NewKind kind;
};
struct SourceField {
  // Position in NewSourceForm::fields, which holds two strings.
  size_t index;  // 0 or 1
  std::string text;
};
struct AddSource {};
struct CancelSource {};
// Carries the wanted state, not a request to flip the current one.
struct ToggleSource {
  size_t index;
  bool on;
};
struct RemoveSource {
  size_t index;
};
struct Blocked {
  std::string text;
};
struct OnlyKeywords {
  std::string text;
};
struct AutoApprove {
  std::string text;
};
struct Unblock {
  size_t index;
};
struct ManualName {
  std::string text;
};
struct ManualText {
  std::string text;
};
struct SendManual {};
struct Filter {
  std::string text;
};
struct Tab {
  CentreTab tab;
};
// `op` names one of the moderation operations (a string literal).
struct Moderate {
  // A view does not own its characters, so the text must outlive the message; a string literal
  // does.
  std::string_view op;
  // Comment ids start at 1, so the default 0 matches no numbered comment.
  uint64_t id = 0;
};
// Uses the comment's id, which stays the same when the lists shift, unlike an index.
struct StartEdit {
  uint64_t id;
};
struct EditText {
  std::string text;
};
struct SaveEdit {};
struct CancelEdit {};
struct AutoToggle {
  bool on;
};
struct AutoSecs {
  uint32_t seconds;
};
struct Repeat {
  bool on;
};
struct CopyLink {
  std::string text;
};
struct Export {
  ExportList list;
};
// The written file's path, none when the dialog was cancelled, or the
// error text.
struct Exported {
  // Test the outer expected before looking at the optional: an empty optional is a cancelled
  // dialog, not an error.
  std::expected<std::optional<std::string>, std::string> result;
};
struct StyleKind {
  style::Kind kind;
};
struct StylePosition {
  style::Position position;
};
struct PlatformAccent {
  bool on;
};
struct Swatch {
  uint8_t r, g, b;
};
struct AccentHex {
  std::string text;
};
struct ShowAvatar {
  bool on;
};
struct ShowPlatform {
  bool on;
};
struct StyleSize {
  uint32_t percent;
};
struct TickerSpeed {
  uint32_t speed;
};
struct PollQuestion {
  std::string text;
};
struct PollLabel {
  size_t index;
  std::string text;
};
struct PollKeywords {
  size_t index;
  std::string text;
};
struct PollAddOption {};
struct PollRemoveOption {
  size_t index;
};
struct PollOpen {
  bool on;
};
struct PollVisible {
  bool on;
};
struct PollReset {};
struct HideVotes {
  bool on;
};
struct Lan {
  bool on;
};
}  // namespace msg

using Message = std::variant<
    msg::Tick, msg::Language, msg::NewSource, msg::SourceField, msg::AddSource, msg::CancelSource,
    msg::ToggleSource, msg::RemoveSource, msg::Blocked, msg::OnlyKeywords, msg::AutoApprove, msg::Unblock,
    msg::ManualName, msg::ManualText, msg::SendManual, msg::Filter, msg::Tab, msg::Moderate, msg::StartEdit,
    msg::EditText, msg::SaveEdit, msg::CancelEdit, msg::AutoToggle, msg::AutoSecs, msg::Repeat, msg::CopyLink,
    msg::Export, msg::Exported, msg::StyleKind, msg::StylePosition, msg::PlatformAccent, msg::Swatch,
    msg::AccentHex, msg::ShowAvatar, msg::ShowPlatform, msg::StyleSize, msg::TickerSpeed, msg::PollQuestion,
    msg::PollLabel, msg::PollKeywords, msg::PollAddOption, msg::PollRemoveOption, msg::PollOpen,
    msg::PollVisible, msg::PollReset, msg::HideVotes, msg::Lan>;

// Stops the build when an alternative is added or removed without updating this number.
static_assert(std::variant_size_v<Message> == 47);

}  // namespace tavlin_4
