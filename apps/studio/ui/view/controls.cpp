/*
 * Builds the transition column and the bottom bar once, in their constructors, then brings them
 * into line with the application state through sync(). Clicks and slider moves are only turned
 * into messages; the new look comes with the next sync(), which reads the settings and status.
 * Translated button labels are set only when relabel is true, so a new widget needs one such
 * sync() before it can be read. The flags syncing_ and stepping_ keep slider changes that come
 * from code, or were already reported, from being sent as new moves.
 */
#include "tavlin_studio_ui/view/controls.hpp"

#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/model.hpp"
#include "tavlin_ui/flow.hpp"

namespace tavlin_1::ui::view {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

namespace {

// The buttons follow this order. kKindKeys is read with the same index, so a kind added or moved
// here needs its key at the same place there.
constexpr std::array<engine::TransitionKind, 5> kKinds{
    engine::TransitionKind::Fade, engine::TransitionKind::Wipe, engine::TransitionKind::Slide,
    engine::TransitionKind::Zoom, engine::TransitionKind::BarnDoor};
constexpr std::array<const char*, 5> kKindKeys{"studio.transition.fade", "studio.transition.wipe",
                                               "studio.transition.slide", "studio.transition.zoom",
                                               "studio.transition.barn_door"};
constexpr int kTbarSteps = 200;  // 0..1 in steps of 0.005

QLabel* caption(int px) {
  auto* l = new QLabel;
  set_px(l, px);
  set_colour(l, colors::muted);
  return l;
}

// The text stays empty until sync() sets it. The expanding width makes the button fill the column
// whatever its label.
QPushButton* wide_button(int px) {
  auto* b = new QPushButton;
  set_px(b, px);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

// The stinger buttons: a wrapping row whose height is taken at the
// panel's fixed width, so the panel does not make the whole monitors row
// height-for-width (which would stop it sharing the height 5 : 4).
class SlotBox : public QWidget {
 public:
  using QWidget::QWidget;
  bool hasHeightForWidth() const override { return false; }
  // While the width is 0, 134 px stands in for it: the panel's fixed 150 less its 8 px margins at
  // the left and right.
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 150 - 16;
    return {w, layout() ? layout()->heightForWidth(w) : 0};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // Another width can wrap the buttons into more or fewer rows. updateGeometry() makes the parent
  // layout ask for the hint again; once hint and height agree nothing more is requested, so the
  // resizing comes to rest.
  void resizeEvent(QResizeEvent*) override {
    if (sizeHint().height() != height()) updateGeometry();
  }
};

}  // namespace

TransitionPanel::TransitionPanel(Sender send, QWidget* parent) : QFrame(parent), send_(std::move(send)) {
  setObjectName("studio-transition");
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  setFixedWidth(150);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(6);

  auto* kinds = new QVBoxLayout;
  kinds->setSpacing(3);
  for (size_t i = 0; i < kKinds.size(); ++i) {
    kinds_[i] = wide_button(12);
    kinds->addWidget(kinds_[i]);
    // The index is captured by value because the loop variable is gone by the time of a click.
    connect(kinds_[i], &QPushButton::clicked, this, [this, i] { send_(msg::SetTransition{kKinds[i]}); });
  }
  col->addLayout(kinds);

  auto* dur = new QVBoxLayout;
  dur->setSpacing(2);
  duration_caption_ = caption(11);
  duration_ = new QSlider(Qt::Horizontal);
  duration_->setRange(100, 3000);
  duration_->setSingleStep(50);
  duration_->setPageStep(50);
  duration_->setFixedHeight(16);
  // setValue() in sync() also raises valueChanged, and syncing_ tells that case from a move by the
  // user.
  connect(duration_, &QSlider::valueChanged, this, [this](int v) {
    if (syncing_) return;
    // Integer division rounds down to steps of 50 ms counted from 100: 1234 gives 1134 / 50 = 22,
    // so 100 + 1100 = 1200 is sent. The range starts at 100, so v - 100 is not negative.
    send_(msg::SetTransitionMs{uint32_t(100 + (v - 100) / 50 * 50)});
  });
  dur->addWidget(duration_caption_);
  dur->addWidget(duration_);
  col->addLayout(dur);

  stingers_caption_ = caption(11);
  col->addWidget(stingers_caption_);
  auto* slot_buttons = new SlotBox;
  auto* flow = new tavlin_ui::FlowLayout(2, 2, tavlin_ui::FlowLayout::Order::Reading, slot_buttons);
  // Labels count from 1 and messages from 0: the button S1 sends slot 0.
  for (size_t i = 0; i < stingers_.size(); ++i) {
    stingers_[i] = new QPushButton(qs(fmt::format("S{}", i + 1)));
    set_px(stingers_[i], 11);
    flow->addWidget(stingers_[i]);
    connect(stingers_[i], &QPushButton::clicked, this, [this, i] { send_(msg::Stinger{i}); });
  }
  col->addWidget(slot_buttons);

  cut_ = wide_button(15);
  tavlin_ui::set_button_style(cut_, tavlin_ui::ButtonStyle::Secondary);
  set_inset(cut_, {8, 8});
  connect(cut_, &QPushButton::clicked, this, [this] { send_(msg::Cut{}); });
  auto_ = wide_button(15);
  connect(auto_, &QPushButton::clicked, this, [this] { send_(msg::Auto{}); });
  col->addWidget(cut_);
  col->addWidget(auto_);

  auto* bar = new QVBoxLayout;
  bar->setSpacing(2);
  tbar_caption_ = caption(11);
  tbar_caption_->setAlignment(Qt::AlignHCenter);
  tbar_ = new QSlider(Qt::Vertical);
  tbar_->setObjectName("studio-tbar");
  tbar_->setRange(0, kTbarSteps);
  tbar_->setFixedWidth(16);
  tbar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  connect(tbar_, &QSlider::valueChanged, this, [this](int v) {
    // std::exchange stands first so that the next value change clears stepping_, whatever syncing_
    // says. That change is the one the actionTriggered handler has already sent.
    if (std::exchange(stepping_, false) || syncing_) return;
    send_(msg::TBar{float(v) / kTbarSteps});
  });
  connect(tbar_, &QSlider::sliderReleased, this, [this] { send_(msg::TBarReleased{}); });
  // A move that is not a drag (wheel, arrow or page keys, a click on the
  // groove) is a whole gesture: its position, then the release a drag ends
  // with, so a take made this way settles like a dragged one.
  connect(tbar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    // While the handle is held down, valueChanged reports the moves and sliderReleased the end, so
    // nothing is sent from here.
    if (action == QAbstractSlider::SliderNoAction || tbar_->isSliderDown()) return;
    const int to = tbar_->sliderPosition();  // already moved; the value follows
    // A step at the end of the range moves nothing, so no valueChanged would follow to clear
    // stepping_. Setting the flag then would swallow the user's next real move.
    if (to == tbar_->value()) return;
    stepping_ = true;
    send_(msg::TBar{float(to) / kTbarSteps});
    send_(msg::TBarReleased{});
  });
  bar->addWidget(tbar_caption_, 0, Qt::AlignHCenter);
  bar->addWidget(tbar_, 1, Qt::AlignHCenter);
  // The stretch gives the spare height of the column to the T-bar; nothing else in the column has
  // one.
  col->addLayout(bar, 1);

