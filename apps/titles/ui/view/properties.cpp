/*
 * Builds the controls that edit the selected layer and keeps them in step with App. Data runs in
 * two directions: each control's callback wraps the new value in a message and hands it to Send,
 * while sync writes App's values back into the widgets. PropertiesPanel::sync is the entry point
 * for the second path; it returns early when its stored snapshot still matches, and otherwise
 * builds the section for the layer's kind if needed and then fills it. Section slots,
 * ensure_section and the builders all count by the variant index of the layer's kind. Several
 * callbacks merge the user's input with values remembered by the last sync, so sync has to run
 * before their input makes sense.
 */
#include "tavlin_titles_ui/view/properties.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>

namespace tavlin_5::view {

using tavlin_i18n::t;
using tavlin_media::Align;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;

namespace {

Message edit_of(edit::Edit e) { return message::PropertyEdit{std::move(e)}; }

// What Text, Ticker and Clock layers share.
struct TextLook {
  // Size, bold and shadow sit on the layer kind itself, while the rest of the look is in its
  // TextStyle, so both places are gathered here.
  float size;
  bool bold;
  bool shadow;
  // Points into the layer passed to text_look and is valid only while that layer lives unchanged
  // in place. Use it within one sync and don't store it.
  const tavlin_media::TextStyle* style;
};

// Tells whether a layer has text by asking at compile time if its kind has a style member, so no
// list of kinds is kept here. A kind that gains a style member must also have size, bold and
// shadow, or this stops compiling. Kinds without one give nullopt, which hides the text controls.
std::optional<TextLook> text_look(const Layer& layer) {
  return std::visit(
      [](const auto& k) -> std::optional<TextLook> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (requires { k.style; }) {
          return TextLook{k.size, k.bold, k.shadow, &k.style};
        } else {
          (void)sizeof(K);
          return std::nullopt;
        }
      },
      static_cast<const tavlin_media::LayerKind::variant&>(layer.kind));
}

QWidget* heading(Labels& labels, std::string key) {
  auto* h = text_label(13);
  labels.add(h, std::move(key));
  return h;
}

// Three toggles for Start, Centre and End.
std::array<QPushButton*, 3> align_buttons(Labels& labels, const std::array<const char*, 3>& keys,
                                          std::function<void(Align)> press) {
  std::array<QPushButton*, 3> out{};
  // The position in this array ties a button to its key and to its test in show_align, so all
  // three orders must stay the same.
  const Align values[] = {Align::Start, Align::Center, Align::End};
  for (size_t i = 0; i < 3; ++i)
    out[i] = labels.add(toggle_button({}, [press, a = values[i]] { press(a); }), keys[i]);
  return out;
}

// Lights the buttons from the layer's value and not from the click, so the value in App decides
// which one looks pressed.
void show_align(const std::array<QPushButton*, 3>& buttons, Align a) {
  show_toggle(buttons[0], a == Align::Start);
  show_toggle(buttons[1], a == Align::Center);
  show_toggle(buttons[2], a == Align::End);
}

// Caption and input of a layer's data field.
Field* field_row(Labels& labels, Send send, std::string placeholder_key, std::vector<QWidget*>& into) {
  // Appends the caption and input to the caller's item list as one column, and returns the input
  // because the caller must keep it to sync it later.
  auto* caption = labels.add(label(), "titles.field_name");
  auto* f = new Field([send](std::string s) { send(edit_of(edit::Field{std::move(s)})); });
  labels.placeholder(f, std::move(placeholder_key));
  into.push_back(column({caption, f}, 2));
  return f;
}

}  // namespace

// ---- colour

