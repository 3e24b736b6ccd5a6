/*
 * Draws one input as a tile: a picture or sound level on top, and below it the controls that suit
 * the kind of input. InputTile builds every row once, and its sync shows, hides and fills them
 * from the engine's data. TilePicture, its child, paints the thumbnail and turns mouse presses
 * into messages. Clicks go out through the Sender and their effect shows up only with a later
 * sync; playing_ and syncing_ link the two directions.
 */
#include "tavlin_studio_ui/view/tile.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/model.hpp"
#include "tavlin_ui/flow.hpp"

namespace tavlin_1::ui::view {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

namespace {

QPushButton* plain(const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text));
  tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Text);
  set_px(b, 12);
  b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 4px; }"));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

QLabel* text(int px, bool muted = false) {
  auto* l = new QLabel;
  set_px(l, px);
  if (muted) set_colour(l, colors::muted);
  return l;
}

}  // namespace

// The box has a fixed 16:9 size (224 × 9 / 16 = 126), so tiles do not jump when a thumbnail
// arrives or disappears. The labels and the level bar lie over the painted area as child widgets.
TilePicture::TilePicture(InputId id, Sender send, QWidget* parent)
    : QWidget(parent), id_(id), send_(std::move(send)) {
  setFixedSize(224, 126);
  // Promises Qt that paintEvent covers every pixel, so nothing is erased beforehand. The black
  // fill in paintEvent keeps that promise and must stay, even when there is no picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* col = new QVBoxLayout(this);
  col->setSpacing(8);
  col->setContentsMargins(0, 0, 0, 0);  // the level bar runs the box's full width
  placeholder_ = new QLabel(QStringLiteral("…"));
  placeholder_->setAlignment(Qt::AlignCenter);
  mic_ = new QLabel(QStringLiteral("🎤"));
  mic_->setAlignment(Qt::AlignCenter);
  set_px(mic_, 34);
  level_ = new LevelBar(Qt::Horizontal, 6);
  col->addStretch(1);
  col->addWidget(placeholder_);
  col->addWidget(mic_);
  col->addWidget(level_);
  col->addStretch(1);
  mic_->hide();
  level_->hide();
}

void TilePicture::sync(const Image& thumbnail, uint64_t generation, bool audio, float level) {
  // The call to set stands first because || would skip it whenever the audio flag had changed,
  // leaving the old picture in thumb_. An audio input passes an empty image, which drops any
  // earlier thumbnail.
  const bool changed = thumb_.set(audio ? Image{} : thumbnail, generation) || audio != audio_;
  audio_ = audio;
  set_visible(mic_, audio);
  set_visible(level_, audio);
  // Has to follow the call to set, as it asks whether thumb_ is empty now.
  set_visible(placeholder_, !audio && thumb_.empty());
  if (audio) level_->show_level(level);
  if (changed) update();
}

void TilePicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // The target rectangle has the thumbnail's own size, so the picture is not stretched to the box.
  // One smaller than 224 × 126 leaves black at the right and bottom.
  if (!audio_ && !thumb_.empty()) thumb_.draw(p, QRectF(QPointF(0, 0), QSizeF(thumb_.size())));
}

void TilePicture::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) send_(msg::Preview{id_});
}

void TilePicture::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The second press of a double click arrives here instead of as a press.
  send_(msg::Preview{id_});
  // A whole double click thus sends Preview for the first press, then Preview and QuickPlay for
  // the second. Preview comes before QuickPlay, so the input is already selected when it is asked
  // to go live.
  send_(msg::QuickPlay{id_});
}