  ftb_ = wide_button(12);
  connect(ftb_, &QPushButton::clicked, this, [this] { send_(msg::Ftb{}); });
  col->addWidget(ftb_);
}

// Safe to call repeatedly with the same state: widgets are compared before they are changed, or
// set with syncing_ raised so that nothing is sent back.
void TransitionPanel::sync(const Zezuvu& app, bool relabel) {
  const auto& sw = app.status.switcher;
  const auto& s = app.settings;
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (relabel) set_text(kinds_[i], t(kKindKeys[i]));
    active_style(kinds_[i], colors::accent, s.transition == kKinds[i], {3, 4});
  }
  // shown_ms_ holds the duration last written, so the caption is formatted again only for a new
  // value or a new language.
  if (relabel || shown_ms_ != s.transition_ms) {
    shown_ms_ = s.transition_ms;
    set_text(duration_caption_, tf("studio.duration_ms", {{"ms", s.transition_ms}}));
  }
  // Must enclose both setValue() calls. Without it each would send the state's own value back as
  // if the user had moved the slider.
  syncing_ = true;
  // A slider being dragged is left alone, or the state would pull the handle from under the
  // pointer. The clamp matches the slider's range: a setting of 5000 stands at 3000 here, while
  // the caption still says 5000.
  if (!duration_->isSliderDown()) duration_->setValue(int(std::clamp<uint32_t>(s.transition_ms, 100, 3000)));
  // Rounds to the nearest step: 0.333 * 200 = 66.6 stands at 67.
  if (!tbar_->isSliderDown()) tbar_->setValue(int(std::lround(tbar_position(app) * kTbarSteps)));
  syncing_ = false;

