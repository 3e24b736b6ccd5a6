// The keyboard: shortcuts and nudges of the selected layer.
#include "tavlin_titles/app/app.hpp"

namespace tavlin_5 {

Task App::on_key(const KeyEvent& key) {
  // Acting on the press alone makes one stroke run its shortcut once.
  if (!key.pressed) return {};
  // Named keys are settled inside this block and never reach the Ctrl shortcuts below.
  if (!key.named.empty()) {
    if (key.named == "Enter") return key.ctrl ? handle(message::Take{}) : Task{};
    if (key.named == "Delete") return selection ? handle(message::DeleteLayer{*selection}) : Task{};
    if (key.named == "Escape") {
      selection.reset();
      return {};
    }
    float dx = 0, dy = 0;
    if (key.named == "ArrowLeft")
      dx = -1;
    else if (key.named == "ArrowRight")
      dx = 1;
    else if (key.named == "ArrowUp")
      dy = -1;
    else if (key.named == "ArrowDown")
      dy = 1;
    else
      return {};
    // Tested before geometry_run, so a nudge without a valid layer takes no undo step.
    if (!selection || *selection >= template_.layers.size()) return {};
    float step = key.shift ? 10.0f : 1.0f;
    // Has to run before the box moves, because it may snapshot the template. Further nudges of the
    // same layer join the same undo step.
    geometry_run(*selection);
    auto& b = template_.layers[*selection].bounds;
    b.x += dx * step;
    b.y += dy * step;
    return {};
  }
  if (!key.ctrl || key.character.size() != 1) return {};
  // The window reports the key's own character; Shift makes a letter a
  // capital, as the keyboard layout would.
  char c = key.character[0];
  // Ctrl+Shift+Z arrives as 'z' with shift set, becomes 'Z' here and so redoes instead of undoing.
  if (key.shift && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  switch (c) {
    case '+':
    case '=':
      return handle(message::ZoomBy{1.25f});
    case '-':
      // 0.8 is the inverse of 1.25, so one step in and one step out lead from 1 to 1.25 and back
      // to 1.
      return handle(message::ZoomBy{0.8f});
    case '0':
      return handle(message::Fit{});
    case 'z':
      undo_step();
      return {};
    case 'Z':
    case 'y':
      redo_step();
      return {};
    case 'c':
      return handle(message::Copy{});
    case 'd':
      return handle(message::Duplicate{});
    case 's':
      return handle(message::Save{});
    case 'v':
      return handle(message::Paste{});
    default:
      return {};
  }
}

}  // namespace tavlin_5