ColorControls::ColorControls(Send send, edit::ColorTarget target, std::string caption_key, QWidget* parent)
    : QWidget(parent), target_(target), caption_key_(std::move(caption_key)) {
  caption_ = label();
  std::vector<QWidget*> swatches;
  for (size_t i = 0; i < kSwatches.size(); ++i) {
    auto* b = new SwatchButton({kSwatches[i].r, kSwatches[i].g, kSwatches[i].b});
    // A swatch changes only red, green and blue. The alpha comes from current_ at the time of the
    // click, so picking red for a half-transparent colour keeps it half transparent.
    connect(b, &SwatchButton::clicked, b, [this, send, i] {
      auto s = kSwatches[i];
      send(edit_of(edit::Color{target_, {s.r, s.g, s.b, current_[3]}}));
    });
    swatches_[i] = b;
    swatches.push_back(b);
  }
  // The typed text goes out unparsed, together with its target. What the field shows afterwards
  // comes from App's hex_inputs and not from the layer's colour.
  hex_ = new Field([this, send](std::string s) { send(message::ColorHex{std::move(s), target_}); });
  hex_->setFixedWidth(90);
  hex_->setPlaceholderText(QStringLiteral("#ffffff"));
  opacity_caption_ = label();
  opacity_caption_->setWordWrap(false);
  // The mirror image of the swatches: the colour channels come from current_ and only alpha is
  // new. The slider runs from 0 to 1, and alpha_of turns that into the stored alpha; sync uses
  // opacity_of for the way back.
  opacity_ = new EditSlider(0, 1, 0.01f, [this, send](float v) {
    send(edit_of(edit::Color{target_, {current_[0], current_[1], current_[2], alpha_of(v)}}));
  });
  // The percentage is shown by opacity_caption_ beside the hex field, so the slider's own caption
  // would be a second, empty line.
  opacity_->caption()->hide();
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(5);
  box->addWidget(caption_);
  box->addWidget(flow(swatches, 4));
  box->addWidget(row({hex_, opacity_caption_, nullptr}, 8));
  box->addWidget(opacity_);
}

// Sets its own visibility: a layer without a colour for this target hides the whole control and
// leaves the other values as they were. Callers that want it hidden for another reason must
// therefore not call sync afterwards, since it could show the control again.
void ColorControls::sync(const App& app, const Layer& layer, bool) {
  auto c = edit::color_of(layer, target_);
  set_visible(this, c.has_value());
  if (!c) return;
  // The swatch and opacity callbacks read this copy. If it lagged behind the layer, moving the
  // opacity would send an old colour back.
  current_ = *c;
  set_text(caption_, t(caption_key_));
  for (size_t i = 0; i < kSwatches.size(); ++i) swatches_[i]->show_current(swatch_matches(kSwatches[i], *c));
  // A target without an entry gives an empty text, so the placeholder is seen.
  auto it = app.hex_inputs.find(target_);
  hex_->sync(it == app.hex_inputs.end() ? std::string() : it->second);
  set_text(opacity_caption_, tavlin_i18n::tf("titles.opacity", {{"pct", opacity_percent((*c)[3])}}));
  opacity_->sync({}, opacity_of((*c)[3]));
}

// ---- text style

TextStyleControls::TextStyleControls(Send send, bool text_layer, QWidget* parent)
    : QWidget(parent), text_layer_(text_layer) {
  auto* font_caption = labels_.add(label(), "titles.font");
  font_ = new Pick([this, send](int i) {
    // The index refers to fonts_ as sync last built it, and what is sent is the entry's value, not
    // the label the user sees. The lower bound covers a negative index, which would turn into a
    // huge size_t.
    if (i >= 0 && size_t(i) < fonts_.size()) send(edit_of(edit::Font{fonts_[size_t(i)].value}));
  });
  size_ = new EditSlider(12, 220, 1, [send](float v) { send(edit_of(edit::Size{v})); });
  bold_ = new Check(12, [send](bool on) { send(edit_of(edit::Bold{on})); });
  italic_ = new Check(12, [send](bool on) { send(edit_of(edit::Italic{on})); });
  uppercase_ = new Check(12, [send](bool on) { send(edit_of(edit::Uppercase{on})); });
  wrap_ = new Check(12, [send](bool on) { send(edit_of(edit::Wrap{on})); });
  line_height_ = new EditSlider(0.7f, 2.5f, 0.05f, [send](float v) { send(edit_of(edit::LineHeight{v})); });
  auto* valign_caption = labels_.add(label(), "titles.valign");
  // The shared Start, Center and End values serve as top, middle and bottom here.
  valign_ = align_buttons(labels_, {"titles.valign.top", "titles.valign.middle", "titles.valign.bottom"},
                          [send](Align a) { send(edit_of(edit::Valign{a})); });
  letter_spacing_ = new EditSlider(-10, 60, 1, [send](float v) { send(edit_of(edit::LetterSpacing{v})); });
  color_ = new ColorControls(send, edit::ColorTarget::Main, "titles.color");
  auto* outline_heading = heading(labels_, "titles.outline");
  outline_ = new EditSlider(0, 20, 0.5f, [send](float v) { send(edit_of(edit::Outline{v})); });
  outline_color_ = new ColorControls(send, edit::ColorTarget::Outline, "titles.outline_color");
  shadow_ = new Check(13, [send](bool on) { send(edit_of(edit::Shadow{on})); });
  shadow_x_ = new EditSlider(-30, 30, 1, [send](float v) { send(edit_of(edit::ShadowX{v})); });
  shadow_y_ = new EditSlider(-30, 30, 1, [send](float v) { send(edit_of(edit::ShadowY{v})); });
  shadow_blur_ = new EditSlider(0, 40, 1, [send](float v) { send(edit_of(edit::ShadowBlur{v})); });
  shadow_color_ = new ColorControls(send, edit::ColorTarget::Shadow, "titles.shadow_color");
  auto* xy = row({shadow_x_, shadow_y_}, 8);
  // Offsets, blur and colour share one box so that sync can hide all of them with a single call
  // when the shadow is off.
  shadow_box_ = column({xy, shadow_blur_, shadow_color_}, 6);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  for (QWidget* w : std::initializer_list<QWidget*>{
           font_caption, font_, size_, row({bold_, italic_, uppercase_, nullptr}, 10), wrap_, line_height_,
           valign_caption, row({valign_[0], valign_[1], valign_[2], nullptr}, 4), letter_spacing_, color_,
           outline_heading, outline_, outline_color_, shadow_, shadow_box_})
    box->addWidget(w);
}