  if (relabel) {
    set_text(stingers_caption_, t("studio.stingers"));
    set_text(cut_, t("studio.transition.cut"));
    set_text(auto_, t("studio.auto"));
    set_text(tbar_caption_, t("studio.tbar"));
    set_text(ftb_, t("studio.ftb"));
  }
  // Empty while no stinger runs. An empty optional equals no index, so the comparison in the loop
  // below then lights no button.
  const std::optional<size_t> running =
      sw.stinger_run ? std::optional<size_t>(sw.stinger_run->slot) : std::nullopt;
  for (size_t i = 0; i < stingers_.size(); ++i) {
    const bool loaded = stinger_loaded(s, i);
    // isEnabled() serves as the memory of the last loaded state, so the button and its tooltip
    // change together. A new language must also pass, because the tooltip text is translated.
    if (relabel || stingers_[i]->isEnabled() != loaded) {
      stingers_[i]->setEnabled(loaded);
      tip(stingers_[i], t(loaded ? "studio.stinger.play" : "studio.stinger.empty"));
    }
    active_style(stingers_[i], colors::on_air, running == i, {3, 5});
  }
  // Lit during a running transition as well as during a stinger, which has its own button lit too.
  active_style(auto_, colors::on_air, app.status.progress.has_value() || running.has_value(), {8, 8});
  active_style(ftb_, colors::on_air, sw.fade_to_black, {5, 10});
}

// ---- bottom bar ----------------------------------------------------------------------------

BottomBar::BottomBar(Sender send, QWidget* parent) : QFrame(parent), send_(std::move(send)) {
  setObjectName("studio-bottom-bar");
  setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the background on the bar itself; a bare rule would also reach the child
  // widgets.
  setStyleSheet(QStringLiteral("#studio-bottom-bar { background: %1; }")
                    .arg(qs(tavlin_ui::css(tavlin_ui::colors::top_bar))));
  add_ = new QPushButton;
  add_->setObjectName("studio-add-input");
  tavlin_ui::set_button_style(add_, tavlin_ui::ButtonStyle::Primary);
  connect(add_, &QPushButton::clicked, this, [this] { send_(msg::OpenAddInput{}); });

  status_ = new QWidget;
  // The status area asks for the spare width, so its flow layout can put more lines side by side
  // before it wraps.
  status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* flow = new tavlin_ui::FlowLayout(14, 4, tavlin_ui::FlowLayout::Order::Reading, status_);
  silence_ = new QLabel;
  set_px(silence_, 12);
  set_colour(silence_, colors::warning);
  notice_ = new QLabel;
  notice_->setObjectName("studio-notice");
  set_px(notice_, 12);
  set_colour(notice_, colors::notice);
  flow->addWidget(silence_);
  flow->addWidget(notice_);

  for (size_t i = 0; i < extras_.size(); ++i) {
    extras_[i] = new QPushButton;
    set_px(extras_[i], 12);
    // The button index is cast straight to Extra, so the labels and hints in sync() have to follow
    // the order of that enum.
    connect(extras_[i], &QPushButton::clicked, this, [this, i] { send_(msg::ToggleExtra{Extra(i)}); });
  }
  dirazudezar_ = new QPushButton;
  connect(dirazudezar_, &QPushButton::clicked, this, [this] { send_(msg::ToggleDirazUdezar{}); });
  record_ = new QPushButton;
  record_->setObjectName("studio-record");
  connect(record_, &QPushButton::clicked, this, [this] { send_(msg::ToggleRecord{}); });
  stream_settings_ = new QPushButton;
  tavlin_ui::set_button_style(stream_settings_, tavlin_ui::ButtonStyle::Secondary);
  connect(stream_settings_, &QPushButton::clicked, this, [this] { send_(msg::OpenStream{}); });
  stream_ = new QPushButton;
  stream_->setObjectName("studio-stream");
  connect(stream_, &QPushButton::clicked, this, [this] { send_(msg::ToggleStream{}); });

  row_ = tavlin_ui::dir_row(
      {add_, status_, extras_[0], extras_[1], extras_[2], dirazudezar_, record_, stream_settings_, stream_});
  row_->box()->setSpacing(8);
  row_->box()->setContentsMargins(0, 0, 0, 0);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 8, 12, 8);
  outer->addWidget(row_);
}

