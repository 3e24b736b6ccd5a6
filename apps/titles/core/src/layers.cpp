// Layer editing: the layer messages, undo snapshots, property edits, the
// clipboard and the keyboard.
#include <charconv>
#include <cmath>

#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_presets.hpp>

#include "tavlin_titles/app.hpp"

namespace tavlin_5 {

namespace {

using tavlin_media::LayerKind;

// Clipboard text longer than this is not read as a layer (bytes).
constexpr size_t kMaxClipboardLayer = size_t(1) << 20;

// Strips a fixed set of ASCII blanks, independent of the locale. Text made only of blanks comes
// back empty.
std::string trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A finite 32-bit float from the whole trimmed text; "nan" and "inf" are
// not numbers a box can hold.
std::optional<float> parse_f32(std::string_view text) {
  // t must stay alive until the end, as b and end point into it.
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  float v = 0;
  const char* b = t.data();
  // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
  if (*b == '+') ++b;
  auto [end, ec] = std::from_chars(b, t.data() + t.size(), v);
  // The end check rejects trailing text: "12px" stops at the "p" and gives nothing. A number too
  // large for a float fails through ec, while "inf" and "nan" parse and are caught by isfinite.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The starting style that text, ticker and clock layers share; a change here affects all three,
// but only for layers created afterwards.
tavlin_media::TextStyle new_style() {
  tavlin_media::TextStyle s;
  s.shadow_offset = {2.0f, 3.0f};
  s.shadow_blur = 6.0f;
  s.shadow_color = {0, 0, 0, 170};
  return s;
}

constexpr tavlin_media::Rgba kWhite{255, 255, 255, 255};

}  // namespace

// Steps a number kept as text. A step of 0 is the reset and gives "0" whatever the text was. Text
// that is not wholly an integer counts as 0: "9" with step 1 gives "10", while "9 pts" or an empty
// text gives "1".
std::string step_value(std::string_view current, int64_t step) {
  if (step == 0) return "0";
  std::string t = trim(current);
  int64_t v = 0;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (b != e && *b == '+') ++b;
  auto [end, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || end != e || b == e) v = 0;
  // Saturates at the 64-bit limits instead of wrapping round.
  return std::to_string(tavlin::saturating_add(v, step));
}

// ---- undo ---------------------------------------------------------------------

void App::checkpoint() {
  // Call this before changing template_, since the snapshot must hold the state to return to. The
  // list keeps 100 snapshots; the 101st drops the oldest. A new edit also ends the redo branch and
  // any merged run, so the next mergeable edit starts its own step.
  undo.push_back(template_);
  if (undo.size() > 100) undo.erase(undo.begin());
  redo.clear();
  dirty = true;
  edit_run = edit_run::None{};
}

// Merges successive edits of one property on one layer into a single undo step. Typing three
// letters into the text of layer 2 takes a snapshot at the first; the other two return early, and
// one undo removes all three.
void App::continuous_checkpoint(size_t layer, size_t kind) {
  if (edit_run == EditRun{edit_run::Edit{layer, kind}}) return;
  checkpoint();
  // Set after checkpoint(), which resets edit_run; the other way round, no run would ever be
  // recognised.
  edit_run = edit_run::Edit{layer, kind};
}

// The same merging for position and size. Typed box values and arrow keys share this run, so both
// on one layer in a row make one undo step.
void App::geometry_run(size_t layer) {
  if (edit_run == EditRun{edit_run::Geometry{layer}}) return;
  checkpoint();
  edit_run = edit_run::Geometry{layer};
}

// Moves the current template to redo and the newest snapshot into its place. The selection is an
// index and is not part of the snapshot, so it is dropped if the restored template is too short
// for it. Play-out values are not restored either; sync_values() only matches them to the fields
// that now exist.
void App::undo_step() {
  if (undo.empty()) return;
  redo.push_back(std::move(template_));
  template_ = std::move(undo.back());
  undo.pop_back();
  if (selection && *selection >= template_.layers.size()) selection.reset();
  edit_run = edit_run::None{};
  sync_values();
}

// The mirror of undo_step(). It does not go through checkpoint(), which would clear the redo
// entries that remain.
void App::redo_step() {
  if (redo.empty()) return;
  undo.push_back(std::move(template_));
  template_ = std::move(redo.back());
  redo.pop_back();
  if (selection && *selection >= template_.layers.size()) selection.reset();
  edit_run = edit_run::None{};
  sync_values();
}

// ---- layers -------------------------------------------------------------------

Layer App::new_text_layer() const {
  // Counts layers of every kind, so a text layer added after two shapes is number 3.
  size_t n = template_.layers.size() + 1;
  Layer l;
  l.name = tavlin_i18n::tf("titles.layer.text_n", {{"n", n}});
  // Centred across a frame 1920 wide: 660 + 600 + 660.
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
  // Centred both ways in 1920 by 1080: 610 + 700 + 610 across and 440 + 200 + 440 down.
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
  // Spans the full width and ends at 990 + 70 = 1060, which leaves 20 below it.
  l.bounds = {0, 990, 1920, 70};
  LayerKind::Ticker k;
  // The field takes the layer's name, so sync_values() files the ticker's value under that name.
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
  // Upper right corner: 1560 + 300 = 1860 leaves 60 at the right, the same as the 60 above.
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
  // The layer is named after the file without its extension, "logo" for "logo.png"; a path with no
  // file name gives an empty name.
  l.name = picture.has_filename() ? tavlin::utf8::lossy(picture.stem().native()) : std::string();
  l.bounds = {1600, 40, 280, 160};
  LayerKind::Image k;
  k.path = picture;
  k.opacity = 1.0f;
  l.kind = std::move(k);
  return l;
}

// Shared end of all the ways to add a layer. The new layer goes last, the position MoveLayerUp
// works towards. The selection has to be set before reset_hex(), which reads the colours of the
// selected layer.
void App::add_layer(Layer layer) {
  checkpoint();
  template_.layers.push_back(std::move(layer));
  selection = template_.layers.size() - 1;
  sync_values();
  reset_hex();
  right_tab = RightTab::LayerTab;
}

// Takes the layer by value, so a caller may pass an element of template_.layers although
// add_layer() then grows that vector. The offset of 20 keeps the copy from covering its original
// exactly. The field name is kept, so a copied text layer shares its play-out value with the
// original.
void App::paste_layer(Layer layer) {
  layer.bounds.x += 20;
  layer.bounds.y += 20;
  layer.name = tavlin_i18n::tf("titles.layer.copy_name", {{"name", layer.name}});
  add_layer(std::move(layer));
}

// Replaces the whole document, for opened files and presets alike. The checkpoint makes that
// undoable, but it also sets dirty, so dirty is cleared after it. The old selection would point
// into a different template and is dropped.
void App::set_template(Template t, std::optional<fs::path> file) {
  checkpoint();
  template_ = std::move(t);
  saved = template_;
  dirty = false;
  path = std::move(file);
  selection.reset();
  // Starts from the new template's defaults, discarding what was entered for the old one.
  // sync_values() then adds the clock states, and apply_row() comes last, when the values are
  // complete.
  values = template_.default_values();
  sync_values();
  apply_row();
}

// Rebuilds the hex inputs from the selected layer, discarding any half-typed text. Colours the
// layer does not have get no entry, and without a valid selection the map stays empty.
void App::reset_hex() {
  hex_inputs.clear();
  if (!selection || *selection >= template_.layers.size()) return;
  const Layer& l = template_.layers[*selection];
  for (auto target : edit::kColorTargets)
    if (auto c = edit::color_of(l, target)) hex_inputs[target] = edit::hex_text(*c);
}

// ---- play-out values ------------------------------------------------------------

void App::sync_values() {
  // Matches values to the fields of the current template and has to run after any change that can
  // add, remove or rename one. Values of vanished fields go, new fields get their default, and a
  // value already entered for a surviving field is kept.
  auto kinds = template_.field_kinds();
  for (auto it = values.begin(); it != values.end();) {
    bool known = false;
    for (const auto& [name, kind] : kinds) known |= name == it->first;
    // erase() returns the next element, so the iterator moves exactly once per round whether or
    // not the value is kept.
    it = known ? std::next(it) : values.erase(it);
  }
  // try_emplace() leaves existing entries alone; plain assignment would overwrite what the
  // operator typed.
  for (auto& [k, v] : template_.default_values()) values.try_emplace(k, v);
  for (const auto& f : template_.clock_fields())
    if (!values.contains(f)) {
      // A clock's value is its state in text form. A field without one gets a default state
      // carrying the local offset from UTC.
      tavlin_media::ClockState s;
      s.tz = local_offset_minutes();
      values.emplace(f, s.to_value());
    }
}

// Reads the clock state from the field's value, applies one action and writes it back as text. The
// running time is the stored elapsed plus the time since running_since, so nothing has to tick
// here. A field without a value starts from the default state.
void App::clock_now(const std::string& field, const ClockAction& action) {
  int64_t n = std::max<int64_t>(wall_ms(), 0);
  tavlin_media::ClockState s;
  if (auto it = values.find(field); it != values.end()) s = tavlin_media::ClockState::parse(it->second);
  // Refreshed with every action, so a stored state picks up a changed local offset, such as after
  // a switch to summer time.
  s.tz = local_offset_minutes();
  std::visit(tavlin::overloaded{
                 [&](const clock_action::Start&) {
                   // Starting a running clock keeps its first start time; resetting it here would
                   // lose the time counted so far.
                   if (!s.running_since) s.running_since = n;
                 },
                 [&](const clock_action::Stop&) {
                   if (s.running_since) {
                     // Adds the current run to elapsed: started at 10000 and stopped at 14500, it
                     // adds 4500. If the system clock was set back meanwhile, d is not positive
                     // and nothing is added, but the clock still stops.
                     int64_t d = n - *s.running_since;
                     if (d > 0) s.elapsed = tavlin::saturating_add(s.elapsed, d);
                     s.running_since.reset();
                   }
                 },
                 [&](const clock_action::Reset&) {
                   s.elapsed = 0;
                   // A running clock goes on running from zero; a stopped one stays stopped at
                   // zero.
                   if (s.running_since) s.running_since = n;
                 },
                 [&](const clock_action::SetDuration& d) { s.duration = std::max<int64_t>(d.ms, 0); },
             },
             action);
  values[field] = s.to_value();
}

// ---- messages -------------------------------------------------------------------

Task App::handle_layer(Message& m, bool& done) {
  done = true;
  // The layer count before the message takes effect. The branches check their index against it
  // before they change the list.
  size_t n = template_.layers.size();
  auto valid_selection = [&] { return selection && *selection < template_.layers.size(); };
  return std::visit(
      tavlin::overloaded{
          [&](message::Select& x) -> Task {
            selection = x.index;
            // Ends the merged run, so an edit after a click is its own undo step even if the same
            // layer is selected again.
            edit_run = edit_run::None{};
            reset_hex();
            if (x.index && !on_air) right_tab = RightTab::LayerTab;
            return {};
          },
          [&](message::SetView& x) -> Task {
            float z = std::isnan(x.zoom) ? 1.0f : std::clamp(x.zoom, 0.25f, 8.0f);
            zoom = z;
            // A view this close to the default gets an exact zero pan: zoom 1.005 at (0.4, -0.6)
            // lands on (0, 0). The zoom itself is kept as given.
            if (std::abs(z - 1) < 0.01f && std::abs(x.x) < 1 && std::abs(x.y) < 1)
              pan = {0, 0};
            else
              pan = {x.x, x.y};
            return {};
          },
          [&](message::AddText&) -> Task {
            add_layer(new_text_layer());
            return {};
          },
          [&](message::AddShape&) -> Task {
            add_layer(new_shape_layer());
            return {};
          },
          [&](message::AddTicker&) -> Task {
            add_layer(new_ticker_layer());
            return {};
          },
          [&](message::AddClock&) -> Task {
            add_layer(new_clock_layer());
            return {};
          },
          [&](message::AddImage&) -> Task { return pick_image(); },
          [&](message::ReplaceImage&) -> Task { return pick_image(); },
          [&](message::ImagePicked& x) -> Task {
            if (!x.path) return {};
            if (valid_selection())
              if (auto* img = template_.layers[*selection].kind.get_if<LayerKind::Image>()) {
                // img stays valid across this call, as checkpoint() copies template_ and does not
                // replace it.
                checkpoint();
                img->path = *x.path;
                sync_values();
                return {};
              }
            add_layer(new_image_layer(*x.path));
            return {};
          },
          [&](message::DeleteLayer& x) -> Task {
            // Checked before the checkpoint, so a stale index leaves no empty undo step.
            if (x.index >= n) return {};
            checkpoint();
            template_.layers.erase(template_.layers.begin() + ptrdiff_t(x.index));
            // The layers after the deleted one move down by one index, so an old selection could
            // now mean another layer.
            selection.reset();
            sync_values();
            return {};
          },
          [&](message::MoveLayerUp& x) -> Task {
            // The last layer has nowhere to go: with three layers, index 2 gives 3 >= 3 and stops
            // before the checkpoint.
            if (x.index + 1 >= n) return {};
            checkpoint();
            std::swap(template_.layers[x.index], template_.layers[x.index + 1]);
            // Lets the selection follow the moved layer rather than stay on the index.
            selection = x.index + 1;
            return {};
          },
          [&](message::MoveLayerDown& x) -> Task {
            if (x.index == 0 || x.index >= n) return {};
            checkpoint();
            std::swap(template_.layers[x.index], template_.layers[x.index - 1]);
            selection = x.index - 1;
            return {};
          },
          [&](message::ToggleVisible& x) -> Task {
            if (x.index >= n) return {};
            checkpoint();
            template_.layers[x.index].visible = !template_.layers[x.index].visible;
            return {};
          },
          [&](message::CanvasDrag& x) -> Task {
            // The finishing message only closes the drag; its box is not applied. The next
            // movement then counts as a new drag.
            if (x.finished) {
              dragging = false;
              return {};
            }
            // Only the first movement takes a snapshot, so a whole drag is undone in one step.
            if (!dragging) {
              checkpoint();
              dragging = true;
            }
            if (x.index < n) template_.layers[x.index].bounds = x.box;
            return {};
          },
          [&](message::BoxText& x) -> Task {
            // Half-typed input such as "-" is no number and leaves the box unchanged until the
            // text parses.
            auto v = parse_f32(x.text);
            if (!v) return {};
            geometry_run(x.index);
            if (x.index >= n) return {};
            auto& b = template_.layers[x.index].bounds;
            // Any axis other than "x", "y" and "w" means the height. Width and height are held at
            // 1 or more, while positions may be negative.
            if (x.axis == "x")
              b.x = *v;
            else if (x.axis == "y")
              b.y = *v;
            else if (x.axis == "w")
              b.w = std::max(*v, 1.0f);
            else
              b.h = std::max(*v, 1.0f);
            return {};
          },
          [&](message::Align& x) -> Task {
            if (!valid_selection()) return {};
            checkpoint();
            auto& b = template_.layers[*selection].bounds;
            switch (x.to) {
              case AlignTo::Left:
                b.x = 0;
                break;
              case AlignTo::HCenter:
                // Rounding keeps a centred layer on a whole coordinate: a width of 701 gives
                // 609.5, which becomes 610.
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
          },
          [&](message::PropertyEdit& x) -> Task {
            // A stale index (the layer is gone) changes nothing and takes no
            // undo step.
            if (!valid_selection()) return {};
            size_t i = *selection;
            // The variant index serves as the kind of edit, so moving on to another property
            // starts a new undo step even on the same layer.
            if (edit::merges(x.edit))
              continuous_checkpoint(i, x.edit.index());
            else
              checkpoint();
            Layer& l = template_.layers[i];
            // While the play-out value still equals the layer's own text, it follows the edit:
            // text and value "Guest" both become "Guests". A value that differs was set separately
            // and stays. This must run before edit::apply(), which replaces the text being
            // compared.
            if (auto* t = std::get_if<edit::Text>(&x.edit)) {
              const std::string* field = nullptr;
              const std::string* text = nullptr;
              if (auto* k = l.kind.get_if<LayerKind::Text>()) field = &k->field, text = &k->text;
              if (auto* k = l.kind.get_if<LayerKind::Ticker>()) field = &k->field, text = &k->text;
              if (field)
                if (auto it = values.find(*field); it != values.end() && it->second == *text)
                  it->second = t->text;
            }
            edit::apply(l, x.edit);
            // A renamed field needs an entry under its new name, and the old name's entry is
            // dropped if no layer uses it any more.
            if (std::holds_alternative<edit::Field>(x.edit) || std::holds_alternative<edit::Text>(x.edit))
              sync_values();
            if (std::holds_alternative<edit::Color>(x.edit) || std::holds_alternative<edit::Gradient>(x.edit))
              reset_hex();
            return {};
          },
          [&](message::ColorHex& x) -> Task {
            // Text that is not a complete colour yet changes no layer and takes no undo step.
            if (auto rgb = edit::parse_hex(x.text); rgb && valid_selection()) {
              size_t i = *selection;
              if (auto current = edit::color_of(template_.layers[i], x.target)) {
                continuous_checkpoint(i, edit::Edit{edit::Color{}}.index());
                (*rgb)[3] = (*current)[3];
                // Hex input sets only the first three components; the fourth was just copied from
                // the current colour, so the opacity survives.
                edit::apply(template_.layers[i], edit::Color{x.target, *rgb});
              }
            }
            // Keeps the text exactly as typed, valid or not. Calling reset_hex() here would
            // rewrite the input in the middle of typing.
            hex_inputs[x.target] = std::move(x.text);
            return {};
          },
          [&](message::Duplicate&) -> Task {
            if (valid_selection()) paste_layer(template_.layers[*selection]);
            return {};
          },
          [&](message::Copy&) -> Task {
            if (!valid_selection()) return {};
            // Kept inside the App as well as written to the system clipboard, so Paste still has a
            // layer when the clipboard text cannot be used.
            clipboard = template_.layers[*selection];
            std::string text = clipboard->to_compact().value_or(std::string());
            notify(tavlin_i18n::t("titles.copied"));
            return Task::write_clipboard(std::move(text));
          },
          [&](message::Paste&) -> Task { return read_clipboard(); },
          [&](message::PasteText& x) -> Task {
            std::optional<Layer> layer;
            if (x.text && x.text->size() <= kMaxClipboardLayer)
              if (auto parsed = Layer::from_json(*x.text)) layer = std::move(*parsed);
            // Falls back to the layer from the last Copy if the text is absent, over the size
            // limit or not a layer. If there is none either, nothing is pasted.
            if (!layer) layer = clipboard;
            if (layer) paste_layer(std::move(*layer));
            return {};
          },
          [&](auto&) -> Task {
            done = false;
            return {};
          },
      },
      m);
}

Task App::pick_image() {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "",
       tavlin_ui::FileFilter{tavlin_i18n::t("titles.images"), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}},
       ""},
      [](std::vector<fs::path> p) -> Message {
        message::Path q;
        // A cancelled dialog still sends ImagePicked, with an empty path that its handler ignores.
        if (!p.empty()) q = p.front();
        return message::ImagePicked{q};
      });
}