// Fills the controls from whichever text-bearing layer is shown. Dependent controls are hidden
// while their switch is off, and most of those are not synced until it is on again.
void TextStyleControls::sync(const App& app, const Layer& layer, bool relabel) {
  auto look = text_look(layer);
  set_visible(this, look.has_value());
  if (!look) return;
  const auto& st = *look->style;
  labels_.sync();
  // The font list is long: made again only when the scan or the language
  // changed, not on every sync.
  std::string_view language = tavlin_i18n::current_language().code;
  // The key holds the address and length of the font list, which avoids comparing the names. The
  // language belongs to it because the label of the default entry is translated.
  if (fonts_listed_(std::tuple{app.fonts.data(), app.fonts.size(), std::string(language)})) {
    fonts_ = font_choices(t("titles.font_default"), app.fonts);
    font_labels_.clear();
    font_labels_.reserve(fonts_.size());
    for (const auto& c : fonts_) font_labels_.push_back(c.label);
  }
  // An empty font name stands for the default and is shown as the first entry. This calls front(),
  // so font_choices must return at least one entry even if app.fonts is empty.
  font_->sync(font_labels_, st.font.empty() ? fonts_.front().label : st.font);
  // The last argument of slider_caption is the step given to that slider in the constructor, here
  // 1. Change the two together, for this slider and the others.
  size_->sync(slider_caption(t("titles.size"), look->size, 1), look->size);
  bold_->sync(t("titles.bold"), look->bold);
  italic_->sync(t("titles.italic"), st.italic);
  uppercase_->sync(t("titles.uppercase"), st.uppercase);
  // Only the Text section passes text_layer as true; Ticker and Clock pass false and show neither
  // wrapping nor line height.
  set_visible(wrap_, text_layer_);
  // Line height needs both a Text layer and wrapping switched on.
  set_visible(line_height_, text_layer_ && st.wrap);
  if (text_layer_) {
    wrap_->sync(t("titles.wrap"), st.wrap);
    if (st.wrap)
      line_height_->sync(slider_caption(t("titles.line_height"), st.line_height, 0.05f), st.line_height);
  }
  show_align(valign_, st.valign);
  letter_spacing_->sync(slider_caption(t("titles.letter_spacing"), st.letter_spacing, 1), st.letter_spacing);
  color_->sync(app, layer, relabel);
  outline_->sync(slider_caption(t("titles.outline_width"), st.outline, 0.5f), st.outline);
  // At width 0 the colour is hidden and its sync skipped. The skip matters, because
  // ColorControls::sync would make the control visible again whenever the layer has an outline
  // colour. One slider step, 0.5, is enough to bring it back.
  set_visible(outline_color_, st.outline > 0);
  if (st.outline > 0) outline_color_->sync(app, layer, relabel);
  shadow_->sync(t("titles.shadow"), look->shadow);
  // The values inside are refreshed only while the box is shown; turning the shadow on changes the
  // layer, which brings a new sync that fills them.
  set_visible(shadow_box_, look->shadow);
  if (look->shadow) {
    shadow_x_->sync(slider_caption(t("titles.shadow_x"), st.shadow_offset[0], 1), st.shadow_offset[0]);
    shadow_y_->sync(slider_caption(t("titles.shadow_y"), st.shadow_offset[1], 1), st.shadow_offset[1]);
    shadow_blur_->sync(slider_caption(t("titles.shadow_blur"), st.shadow_blur, 1), st.shadow_blur);
    shadow_color_->sync(app, layer, relabel);
  }
}

