/*
 * Builds the play out panel: one block for each field of the template, then the live link and any
 * server error. PlayoutPanel reads the field kinds on each sync, rebuilds the blocks when they
 * change and passes App to every block. A block chooses its controls by kind when it is made, and
 * a clock field hands over to a ClockBlock. Values are texts in app.values under the field's name,
 * a clock's state included, and edits go out as messages.
 */
#include "tavlin_titles_ui/view/playout.hpp"

#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>

namespace tavlin_5::view {

using tavlin_i18n::t;
using tavlin_media::FieldKind;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;

namespace {

// Returns the first clock layer bound to the field, or null. The pointer leads into the template's
// own layers, so it must not be kept beyond the sync that asked for it.
const tavlin_media::kind::Clock* clock_layer(const Template& tpl, const std::string& field) {
  for (const auto& l : tpl.layers)
    if (auto* c = l.kind.get_if<tavlin_media::kind::Clock>(); c && c->field == field) return c;
  return nullptr;
}

// A field without a value yet reads as an empty text, the same as one that was cleared.
std::string value_of(const App& app, const std::string& field) {
  auto it = app.values.find(field);
  return it == app.values.end() ? std::string() : it->second;
}

}  // namespace

ClockBlock::ClockBlock(std::string field, Send send, QWidget* parent)
    : QWidget(parent), field_(std::move(field)) {
  time_ = text_label(22);
  start_stop_ = new QPushButton;
  tavlin_ui::set_px(start_stop_, 12);
  tavlin_ui::set_inset(start_stop_, {3, 10});
  start_stop_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(start_stop_, &QPushButton::clicked, this, [this, send] {
    // One button serves both actions. running_ is what the last sync showed, so the message sent
    // matches the text the operator pressed.
    if (running_)
      send(message::ClockControl{field_, clock_action::Stop{}});
    else
      send(message::ClockControl{field_, clock_action::Start{}});
  });
  reset_ = small_button({}, [this, send] { send(message::ClockControl{field_, clock_action::Reset{}}); });
  controls_ = row({start_stop_, reset_, nullptr}, 4);
  // The row reports whole seconds while the message carries milliseconds; to_ms converts and stops
  // at the limit for a huge length.
  length_ = new LengthRow([this, send](int64_t s) {
    send(message::ClockControl{field_, clock_action::SetDuration{to_ms(s)}});
  });
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(4);
  box->addWidget(time_);
  box->addWidget(controls_);
  box->addWidget(length_);
}

// Works out the time, the button and the visible controls afresh from the stored state and the
// current wall time. If no clock layer is bound to the field, the time is empty and both the
// controls and the length are hidden.
void ClockBlock::sync(const App& app) {
  const auto* layer = clock_layer(app.template_, field_);
  auto state = tavlin_media::ClockState::parse(value_of(app, field_));
  // A wall time before zero is treated as zero.
  int64_t now = std::max<int64_t>(app.wall_ms(), 0);
  using tavlin_media::ClockMode;
  // The fallback mode has no visible effect, as both tests below also require a layer.
  ClockMode mode = layer ? layer->mode : ClockMode::CountDown;
  set_text(time_, layer ? tavlin_media::clock_text(layer->mode, layer->format, layer->target, layer->duration,
                                                   state, now)
                        : std::string());
  // Only counting clocks can be started, stopped or reset; in other modes the buttons are hidden.
  bool counts = layer && (mode == ClockMode::CountDown || mode == ClockMode::CountUp);
  set_visible(controls_, counts);
  running_ = state.running_since.has_value();
  set_text(start_stop_, t(running_ ? "titles.clock.stop" : "titles.clock.start"));
  tavlin_ui::set_button_style(start_stop_,
                              running_ ? tavlin_ui::ButtonStyle::Danger : tavlin_ui::ButtonStyle::Success);
  set_text(reset_, t("titles.clock.reset"));
  bool count_down = layer && mode == ClockMode::CountDown;
  set_visible(length_, count_down);
  // count_down implies a layer, which makes reading its duration valid here. The division drops
  // part seconds, so 90500 ms is shown as 90 seconds.
  if (count_down) length_->sync(clock_length_ms(state, layer->duration) / 1000, false);
}

// Makes only the controls its kind needs and leaves the other pointers null, which is how sync
// later tells the kinds apart. The kind cannot change afterwards; PlayoutPanel makes new blocks
// instead.
FieldBlock::FieldBlock(std::string field, FieldKind kind, Send send, QWidget* parent)
    : QWidget(parent), field_(std::move(field)), kind_(kind) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(4);
  box->addWidget(label(field_));
  auto set_value = [this, send](std::string s) { send(message::SetValue{field_, std::move(s)}); };
  switch (kind) {
    case FieldKind::Text: {
      input_ = new Field(set_value);
      tavlin_ui::set_px(input_, 13);
      // The third button sends a step of 0 and carries the titles.reset tip in sync, so its place
      // in this list matters.
      const std::pair<const char*, int64_t> steps[] = {{"−1", -1}, {"+1", 1}, {"0", 0}};
      for (size_t i = 0; i < 3; ++i)
        steps_[i] = small_button(steps[i].first, [this, send, step = steps[i].second] {
          send(message::StepValue{field_, step});
        });
      auto* r = row({input_, steps_[0], steps_[1], steps_[2]}, 4);
      r->box()->setStretchFactor(input_, 1);
      box->addWidget(r);
      break;
    }
    case FieldKind::Ticker:
      input_ = new Field(set_value);
      tavlin_ui::set_px(input_, 13);
      labels_.placeholder(input_, "titles.ticker_items_hint");
      box->addWidget(input_);
      break;
    case FieldKind::Image: {
      input_ = new Field(set_value);
      auto* browse = labels_.add(small_button({}, [this, send] { send(message::PickValueImage{field_}); }),
                                 "titles.browse");
      auto* r = row({input_, browse}, 4);
      r->box()->setStretchFactor(input_, 1);
      box->addWidget(r);
      break;
    }
    // The clock's text value is a stored state, not something to type, so this kind has no input_.
    case FieldKind::Clock:
      clock_ = new ClockBlock(field_, send);
      box->addWidget(clock_);
      break;
  }
}