// Creates all rows whatever the input's kind, since the kind is known only in sync, which decides
// what is visible. The one part left empty is mix_, whose buttons depend on the number of sources.
InputTile::InputTile(InputId id, Sender send, QWidget* parent)
    : QFrame(parent), id_(id), send_(std::move(send)) {
  // The id makes the name unique, and sync uses it as the style sheet selector, so the border is
  // drawn on this frame and not on its children.
  setObjectName(QStringLiteral("studio-tile-%1").arg(id));
  setAttribute(Qt::WA_StyledBackground);
  setFixedWidth(238);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(4);

  number_ = text(12, true);
  name_ = text(12);
  // Ignored means the text's length asks for no width. The name takes what the other header
  // widgets leave over, through its stretch factor, instead of pushing the buttons out of the
  // tile.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  badges_ = text(11);
  auto* edit = plain("⚙");
  auto* remove = plain("✕");
  connect(edit, &QPushButton::clicked, this, [this] { send_(msg::Edit{id_}); });
  connect(remove, &QPushButton::clicked, this, [this] { send_(msg::Remove{id_}); });
  auto* header = tavlin_ui::dir_row({number_, name_, badges_, edit, remove});
  header->box()->setSpacing(0);
  header->box()->setContentsMargins(0, 0, 0, 0);
  header->box()->setStretchFactor(name_, 1);
  col->addWidget(header);

  picture_ = new TilePicture(id, send_);
  col->addWidget(picture_);

  preview_ = small_button("", [this] { send_(msg::Preview{id_}); });
  live_ = small_button("", [this] { send_(msg::QuickPlay{id_}); });
  switching_ = tavlin_ui::dir_row({preview_, live_, nullptr});
  static_cast<tavlin_ui::DirRow*>(switching_)->box()->setSpacing(3);
  static_cast<tavlin_ui::DirRow*>(switching_)->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(switching_);

  std::vector<QWidget*> slot_buttons;
  // Labels count from 1 and messages from 0: the button marked 1 sends overlay slot 0.
  for (size_t n = 0; n < overlay_.size(); ++n) {
    overlay_[n] = new QPushButton(QString::number(n + 1));
    set_px(overlay_[n], 11);
    overlay_[n]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(overlay_[n], &QPushButton::clicked, this, [this, n] { send_(msg::Overlay{n, id_}); });
    slot_buttons.push_back(overlay_[n]);
  }
  slot_buttons.push_back(nullptr);
  overlay_row_ = tavlin_ui::dir_row(slot_buttons);
  static_cast<tavlin_ui::DirRow*>(overlay_row_)->box()->setSpacing(2);
  static_cast<tavlin_ui::DirRow*>(overlay_row_)->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(overlay_row_);

  mix_ = new QWidget;
  new tavlin_ui::FlowLayout(2, 2, tavlin_ui::FlowLayout::Order::LeftToRight, mix_);
  col->addWidget(mix_);

  auto* back = small_button("◀", [this] { send_(msg::Step{id_, -1}); });
  auto* next = small_button("▶", [this] { send_(msg::Step{id_, 1}); });
  item_ = text(12);
  stepper_ = tavlin_ui::dir_row({back, item_, next, nullptr});
  static_cast<tavlin_ui::DirRow*>(stepper_)->box()->setSpacing(6);
  static_cast<tavlin_ui::DirRow*>(stepper_)->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(stepper_);

  // playing_ is read at the moment of the click and holds the state from the last sync, so the
  // message matches the symbol on the button.
  play_ = small_button("▶", [this] {
    if (playing_)
      send_(msg::Pause{id_});
    else
      send_(msg::Play{id_});
  });
  auto* restart = small_button("⏮", [this] { send_(msg::Restart{id_}); });
  seek_ = new QSlider(Qt::Horizontal);
  seek_->setRange(0, 1000);
  // valueChanged reports keyboard steps and groove clicks as well as dragging, but also setValue
  // calls from sync. syncing_ filters those out, or playback would keep seeking to its own
  // position. The range of 0 to 1000 maps to a fraction: 250 sends 0.25.
  connect(seek_, &QSlider::valueChanged, this, [this](int v) {
    if (!syncing_) send_(msg::Seek{id_, float(v) / 1000.0f});
  });
  remaining_ = text(10, true);
  transport_ = tavlin_ui::dir_row({play_, restart, seek_, remaining_});
  static_cast<tavlin_ui::DirRow*>(transport_)->box()->setSpacing(4);
  static_cast<tavlin_ui::DirRow*>(transport_)->box()->setContentsMargins(0, 0, 0, 0);
  static_cast<tavlin_ui::DirRow*>(transport_)->box()->setStretchFactor(seek_, 1);
  col->addWidget(transport_);

  error_ = text(10);
  set_colour(error_, colors::on_air);
  error_->setWordWrap(true);
  error_->setFixedWidth(224);
  col->addWidget(error_);
}