// ---- animation

namespace {

// Pairs an animation kind with the translation key of its name.
struct AnimChoice {
  tavlin_media::AnimKind kind;
  const char* key;
};
// The row number is the index the Pick reports: choosing entry 2 sends SlideLeft. Labels and
// callback both read this table, so rows may be reordered freely. A kind without a row can't be
// chosen, and sync would pass an empty current label for it.
constexpr AnimChoice kAnimChoices[] = {
    {tavlin_media::AnimKind::None, "titles.anim.none"},
    {tavlin_media::AnimKind::Fade, "titles.anim.fade"},
    {tavlin_media::AnimKind::SlideLeft, "titles.anim.slide_left"},
    {tavlin_media::AnimKind::SlideRight, "titles.anim.slide_right"},
    {tavlin_media::AnimKind::SlideTop, "titles.anim.slide_top"},
    {tavlin_media::AnimKind::SlideBottom, "titles.anim.slide_bottom"},
    {tavlin_media::AnimKind::WipeLeft, "titles.anim.wipe_left"},
    {tavlin_media::AnimKind::WipeRight, "titles.anim.wipe_right"},
    {tavlin_media::AnimKind::WipeTop, "titles.anim.wipe_top"},
    {tavlin_media::AnimKind::WipeBottom, "titles.anim.wipe_bottom"},
    {tavlin_media::AnimKind::Scale, "titles.anim.scale"},
};

}  // namespace

AnimationControls::AnimationControls(Send send, QWidget* parent) : QWidget(parent) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 4, 0, 0);
  box->setSpacing(6);
  box->addWidget(heading(labels_, "titles.animation"));
  // The flag doubles as the index into sections_: false is slot 0, the way in, and true is slot 1,
  // the way out. The same flag goes into each edit to say which animation it changes.
  for (bool out : {false, true}) {
    Section& s = sections_[out];
    s.caption = labels_.add(label(), out ? "titles.anim.out" : "titles.anim.in");
    s.kind = new Pick([send, out](int i) {
      if (i >= 0 && size_t(i) < std::size(kAnimChoices))
        send(edit_of(edit::Animation{out, kAnimChoices[size_t(i)].kind}));
    });
    // The range starts at 0.05 and not at 0, so the slider can't send a duration of zero.
    s.duration = new EditSlider(0.05f, 3, 0.05f, [send, out](float v) {
      send(edit_of(edit::AnimDuration{out, v}));
    });
    s.delay = new EditSlider(0, 5, 0.05f, [send, out](float v) { send(edit_of(edit::AnimDelay{out, v})); });
    box->addWidget(column({s.caption, s.kind, s.duration, s.delay}, 4));
  }
}

// Both animations come in as arguments, so this control needs neither App nor the layer.
void AnimationControls::sync(const tavlin_media::Anim& in, const tavlin_media::Anim& out, bool) {
  labels_.sync();
  std::vector<std::string> labels;
  // The names are translated on every call, in table order, so that position i in the Pick matches
  // row i in the callback.
  for (const auto& c : kAnimChoices) labels.push_back(t(c.key));
  for (bool o : {false, true}) {
    const auto& a = o ? out : in;
    Section& s = sections_[o];
    // The Pick is told its current entry by label and not by index, so the kind is first turned
    // into its translated name.
    std::string current;
    for (const auto& c : kAnimChoices)
      if (c.kind == a.kind) current = t(c.key);
    s.kind->sync(labels, current);
    // None has no length to set, so only the duration is hidden. Its value is still synced and is
    // right when the slider comes back.
    set_visible(s.duration, a.kind != tavlin_media::AnimKind::None);
    s.duration->sync(slider_caption(t("titles.anim.duration"), a.duration, 0.05f), a.duration);
    s.delay->sync(slider_caption(t("titles.anim.delay"), a.delay, 0.05f), a.delay);
  }
}

// ---- count-down length

