// The keyboard shortcuts: one table from a key press to a message.
#include <optional>

#include "tavlin_replay/app/app.hpp"

namespace tavlin_3::app {

namespace {

// The message of a key with the app as it is, or nothing. Only the arrows
// repeat and care about Shift.
std::optional<Message> shortcut(const App& app, const KeyEvent& key) {
  const int64_t fps = app.engine->settings().fps;
  if (!key.named.empty()) {
    const std::string& n = key.named;
    if (key.repeat && n != "ArrowLeft" && n != "ArrowRight" && n != "ArrowUp" && n != "ArrowDown")
      return std::nullopt;
    if (n == "Enter") return msg::SaveEvent{};
    if (n == "Tab")
      return msg::SelectChannel{app.saved.two_channels ? 1 - std::min<size_t>(app.channel, 1) : 0};
    if (n == "Space") return msg::TogglePlay{};
    if (n == "Escape") return msg::GoLive{};
    if (n == "ArrowLeft") return msg::Step{key.shift ? -fps : -1};
    if (n == "ArrowRight") return msg::Step{key.shift ? fps : 1};
    if (n == "ArrowUp") return msg::NudgeSpeed{0.05f};
    if (n == "ArrowDown") return msg::NudgeSpeed{-0.05f};
    return std::nullopt;
  }
  if (key.repeat || key.character.empty()) return std::nullopt;
  if (key.character.size() == 1) {
    switch (key.character[0] | 0x20) {  // ASCII letters: upper and lower case alike
      case 'i':
        return msg::MarkIn{};
      case 'j':
        return msg::Shuttle{-1};
      case 'k':
        return msg::Pause{};
      case 'l':
        return msg::Shuttle{1};
      case 'o':
        return msg::MarkOut{};
      case 'q':
        return msg::ToggleQuad{};
      default:
        break;
    }
  }
  const char c = key.character[0];
  if (c >= '1' && c <= '9') {
    const auto cameras = app.engine->cameras();
    const size_t at = size_t(c - '1');
    if (at < cameras.size()) return msg::SelectCamera{cameras[at].id};
  }
  return std::nullopt;
}

}  // namespace

Task App::on_key(const KeyEvent& key) {
  if (dialog) {
    // An open dialog takes only Escape, which closes it unapplied.
    if (key.named == "Escape") return update(msg::CloseDialog{});
    return Task::unchanged();
  }
  if (auto m = shortcut(*this, key)) return update(std::move(*m));
  return Task::unchanged();
}

}  // namespace tavlin_3::app