void BottomBar::sync(const Zezuvu& app, bool relabel) {
  if (relabel) {
    set_text(add_, "+ " + t("studio.add_input"));
    set_text(extras_[0], "LiveLAN");
    set_text(extras_[1], t("studio.out.virtual_camera"));
    set_text(extras_[2], "NDI");
    tip(extras_[0], t("studio.out.livelan_hint"));
    tip(extras_[1], t("studio.out.virtual_camera_hint"));
    tip(extras_[2], t("studio.out.ndi_hint"));
    set_text(dirazudezar_, "⏺ " + t("studio.dirazudezar"));
    tip(dirazudezar_, t("studio.dirazudezar.hint"));
    set_text(stream_settings_, t("studio.stream.settings"));
    set_text(silence_, "⚠ " + t("studio.warn.no_audio"));
  }
  for (size_t i = 0; i < extras_.size(); ++i)
    active_style(extras_[i], colors::on_air, app.extras.contains(Extra(i)));
  active_style(dirazudezar_, colors::on_air, !app.dirazudezar_outputs.empty());
  const bool recording = app.recording.has_value();
  // shown_recording_ remembers the state last drawn, so label and look change together, on a
  // switch or a new language. The stream button below works the same way.
  if (relabel || shown_recording_ != recording) {
    shown_recording_ = recording;
    set_text(record_, "● " + t(recording ? "studio.record.stop" : "studio.record"));
    active_style(record_, colors::on_air, recording);
  }
  const bool streaming = !app.stream_outputs.empty();
  if (relabel || shown_streaming_ != streaming) {
    shown_streaming_ = streaming;
    set_text(stream_, "◉ " + t(streaming ? "studio.stream.stop" : "studio.stream"));
    active_style(stream_, colors::on_air, streaming);
  }

  // Status lines: one label per line, reused in order; the warning and the
  // notice stay last.
  auto* flow = static_cast<tavlin_ui::FlowLayout*>(status_->layout());
  // Counts the lines shown so far, not the outputs: an output for which output_line() returns
  // nothing takes up no label.
  size_t n = 0;
  for (const auto& o : app.outputs) {
    auto line = output_line(o);
    if (!line) continue;
    // A label is made only when there are more lines than ever before. Inserting at n puts it
    // behind the earlier output lines and ahead of the warning and the notice: with two labels, a
    // third line goes in at index 2.
    if (n == lines_.size()) {
      auto* l = new QLabel;
      set_px(l, 12);
      flow->insert_widget(int(n), l);
      lines_.push_back(l);
    }
    set_text(lines_[n], line->text);
    set_colour(lines_[n], line->colour);
    set_visible(lines_[n], true);
    ++n;
  }
  // Labels left over from a longer list are hidden, not deleted, and serve again when more outputs
  // run.
  for (size_t i = n; i < lines_.size(); ++i) set_visible(lines_[i], false);
  set_visible(silence_, silence_warning(app));
  set_text(notice_, app.notice ? app.notice->text : "");
  set_visible(notice_, app.notice.has_value());
}

// Reads the labels in layout order. isHidden() asks whether the label itself was hidden, so the
// result holds even before the window is shown, when isVisible() would be false for them all.
std::vector<std::string> BottomBar::status_texts() const {
  std::vector<std::string> out;
  auto* flow = status_->layout();
  for (int i = 0; i < flow->count(); ++i)
    if (auto* l = qobject_cast<QLabel*>(flow->itemAt(i)->widget()); l && !l->isHidden())
      out.push_back(l->text().toStdString());
  return out;
}

}  // namespace tavlin_1::ui::view