LengthRow::LengthRow(std::function<void(int64_t)> send_seconds, QWidget* parent) : QWidget(parent) {
  caption_ = label();
  caption_->setWordWrap(false);
  // Each field sends the whole length, joining the typed text with the other part as last synced.
  // With 2:30 shown, typing 5 into the minutes calls length_from_minutes with "5" and 30. Both
  // callbacks read the members when they run, so they see the latest sync.
  minutes_ = new Field(
      [this, send_seconds](std::string s) { send_seconds(length_from_minutes(s, shown_seconds_)); });
  minutes_->setFixedWidth(56);
  seconds_ = new Field(
      [this, send_seconds](std::string s) { send_seconds(length_from_seconds(s, shown_minutes_)); });
  seconds_->setFixedWidth(44);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(row({caption_, minutes_, text_label(12, ":"), seconds_, nullptr}, 4));
}

void LengthRow::sync(int64_t seconds, bool) {
  set_text(caption_, t("titles.clock.length"));
  // Splits the length for the two callbacks: 150 seconds gives 150 / 60 = 2 minutes and 150 - 120
  // = 30 seconds. These numbers must describe the same length as the texts set below, or editing
  // one field would alter the other part.
  shown_minutes_ = seconds / 60;
  shown_seconds_ = seconds - shown_minutes_ * 60;
  auto ms = min_sec(seconds);
  minutes_->sync(ms.minutes);
  seconds_->sync(ms.seconds);
}

// ---- the panel

PropertiesPanel::PropertiesPanel(Send send, QWidget* parent) : QWidget(parent), send_(send) {
  hint_ = labels_.add(label(), "titles.select_hint");
  name_ = new Field([send](std::string s) { send(edit_of(edit::Name{std::move(s)})); });
  labels_.placeholder(name_, "titles.layer_name");
  std::vector<QWidget*> boxes;
  const char* letters[] = {"X", "Y", "W", "H"};
  const char* axes[] = {"x", "y", "w", "h"};
  for (size_t i = 0; i < 4; ++i) {
    // The box message names its layer through index_, read when the callback runs, so it follows
    // the last synced selection. The axis pointer refers to a string literal and stays valid after
    // the constructor ends. The text is sent as typed, without being parsed here.
    boxes_[i] = new Field([this, send, axis = axes[i]](std::string s) {
      send(message::BoxText{index_, std::move(s), axis});
    });
    boxes_[i]->setMinimumWidth(40);
    boxes.push_back(column({label(letters[i]), boxes_[i]}, 2));
  }
  // Each kind's section is built when a layer of that kind is first shown.
  auto* sections = new QWidget;
  // Kept as a member because ensure_section adds sections to it long after the constructor is
  // done.
  sections_box_ = new QVBoxLayout(sections);
  sections_box_->setContentsMargins(0, 0, 0, 0);
  sections_box_->setSpacing(0);
  // Every kind of layer has these two animations, so the control sits outside the per-kind
  // sections and is built at once.
  animation_ = new AnimationControls(send);
  body_ = column({name_, row(boxes, 4), sections, animation_}, 8);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  box->addWidget(hint_);
  box->addWidget(body_);
  box->addStretch(1);
}

// Builds a section at most once; a filled slot returns at once, as does an index beyond the slots.
// The case numbers must follow the order of the alternatives in the LayerKind variant and the slot
// each builder fills. A new kind needs its own case, because the default branch builds the clock
// section, which goes into slot 4.
void PropertiesPanel::ensure_section(size_t kind) {
  if (kind >= sections_.size() || sections_[kind]) return;
  switch (kind) {
    case 0:
      build_text(send_);
      break;
    case 1:
      build_rect(send_);
      break;
    case 2:
      build_image(send_);
      break;
    case 3:
      build_ticker(send_);
      break;
    default:
      build_clock(send_);
      break;
  }
  // The builder has just stored the widget in this slot, so it must run first.
  sections_box_->addWidget(sections_[kind]);
  // The labels_.sync call in PropertiesPanel::sync came before these labels existed, so without
  // this one they would stay without text.
  labels_.sync(true);  // the new section's texts
}

// Like the other builders, collects the widgets from top to bottom and ends by storing the
// finished column in its slot. It sets no values; sync_kind does that right afterwards.
void PropertiesPanel::build_text(Send send) {
  std::vector<QWidget*> items;
  text_field_ = field_row(labels_, send, "titles.field_none", items);
  items.push_back(labels_.add(label(), "titles.text_value"));
  text_text_ = new Field([send](std::string s) { send(edit_of(edit::Text{std::move(s)})); });
  items.push_back(text_text_);
  text_align_ = align_buttons(labels_, {"titles.align.start", "titles.align.center", "titles.align.end"},
                              [send](Align a) { send(edit_of(edit::Align{a})); });
  items.push_back(row({text_align_[0], text_align_[1], text_align_[2], nullptr}, 4));
  // True enables wrapping and line height, which the ticker and clock sections leave out.
  text_style_ = new TextStyleControls(send, true);
  items.push_back(text_style_);
  sections_[0] = column(items, 8);
}