void InputTile::sync(const Zezuvu& app, size_t position, const engine::InputInfo& input, bool relabel) {
  const auto& sw = app.status.switcher;
  const auto& c = input.config;
  const tavlin_ui::Rgba border = tile_colour(sw, id_);
  // A style sheet is costly to apply, so it is set only for a new colour. styled_ forces the first
  // one, in case the border already equals the initial value of border_.
  if (!styled_ || !(border == border_)) {
    styled_ = true;
    border_ = border;
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 2px solid %3; border-radius: 6px; }")
                      .arg(objectName(), qs(tavlin_ui::css(colors::card)), qs(tavlin_ui::css(border))));
  }
  const QString number = QString::number(position + 1) + QLatin1Char(' ');
  if (number_->text() != number) number_->setText(number);
  set_text(name_, c.name);
  set_text(badges_, view::badges(c));

  const bool audio = audio_only(c.kind);
  auto thumb = app.thumbnails.find(id_);
  // An input without an entry in the thumbnail map passes an empty image, which makes the picture
  // box show its placeholder.
  picture_->sync(thumb == app.thumbnails.end() ? Image{} : thumb->second, app.monitor_generation, audio,
                 level_value(input.levels));

  set_visible(switching_, !audio);
  set_visible(overlay_row_, !audio);
  if (!audio) {
    if (relabel) {
      set_text(preview_, t("studio.preview_short"));
      tip(preview_, t("studio.tip.to_preview"));
      set_text(live_, t("studio.go_live"));
      tip(live_, t("studio.tip.quick_play"));
      for (size_t n = 0; n < overlay_.size(); ++n) tip(overlay_[n], tf("studio.tip.overlay", {{"n", n + 1}}));
    }
    active_style(live_, colors::on_air, sw.program == id_, {3, 7});
    // A slot button lights only if the slot both holds this input and is being shown; an assigned
    // but hidden overlay stays dark.
    for (size_t n = 0; n < overlay_.size(); ++n)
      active_style(overlay_[n], colors::warning, sw.overlays[n].input == id_ && sw.overlays[n].shown, {2, 6});
  }

  set_visible(mix_, c.submix.has_value());
  if (c.submix) {
    auto* flow = static_cast<tavlin_ui::FlowLayout*>(mix_->layout());
    const auto& names = c.submix->sources;
    while (sources_.size() < names.size()) {
      // The index is fixed into the callback when the button is made. It stays correct because
      // buttons are added and removed only at the end, so button k always stands for source k.
      const uint64_t k = sources_.size();
      auto* b = new QPushButton;
      set_px(b, 10);
      connect(b, &QPushButton::clicked, this, [this, k] { send_(msg::SubMixSelect{id_, k}); });
      flow->addWidget(b);
      sources_.push_back(b);
    }
    while (sources_.size() > names.size()) {
      delete sources_.back();
      sources_.pop_back();
    }
    for (size_t k = 0; k < names.size(); ++k) {
      set_text(sources_[k], names[k]);
      active_style(sources_[k], colors::accent, k == c.submix->active, {2, 5});
    }
  }

  set_visible(stepper_, input.item.has_value());
  // The first number counts from zero: the pair {2, 5} reads "3 / 5".
  if (input.item) set_text(item_, fmt::format("{} / {}", input.item->first + 1, input.item->second));

  const bool file = c.kind.get_if<tavlin_media::input::kinds::File>() != nullptr;
  set_visible(transport_, file);
  if (file) {
    playing_ = input.playing;
    set_text(play_, playing_ ? "⏸" : "▶");
    // While the user holds the handle the slider is left alone, otherwise each sync would pull it
    // back to the playing position. The flag is raised just around setValue, which emits
    // valueChanged before it returns.
    if (!seek_->isSliderDown()) {
      syncing_ = true;
      seek_->setValue(int(std::lround(seek_value(input.position) * 1000)));
      syncing_ = false;
    }
    set_text(remaining_, remaining_text(input.position));
  }

  set_visible(error_, input.error.has_value());
  if (input.error) set_text(error_, *input.error);
}

}  // namespace tavlin_1::ui::view