Task App::read_clipboard() {
  // The reader is captured by copy, so the task holds nothing of the App. With no reader set,
  // PasteText arrives without text and the last copied layer is used.
  return Task::perform([reader = clipboard_reader]() -> Message {
    return message::PasteText{reader ? reader() : std::nullopt};
  });
}

// ---- keys ------------------------------------------------------------------------

Task App::on_key(const KeyEvent& key) {
  // Acts on presses only, or each key would take effect twice. Named keys are dealt with first and
  // never reach the Ctrl shortcuts below. Most commands go through handle(), so they follow the
  // same checks as the matching message.
  if (!key.pressed) return {};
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
    // Tested before geometry_run(), so an arrow key without a layer takes no undo step.
    if (!selection || *selection >= template_.layers.size()) return {};
    float step = key.shift ? 10.0f : 1.0f;
    // Five presses of the right arrow move the layer by 5, or by 50 with Shift, and are undone
    // together.
    geometry_run(*selection);
    auto& b = template_.layers[*selection].bounds;
    b.x += dx * step;
    b.y += dy * step;
    return {};
  }
  // Shortcuts are single-byte characters; a letter outside ASCII takes several bytes in UTF-8 and
  // is ignored.
  if (!key.ctrl || key.character.size() != 1) return {};
  // The window reports the key's own character; Shift makes a letter a
  // capital, as the keyboard layout would.
  char c = key.character[0];
  // Makes Ctrl+Shift+Z arrive as 'Z' and redo instead of undo. The other letters have no capital
  // case below, so Shift turns them off.
  if (key.shift && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  switch (c) {
    case '+':
    case '=':
      // 1.25 and 0.8 are reciprocals: one step in and one step out return to the same zoom, unless
      // a limit cut one of them short.
      return handle(message::ZoomBy{1.25f});
    case '-':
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