void PropertiesPanel::build_rect(Send send) {
  ellipse_ = new Check(12, [send](bool on) { send(edit_of(edit::Ellipse{on})); });
  radius_ = new EditSlider(0, 200, 1, [send](float v) { send(edit_of(edit::Radius{v})); });
  // Main is the same target the text styles use for their colour; Gradient and Border address the
  // rectangle's other two colours.
  rect_color_ = new ColorControls(send, edit::ColorTarget::Main, "titles.color");
  gradient_ = new Check(12, [send](bool on) { send(edit_of(edit::Gradient{on})); });
  gradient_color_ = new ColorControls(send, edit::ColorTarget::Gradient, "titles.gradient_color");
  gradient_angle_ = new EditSlider(0, 360, 5, [send](float v) { send(edit_of(edit::GradientAngle{v})); });
  border_ = new EditSlider(0, 40, 1, [send](float v) { send(edit_of(edit::Border{v})); });
  border_color_ = new ColorControls(send, edit::ColorTarget::Border, "titles.border_color");
  sections_[1] = column(
      {ellipse_, radius_, rect_color_, gradient_, gradient_color_, gradient_angle_, border_, border_color_},
      8);
}

void PropertiesPanel::build_image(Send send) {
  // The path is only displayed. A new image is asked for with ReplaceImage, which carries no path.
  image_path_ = label();
  auto* change =
      labels_.add(small_button({}, [send] { send(message::ReplaceImage{}); }), "titles.change_image");
  // Image opacity is sent as the slider's own 0 to 1 value, without the alpha conversion that
  // ColorControls needs.
  image_opacity_ = new EditSlider(0, 1, 0.01f, [send](float v) { send(edit_of(edit::Opacity{v})); });
  std::vector<QWidget*> items{image_path_, change, image_opacity_};
  image_field_ = field_row(labels_, send, "titles.image_field_hint", items);
  sections_[2] = column(items, 8);
}

void PropertiesPanel::build_ticker(Send send) {
  std::vector<QWidget*> items;
  ticker_field_ = field_row(labels_, send, "titles.field_none", items);
  items.push_back(labels_.add(label(), "titles.ticker_items"));
  // Ticker and Text layers share the same Text edit; here the text holds the ticker's items.
  ticker_text_ = new Field([send](std::string s) { send(edit_of(edit::Text{std::move(s)})); });
  labels_.placeholder(ticker_text_, "titles.ticker_items_hint");
  items.push_back(ticker_text_);
  ticker_speed_ = new EditSlider(20, 800, 5, [send](float v) { send(edit_of(edit::Speed{v})); });
  items.push_back(ticker_speed_);
  items.push_back(labels_.add(label(), "titles.ticker_separator"));
  ticker_separator_ = new Field([send](std::string s) { send(edit_of(edit::Separator{std::move(s)})); });
  items.push_back(ticker_separator_);
  using tavlin_media::TickerDirection;
  // Slot 0 is left and slot 1 is right; sync_kind lights them by these positions.
  ticker_direction_[0] =
      labels_.add(toggle_button({}, [send] { send(edit_of(edit::Direction{TickerDirection::Left})); }),
                  "titles.ticker_left");
  ticker_direction_[1] =
      labels_.add(toggle_button({}, [send] { send(edit_of(edit::Direction{TickerDirection::Right})); }),
                  "titles.ticker_right");
  items.push_back(row({ticker_direction_[0], ticker_direction_[1], nullptr}, 4));
  ticker_style_ = new TextStyleControls(send, false);
  items.push_back(ticker_style_);
  sections_[3] = column(items, 8);
}

