// Layer editing: the layer messages, undo snapshots, new layers, property
// edits and the clipboard.
#include <charconv>
#include <cmath>

#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_presets.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/app/paths.hpp"
#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5 {

namespace {

using tavlin_media::LayerKind;

// Clipboard text longer than this is not read as a layer (bytes).
constexpr size_t kMaxClipboardLayer = size_t(1) << 20;

// A finite 32-bit float from the whole trimmed text; "nan" and "inf" are
// not numbers a box can hold.
std::optional<float> parse_f32(std::string_view text) {
  std::string_view t = text::trim_ascii(text);
  if (t.empty()) return std::nullopt;
  float v = 0;
  const char* b = t.data();
  // from_chars does not accept a leading '+', so it is stepped over.
  if (*b == '+') ++b;
  auto [end, ec] = std::from_chars(b, t.data() + t.size(), v);
  // The number has to reach the end of the trimmed text: "12.5" reads, "12px" does not.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The shared shadow look of new text, ticker and clock layers: offset 2 right and 3 down, blurred
// by 6, in partly transparent black.
tavlin_media::TextStyle new_style() {
  tavlin_media::TextStyle s;
  s.shadow_offset = {2.0f, 3.0f};
  s.shadow_blur = 6.0f;
  s.shadow_color = {0, 0, 0, 170};
  return s;
}

constexpr tavlin_media::Rgba kWhite{255, 255, 255, 255};

}  // namespace

// ---- undo ---------------------------------------------------------------------

void App::checkpoint() {
  // Snapshots the whole template, so callers run this before they change anything. A new edit also
  // makes the redo states meaningless, and clearing edit_run means a following run of edits starts
  // with its own snapshot.
  undo.push_back(template_);
  // Keeps the newest 100 snapshots; the 101st pushes out the oldest.
  if (undo.size() > 100) undo.erase(undo.begin());
  redo.clear();
  dirty = true;
  edit_run = edit_run::None{};
}

// Folds a stream of edits into one undo step. The first edit of a given kind on a given layer
// takes the snapshot, and later ones with the same pair return early. Typing five characters into
// one property therefore undoes at once, while switching layer or property starts a new step.
void App::continuous_checkpoint(size_t layer, size_t kind) {
  if (const auto* run = std::get_if<edit_run::Edit>(&edit_run); run && *run == edit_run::Edit{layer, kind})
    return;
  checkpoint();
  // Set after checkpoint, which clears edit_run; the other order would lose the run and snapshot
  // every edit.
  edit_run = edit_run::Edit{layer, kind};
}

// The counterpart of continuous_checkpoint for boxes, keyed by the layer alone. Arrow nudges and
// typed x, y, w or h values on one layer therefore merge into a single undo step.
void App::geometry_run(size_t layer) {
  if (const auto* run = std::get_if<edit_run::Geometry>(&edit_run); run && run->layer == layer) return;
  checkpoint();
  edit_run = edit_run::Geometry{layer};
}

void App::undo_step() {
  if (undo.empty()) return;
  // The current state moves to redo before the snapshot replaces it, so redo_step can bring it
  // back.
  redo.push_back(std::move(template_));
  template_ = std::move(undo.back());
  undo.pop_back();
  // The restored template may have fewer layers than the one just left, and a selection past its
  // end is dropped.
  if (selection && *selection >= template_.layers.size()) selection.reset();
  // Ends the current run. Without this, an edit right after an undo could join the old run, take
  // no snapshot and leave stale redo states behind.
  edit_run = edit_run::None{};
  // The restored template may have other fields, so the value table is matched to it again.
  sync_values();
}

void App::redo_step() {
  if (redo.empty()) return;
  // Mirrors undo_step and pushes directly instead of calling checkpoint, which would clear the
  // redo states still to come.
  undo.push_back(std::move(template_));
  template_ = std::move(redo.back());
  redo.pop_back();
  if (selection && *selection >= template_.layers.size()) selection.reset();
  edit_run = edit_run::None{};
  sync_values();
}

// ---- layers -------------------------------------------------------------------

Layer App::new_text_layer() const {
  // Numbers count from one: with two layers present, the new one is named and given a field with
  // number 3.
  size_t n = template_.layers.size() + 1;
  Layer l;
  l.name = tavlin_i18n::tf("titles.layer.text_n", {{"n", n}});
  // Centred across the 1920 wide stage: 660 + 600 / 2 = 960.
  l.bounds = {660, 480, 600, 100};
  LayerKind::Text k;
  k.field = tavlin_i18n::t("titles.field") + " " + std::to_string(n);
  k.text = tavlin_i18n::t("titles.sample_text");
  k.size = 60;
  k.bold = true;
  k.shadow = true;
  k.color = kWhite;
  k.align = tavlin_media::Align::Center;
  k.style = new_style();
  l.kind = std::move(k);
  l.anim_in = {tavlin_media::AnimKind::Fade, 0.4f, 0};
  l.anim_out = {tavlin_media::AnimKind::Fade, 0.3f, 0};
  return l;
}

Layer App::new_shape_layer() const {
  size_t n = template_.layers.size() + 1;
  Layer l;
  l.name = tavlin_i18n::tf("titles.layer.rect_n", {{"n", n}});
  // Centred both ways: 610 + 700 / 2 = 960 and 440 + 200 / 2 = 540.
  l.bounds = {610, 440, 700, 200};
  LayerKind::Rect k;
  k.color = {16, 20, 32, 220};
  k.radius = 8;
  k.border = 0;
  k.border_color = kWhite;
  l.kind = std::move(k);
  return l;
}

Layer App::new_ticker_layer() const {
  size_t n = template_.layers.size() + 1;
  Layer l;
  l.name = tavlin_i18n::tf("titles.layer.ticker_n", {{"n", n}});
  // Spans the full stage width and ends at 990 + 70 = 1060, leaving 20 below it on a stage 1080
  // high.
  l.bounds = {0, 990, 1920, 70};
  LayerKind::Ticker k;
  // The translated layer name doubles as the field name, under which the text is found in the
  // value table.
  k.field = l.name;
  k.text = tavlin_i18n::t("titles.sample_ticker");
  k.separator = tavlin_media::ticker_separator();
  k.size = 40;
  k.bold = true;
  k.shadow = true;
  k.color = kWhite;
  k.direction = tavlin_media::TickerDirection::Left;
  k.speed = 150;
  k.style = new_style();
  l.kind = std::move(k);
  return l;
}

Layer App::new_clock_layer() const {
  size_t n = template_.layers.size() + 1;
  Layer l;
  l.name = tavlin_i18n::tf("titles.layer.clock_n", {{"n", n}});
  // Sits in the top right corner: 1560 + 300 = 1860 leaves 60 to the right, the same as above.
  l.bounds = {1560, 60, 300, 90};
  LayerKind::Clock k;
  k.field = l.name;
  k.format = "HH:MM:SS";
  k.target = "20:00";
  k.duration = 300;
  k.mode = tavlin_media::ClockMode::TimeOfDay;
  k.size = 60;
  k.bold = true;
  k.shadow = true;
  k.color = kWhite;
  k.align = tavlin_media::Align::Center;
  k.style = new_style();
  l.kind = std::move(k);
  return l;
}

Layer App::new_image_layer(const fs::path& picture) const {
  Layer l;
  // The layer is named after the file without its extension; lossy conversion copes with file
  // names that are not valid UTF-8.
  l.name = picture.has_filename() ? tavlin::utf8::lossy(picture.stem().native()) : std::string();
  l.bounds = {1600, 40, 280, 160};
  LayerKind::Image k;
  k.path = picture;
  k.opacity = 1.0f;
  l.kind = std::move(k);
  return l;
}

// The common end of all new, pasted and duplicated layers. The layer goes on top of the stack and
// becomes the selection, so the hex inputs are refilled only after selection has been set.
void App::add_layer(Layer layer) {
  checkpoint();
  template_.layers.push_back(std::move(layer));
  selection = template_.layers.size() - 1;
  sync_values();
  reset_hex();
  right_tab = RightTab::LayerTab;
}

void App::paste_layer(Layer layer) {
  // The shift of 20 each way keeps a copy from hiding exactly behind its source: a box at 660, 480
  // lands at 680, 500.
  layer.bounds.x += 20;
  layer.bounds.y += 20;
  layer.name = tavlin_i18n::tf("titles.layer.copy_name", {{"name", layer.name}});
  add_layer(std::move(layer));
}

void App::set_template(Template t, std::optional<fs::path> file) {
  // The old template goes onto the undo stack, so opening a file or preset can itself be undone.
  // This also sets dirty, which is why dirty is cleared further down.
  checkpoint();
  template_ = std::move(t);
  saved = template_;
  dirty = false;
  path = std::move(file);
  selection.reset();
  // Values typed for the previous template are thrown away. Defaults come first, then sync_values
  // adds the clock fields that are still missing.
  values = template_.default_values();
  sync_values();
  apply_row();
}

bool App::valid_selection() const { return selection && *selection < template_.layers.size(); }

void App::reset_hex() {
  // Rebuilt from scratch, so targets the selected layer has no colour for keep no text from an
  // earlier layer.
  hex_inputs.clear();
  if (!selection || *selection >= template_.layers.size()) return;
  const Layer& l = template_.layers[*selection];
  for (auto target : edit::kColorTargets)
    if (auto c = edit::color_of(l, target)) hex_inputs[target] = edit::hex_text(*c);
}

Task App::on(message::Select& x) {
  selection = x.index;
  // Selecting a layer ends the current run: edits made after coming back to the same layer form a
  // new undo step.
  edit_run = edit_run::None{};
  reset_hex();
  // While on air the open tab stays where it is, so a click on a layer does not take the operator
  // away from it.
  if (x.index && !on_air) right_tab = RightTab::LayerTab;
  return {};
}

Task App::on(message::AddText&) {
  add_layer(new_text_layer());
  return {};
}

Task App::on(message::AddShape&) {
  add_layer(new_shape_layer());
  return {};
}

Task App::on(message::AddTicker&) {
  add_layer(new_ticker_layer());
  return {};
}

Task App::on(message::AddClock&) {
  add_layer(new_clock_layer());
  return {};
}

Task App::on(message::AddImage&) { return pick_image(); }

Task App::on(message::ReplaceImage&) { return pick_image(); }

Task App::on(message::ImagePicked& x) {
  if (!x.path) return {};
  // The path is checked before any snapshot, so a refused picture leaves no undo step.
  if (auto refusal = picture_path_refusal(*x.path)) {
    notify(std::move(*refusal));
    return {};
  }
  // With an image layer selected the picture is swapped in place and its box and other settings
  // stay; otherwise a new image layer is added.
  if (valid_selection())
    if (auto* img = template_.layers[*selection].kind.get_if<LayerKind::Image>()) {
      checkpoint();
      img->path = *x.path;
      sync_values();
      return {};
    }
  add_layer(new_image_layer(*x.path));
  return {};
}

Task App::on(message::DeleteLayer& x) {
  if (x.index >= template_.layers.size()) return {};
  checkpoint();
  template_.layers.erase(template_.layers.begin() + ptrdiff_t(x.index));
  // Later layers have moved down by one, so a kept index could point at a different layer.
  selection.reset();
  dragging = false;  // the dragged layer may be gone: the next drag is a step of its own
  sync_values();
  return {};
}

Task App::on(message::MoveLayerUp& x) {
  // The last layer has nothing above it. Leaving before the checkpoint keeps a move that does
  // nothing out of the undo history.
  if (x.index + 1 >= template_.layers.size()) return {};
  checkpoint();
  std::swap(template_.layers[x.index], template_.layers[x.index + 1]);
  // The selection follows the moved layer to its new index.
  selection = x.index + 1;
  return {};
}

Task App::on(message::MoveLayerDown& x) {
  if (x.index == 0 || x.index >= template_.layers.size()) return {};
  checkpoint();
  std::swap(template_.layers[x.index], template_.layers[x.index - 1]);
  selection = x.index - 1;
  return {};
}

Task App::on(message::ToggleVisible& x) {
  if (x.index >= template_.layers.size()) return {};
  checkpoint();
  template_.layers[x.index].visible = !template_.layers[x.index].visible;
  // Hiding a layer ends its drag, so dragging it after it is shown again takes a fresh snapshot.
  if (!template_.layers[x.index].visible) dragging = false;
  return {};
}

Task App::on(message::CanvasDrag& x) {
  if (x.finished) {
    dragging = false;
    return {};
  }
  // A drag of a layer that is gone or hidden changes nothing.
  if (x.index >= template_.layers.size() || !template_.layers[x.index].visible) return {};
  // Only the first move of a drag takes a snapshot, so undo returns to the box from before the
  // whole drag however many moves arrived.
  if (!dragging) {
    checkpoint();
    dragging = true;
  }
  template_.layers[x.index].bounds = x.box;
  return {};
}

Task App::on(message::BoxText& x) {
  // Half-typed text such as "-" or an empty box is ignored, and the layer keeps its last good
  // number.
  auto v = parse_f32(x.text);
  if (!v) return {};
  geometry_run(x.index);
  if (x.index >= template_.layers.size()) return {};
  auto& b = template_.layers[x.index].bounds;
  if (x.axis == "x")
    b.x = *v;
  else if (x.axis == "y")
    b.y = *v;
  else if (x.axis == "w")
    b.w = std::max(*v, 1.0f);
  else
    b.h = std::max(*v, 1.0f);
  return {};
}

Task App::on(message::Align& x) {
  if (!valid_selection()) return {};
  checkpoint();
  auto& b = template_.layers[*selection].bounds;
  switch (x.to) {
    case AlignTo::Left:
      b.x = 0;
      break;
    case AlignTo::HCenter:
      // Rounded to whole pixels: a width of 601 gives 659.5 and lands on 660.
      b.x = std::round((1920 - b.w) / 2);
      break;
    case AlignTo::Right:
      b.x = 1920 - b.w;
      break;
    case AlignTo::Top:
      b.y = 0;
      break;
    case AlignTo::VCenter:
      b.y = std::round((1080 - b.h) / 2);
      break;
    case AlignTo::Bottom:
      b.y = 1080 - b.h;
      break;
  }
  return {};
}

Task App::on(message::PropertyEdit& x) {
  // A stale index (the layer is gone) changes nothing and takes no
  // undo step.
  if (!valid_selection()) return {};
  size_t i = *selection;
  // Edits that merge are keyed by layer and edit kind, so a stream of them shares one snapshot;
  // the others each take their own.
  if (edit::merges(x.edit))
    continuous_checkpoint(i, x.edit.index());
  else
    checkpoint();
  Layer& l = template_.layers[i];
  // A value that still equals the layer's old text was never changed by the operator, so it
  // follows the new text. One that differs is kept. The comparison needs the old text and so has
  // to come before edit::apply.
  if (auto* t = std::get_if<edit::Text>(&x.edit)) {
    const std::string* field = nullptr;
    const std::string* text = nullptr;
    if (auto* k = l.kind.get_if<LayerKind::Text>()) field = &k->field, text = &k->text;
    if (auto* k = l.kind.get_if<LayerKind::Ticker>()) field = &k->field, text = &k->text;
    if (field)
      if (auto it = values.find(*field); it != values.end() && it->second == *text) it->second = t->text;
  }
  edit::apply(l, x.edit);
  // Renaming a field makes its old name unknown and the new one missing; sync_values drops the
  // first and adds the second with its default.
  if (std::holds_alternative<edit::Field>(x.edit) || std::holds_alternative<edit::Text>(x.edit))
    sync_values();
  if (std::holds_alternative<edit::Color>(x.edit) || std::holds_alternative<edit::Gradient>(x.edit))
    reset_hex();
  return {};
}

Task App::on(message::ColorHex& x) {
  // Text that is not yet a colour changes no layer but is still stored below, so the input keeps
  // what was typed.
  if (auto rgb = edit::parse_hex(x.text); rgb && valid_selection()) {
    size_t i = *selection;
    if (auto current = edit::color_of(template_.layers[i], x.target)) {
      // Uses the same kind index as a Color property edit, so typing hex and other merging colour
      // edits on the layer share one run.
      continuous_checkpoint(i, edit::Edit{edit::Color{}}.index());
      (*rgb)[3] = (*current)[3];
      // The layer's current alpha was put back into the parsed colour, so hex text changes only
      // red, green and blue.
      edit::apply(template_.layers[i], edit::Color{x.target, *rgb});
    }
  }
  hex_inputs[x.target] = std::move(x.text);
  return {};
}

Task App::on(message::Duplicate&) {
  if (valid_selection()) paste_layer(template_.layers[*selection]);
  return {};
}

Task App::on(message::Copy&) {
  if (!valid_selection()) return {};
  // The layer is kept inside the app as well as written out as text, so PasteText has something to
  // fall back on.
  clipboard = template_.layers[*selection];
  std::string text = clipboard->to_compact().value_or(std::string());
  notify(tavlin_i18n::t("titles.copied"));
  return Task::write_clipboard(std::move(text));
}

Task App::on(message::Paste&) { return read_clipboard(); }

Task App::on(message::PasteText& x) {
  std::optional<Layer> layer;
  // The size is tested first, so a huge clipboard is never handed to the JSON parser.
  if (x.text && x.text->size() <= kMaxClipboardLayer)
    if (auto parsed = Layer::from_json(*x.text)) layer = std::move(*parsed);
  // Clipboard text that is no layer falls back to the last layer copied here. It is copied, not
  // moved, so it can be pasted again and again.
  if (!layer) layer = clipboard;
  if (layer) paste_layer(std::move(*layer));
  return {};
}

Task App::pick_image() {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "",
       tavlin_ui::FileFilter{tavlin_i18n::t("titles.images"), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}},
       ""},
      [](std::vector<fs::path> p) -> Message {
        message::Path q;
        // An empty list leaves the path unset, which ImagePicked takes as nothing to do.
        if (!p.empty()) q = p.front();
        return message::ImagePicked{q};
      });
}

Task App::read_clipboard() {
  // The reader is captured by copy so that the task does not reach into App when it runs; without
  // a reader the text is simply absent.
  return Task::perform([reader = clipboard_reader]() -> Message {
    return message::PasteText{reader ? reader() : std::nullopt};
  });
}

}  // namespace tavlin_5