void FieldBlock::sync(const App& app) {
  labels_.sync();
  std::string v = value_of(app, field_);
  if (input_) input_->sync(v);
  // The three buttons are made together and only for text fields, so testing one covers them all.
  // They show only while the value is a whole number: "12" has them, "Storm closes the bridge"
  // does not.
  if (steps_[2]) {
    bool steps = shows_steps(v);
    for (auto* b : steps_) set_visible(b, steps);
    tavlin_ui::tip(steps_[2], t("titles.reset"), tavlin_ui::TipSide::Below);
  }
  if (clock_) clock_->sync(app);
}

PlayoutPanel::PlayoutPanel(Send send, QWidget* parent) : QWidget(parent), send_(send) {
  no_fields_ = labels_.add(label(), "titles.no_fields");
  auto* fields = new QWidget;
  fields_box_ = new QVBoxLayout(fields);
  fields_box_->setContentsMargins(0, 0, 0, 0);
  fields_box_->setSpacing(8);
  auto* space = new QWidget;
  space->setFixedHeight(6);
  auto* studio_hint = labels_.add(label(), "titles.studio_hint");
  address_ = text_label(11, live_link());
  // Lets the operator select the link by hand as well as use the copy button.
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  copy_ = labels_.add(text_button({}, 11, {5, 10}, [send] { send(message::CopyLiveLink{live_link()}); }),
                      "titles.copy");
  auto* shortcut = labels_.add(label(), "titles.shortcut_take");
  server_error_ = text_label(11);
  // Wrapping lets a long error take more lines instead of asking for a wider panel.
  server_error_->setWordWrap(true);
  tavlin_ui::set_colour(server_error_, colors::alert);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  // The casts give the braced list a single element type, which the loop needs to deduce it. The
  // order is the order on screen.
  for (QWidget* w : {static_cast<QWidget*>(no_fields_), fields, space, static_cast<QWidget*>(studio_hint),
                     static_cast<QWidget*>(row({address_, copy_, nullptr}, 0)),
                     static_cast<QWidget*>(shortcut), static_cast<QWidget*>(server_error_)})
    box->addWidget(w);
  box->addStretch(1);
}

void PlayoutPanel::sync(const App& app) {
  labels_.sync();
  auto kinds = app.template_.field_kinds();
  set_visible(no_fields_, kinds.empty());
  // Rebuilding only when the names or kinds change keeps the widgets alive during typing; new ones
  // on every sync would lose the focus and the cursor. It also has to happen whenever they do
  // change, since a block's field and kind are fixed.
  if (listed_(kinds)) {
    // Deleting a block also removes it from fields_box_, so the new blocks start from an empty
    // box.
    for (auto* f : fields_) delete f;
    fields_.clear();
    for (const auto& [name, kind] : kinds) {
      auto* f = new FieldBlock(name, kind, send_);
      fields_box_->addWidget(f);
      fields_.push_back(f);
    }
  }
  // Runs after any rebuild, so new blocks get their values and texts in the same pass.
  for (auto* f : fields_) f->sync(app);
  // Read on every sync: the link can fail after start-up.
  set_visible(server_error_, app.server_error.has_value());
  // Without an error the label is hidden above and its old text can stay, as it is rewritten
  // before an error shows again.
  if (app.server_error)
    set_text(server_error_, tavlin_i18n::tf("titles.server_error", {{"error", *app.server_error}}));
}

}  // namespace tavlin_5::view