void PropertiesPanel::build_clock(Send send) {
  std::vector<QWidget*> items;
  clock_field_ = field_row(labels_, send, "titles.clock.field_hint", items);
  items.push_back(labels_.add(label(), "titles.clock.mode"));
  using tavlin_media::ClockMode;
  clock_mode_ = new Pick([send](int i) {
    // This order must match mode_keys in sync_kind, which supplies the labels: entry 1 there reads
    // as count-down and sends CountDown here.
    const ClockMode modes[] = {ClockMode::TimeOfDay, ClockMode::CountDown, ClockMode::CountUp,
                               ClockMode::CountdownTo};
    if (i >= 0 && i < 4) send(edit_of(edit::Mode{modes[i]}));
  });
  items.push_back(clock_mode_);
  items.push_back(labels_.add(label(), "titles.clock.format"));
  // The preset list and the free text field beside it both send a Format edit, so a format outside
  // kClockFormats can still be typed.
  clock_format_ = new Pick([send](int i) {
    if (i >= 0 && size_t(i) < kClockFormats.size())
      send(edit_of(edit::Format{std::string(kClockFormats[size_t(i)])}));
  });
  clock_format_text_ = new Field([send](std::string s) { send(edit_of(edit::Format{std::move(s)})); });
  clock_format_text_->setFixedWidth(110);
  items.push_back(row({clock_format_, clock_format_text_, nullptr}, 4));
  items.push_back(labels_.add(label(), "titles.clock.format_hint"));
  // LengthRow counts in whole seconds while the layer stores a float; sync_kind turns it back with
  // whole_seconds.
  length_ = new LengthRow([send](int64_t s) { send(edit_of(edit::Duration{float(s)})); });
  items.push_back(length_);
  auto* target_caption = labels_.add(label(), "titles.clock.target");
  clock_target_ = new Field([send](std::string s) { send(edit_of(edit::Target{std::move(s)})); });
  clock_target_->setPlaceholderText(QStringLiteral("20:00"));
  // Caption and input share a box so that they appear and vanish together with the CountdownTo
  // mode.
  target_box_ = column({target_caption, clock_target_}, 2);
  items.push_back(target_box_);
  clock_align_ = align_buttons(labels_, {"titles.align.start", "titles.align.center", "titles.align.end"},
                               [send](Align a) { send(edit_of(edit::Align{a})); });
  items.push_back(row({clock_align_[0], clock_align_[1], clock_align_[2], nullptr}, 4));
  clock_style_ = new TextStyleControls(send, false);
  items.push_back(clock_style_);
  sections_[4] = column(items, 8);
}

// Compares the snapshot with everything the panel displays. A selection beyond the last layer
// counts as no layer: index 3 with three layers gives null. Both sides must agree on having a
// layer before the two are compared, so neither is dereferenced when empty. Whatever new App state
// the panel starts to show must be added here, or changes to it won't appear.
bool PropertiesPanel::Shown::same(const App& app) const {
  const Layer* now = app.selection && *app.selection < app.template_.layers.size()
                         ? &app.template_.layers[*app.selection]
                         : nullptr;
  return selection == app.selection && layer.has_value() == (now != nullptr) && (!now || *layer == *now) &&
         hex == app.hex_inputs && fonts == app.fonts.data() && font_count == app.fonts.size() &&
         language == tavlin_i18n::current_language().code;
}

void PropertiesPanel::sync(const App& app, bool relabel) {
  // Nothing here moves with time: while a preview plays and the window
  // syncs every tick, an unchanged layer costs one comparison.
  if (shown_ && shown_->same(app)) return;
  // The layer is copied, since a pointer would follow later edits and always compare equal. The
  // snapshot is taken before the early return below, so an empty or out-of-range selection is
  // remembered too. A language change gets past the check through the stored code, not through
  // relabel.
  shown_ = Shown{app.selection,
                 app.selection && *app.selection < app.template_.layers.size()
                     ? std::optional<Layer>(app.template_.layers[*app.selection])
                     : std::nullopt,
                 app.hex_inputs,
                 app.fonts.data(),
                 app.fonts.size(),
                 std::string(tavlin_i18n::current_language().code)};
  labels_.sync();
  // No selection shows the hint, a usable one shows the body, and an index past the last layer
  // shows neither.
  bool none = !app.selection;
  bool valid = app.selection && *app.selection < app.template_.layers.size();
  set_visible(hint_, none);
  set_visible(body_, valid);
  if (!valid) return;
  // Must be current before the user can type into the position boxes, whose messages carry it.
  index_ = *app.selection;
  const Layer& layer = app.template_.layers[index_];
  name_->sync(layer.name);
  const float values[] = {layer.bounds.x, layer.bounds.y, layer.bounds.w, layer.bounds.h};
  for (size_t i = 0; i < 4; ++i) boxes_[i]->sync(box_text(values[i]));
  // Has to come before sync_kind, which uses the section's widgets without checking that they were
  // built.
  ensure_section(layer.kind.index());
  // Slots that were never needed are still null and are skipped. Of the built ones, only the
  // section of the current kind stays visible.
  for (size_t k = 0; k < sections_.size(); ++k)
    if (sections_[k]) set_visible(sections_[k], k == layer.kind.index());
  sync_kind(app, layer, relabel);
  animation_->sync(layer.anim_in, layer.anim_out, relabel);
}

// Chooses by the type held in the variant, while ensure_section chooses by its index. Each branch
// touches only widgets made by its own builder, so the two must agree.
void PropertiesPanel::sync_kind(const App& app, const Layer& layer, bool relabel) {
  using tavlin_media::ClockMode;
  std::visit(tavlin::overloaded{
                 [&](const tavlin_media::kind::Text& k) {
                   text_field_->sync(k.field);
                   text_text_->sync(k.text);
                   show_align(text_align_, k.align);
                   text_style_->sync(app, layer, relabel);
                 },
                 [&](const tavlin_media::kind::Rect& k) {
                   ellipse_->sync(t("titles.ellipse"), k.ellipse);
                   // An ellipse has no corners to round. The radius is still synced, so the slider
                   // is right when the option is turned off.
                   set_visible(radius_, !k.ellipse);
                   radius_->sync(slider_caption(t("titles.corner_radius"), k.radius, 1), k.radius);
                   rect_color_->sync(app, layer, relabel);
                   gradient_->sync(t("titles.gradient"), k.gradient.has_value());
                   set_visible(gradient_color_, k.gradient.has_value());
                   set_visible(gradient_angle_, k.gradient.has_value());
                   // The gradient is optional, and its angle can be read only when one is present.
                   if (k.gradient) {
                     gradient_color_->sync(app, layer, relabel);
                     gradient_angle_->sync(slider_caption(t("titles.gradient_angle"), k.gradient->angle, 5),
                                           k.gradient->angle);
                   }
                   border_->sync(slider_caption(t("titles.border"), k.border, 1), k.border);
                   // Works like the outline in the text style: at width 0 the colour control is
                   // hidden and must not be synced, as that could show it again.
                   set_visible(border_color_, k.border > 0);
                   if (k.border > 0) border_color_->sync(app, layer, relabel);
                 },
                 [&](const tavlin_media::kind::Image& k) {
                   set_text(image_path_, k.path.string());
                   image_opacity_->sync(slider_caption(t("titles.image_opacity"), k.opacity, 0.01f),
                                        k.opacity);
                   image_field_->sync(k.field);
                 },
                 [&](const tavlin_media::kind::Ticker& k) {
                   ticker_field_->sync(k.field);
                   ticker_text_->sync(k.text);
                   ticker_speed_->sync(slider_caption(t("titles.ticker_speed"), k.speed, 5), k.speed);
                   ticker_separator_->sync(k.separator);
                   show_toggle(ticker_direction_[0], k.direction == tavlin_media::TickerDirection::Left);
                   show_toggle(ticker_direction_[1], k.direction == tavlin_media::TickerDirection::Right);
                   ticker_style_->sync(app, layer, relabel);
                 },
                 [&](const tavlin_media::kind::Clock& k) {
                   clock_field_->sync(k.field);
                   // The mode's numeric value indexes this list below, so the order must follow
                   // the ClockMode enum as well as the modes array in build_clock.
                   const char* mode_keys[] = {"titles.clock.time_of_day", "titles.clock.count_down",
                                              "titles.clock.count_up", "titles.clock.countdown_to"};
                   std::vector<std::string> modes;
                   for (const char* key : mode_keys) modes.push_back(t(key));
                   clock_mode_->sync(modes, modes[size_t(k.mode)]);
                   std::vector<std::string> formats(kClockFormats.begin(), kClockFormats.end());
                   // The stored format goes to both the list and the text field, so a typed format
                   // that matches no preset can still be read in the field.
                   clock_format_->sync(formats, k.format);
                   clock_format_text_->sync(k.format);
                   set_visible(length_, k.mode == ClockMode::CountDown);
                   // The length is refreshed only in count-down mode, the one mode in which the
                   // row is visible.
                   if (k.mode == ClockMode::CountDown) length_->sync(whole_seconds(k.duration), relabel);
                   set_visible(target_box_, k.mode == ClockMode::CountdownTo);
                   clock_target_->sync(k.target);
                   show_align(clock_align_, k.align);
                   clock_style_->sync(app, layer, relabel);
                 },
             },
             static_cast<const tavlin_media::LayerKind::variant&>(layer.kind));
}

}  // namespace tavlin_5::view
