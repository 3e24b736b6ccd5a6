/*
 * Builds the studio's side panel, with pages for the mixer, the buses and headphones, the scopes
 * and the alerts, and keeps them in step with the app state. Constructors create the widgets and
 * turn clicks, drags and list choices into messages for the Sender; no handler here changes the
 * app state itself. State comes back through sync, which SidePanelView runs for the page in view,
 * with a flag telling it to set translated texts again. Bodies remember what they last laid out,
 * such as strip order or alert cards, so that a sync with nothing new leaves the layout alone.
 */
#include "tavlin_studio_ui/view/side_panel.hpp"

#include <cmath>

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/model.hpp"

namespace tavlin_1::ui::view {

using tavlin_i18n::t;
using tavlin_ui::qs;

namespace {

QLabel* text(int px, bool muted = false) {
  auto* l = new QLabel;
  set_px(l, px);
  if (muted) set_colour(l, colors::muted);
  return l;
}

// The button is not checkable: a click only runs press, and the lit look comes later from
// active_style in a sync, once the app state has really changed. The button is also the context of
// the connection, so the callback is dropped with it.
QPushButton* toggle(std::string_view label, int px, std::function<void()> press) {
  auto* b = new QPushButton(qs(label));
  set_px(b, px);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

// A dark card; its layout holds the inset.
QFrame* card(const char* name) {
  auto* f = new QFrame;
  f->setObjectName(name);
  f->setAttribute(Qt::WA_StyledBackground);
  // The rule selects by object name, so the dark background stays on the frame itself. A bare
  // background rule would also be taken up by the labels and buttons inside the card.
  f->setStyleSheet(
      QStringLiteral("#%1 { background: %2; }").arg(QLatin1String(name), qs(tavlin_ui::css(colors::card))));
  return f;
}

}  // namespace

// ---- mixer ----------------------------------------------------------------------------------

Strip::Strip(InputId id, Sender send, QWidget* parent) : QWidget(parent), id_(id), send_(std::move(send)) {
  // The callbacks read id_ when clicked, and the strip keeps the id it was built with. One strip
  // therefore serves one input for its whole life, and MixerBody makes another strip for another
  // id.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(3, 3, 3, 3);
  col->setSpacing(3);
  name_ = text(11);
  // With a fixed width a long input name cannot widen the strip, so the columns of the mixer stay
  // even.
  name_->setFixedWidth(70);
  name_->setAlignment(Qt::AlignCenter);
  col->addWidget(name_, 0, Qt::AlignHCenter);
  auto* faders = new QHBoxLayout;
  faders->setSpacing(3);
  fader_ = new Fader(
      Qt::Vertical,
      [this](float v) {
        send_(msg::Volume{id_, v});
      },
      volume_top);
  left_ = new LevelBar(Qt::Vertical, 5);
  right_ = new LevelBar(Qt::Vertical, 5);
  faders->addWidget(fader_);
  faders->addWidget(left_);
  faders->addWidget(right_);
  col->addLayout(faders, 1);
  readout_ = text(10, true);
  col->addWidget(readout_, 0, Qt::AlignHCenter);
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  mute_ = toggle("M", 10, [this] { send_(msg::Mute{id_}); });
  solo_ = toggle("🎧", 10, [this] { send_(msg::Solo{id_}); });
  row->addWidget(mute_);
  row->addWidget(solo_);
  col->addLayout(row);
  afv_ = toggle("AFV", 9, [this] { send_(msg::AudioFollow{id_}); });
  col->addWidget(afv_, 0, Qt::AlignHCenter);
  for (size_t line = 0; line < 2; ++line) {
    auto* letters = new QHBoxLayout;
    letters->setSpacing(1);
    for (size_t b = line * 4; b < line * 4 + 4; ++b) {
      // b is captured by value, since the loop variable is long gone when the click comes; a
      // reference would dangle.
      buses_[b] = toggle(bus_letter(b), 9, [this, b] { send_(msg::Bus{id_, b}); });
      letters->addWidget(buses_[b]);
    }
    col->addLayout(letters);
  }
}

// Each value is set from the app state on every call, so a fader or button falls back to the real
// state if a message had no effect. Only the tooltips wait for relabel, as they depend on the
// language alone.
void Strip::sync(const Zezuvu& app, const engine::InputInfo& input, bool relabel) {
  const auto& c = input.config;
  set_text(name_, strip_name(c.name));
  fader_->show_value(c.volume);
  left_->show_level(input.levels.first);
  right_->show_level(input.levels.second);
  set_text(readout_, fader_db(c.volume));
  active_style(mute_, colors::on_air, c.muted, {2, 6});
  // Solo is not a flag of the input. It is lit when the headphones are on and their source is this
  // very input, so turning the headphones off darkens it even though the source still names this
  // input.
  const bool solo = app.status.headphones && app.status.source == engine::MonitorSource::solo(id_);
  active_style(solo_, colors::warning, solo, {2, 4});
  active_style(afv_, colors::accent, c.audio_follows_video, {2, 4});
  if (relabel) {
    tip(solo_, t("studio.tip.pfl"));
    tip(afv_, t("studio.tip.afv"));
  }
  // c.buses is a bit mask with bit b standing for button b. A mask of 5 (binary 101) lights
  // buttons 0 and 2, the first in the on-air colour and the other in the accent colour.
  for (size_t b = 0; b < buses_.size(); ++b)
    active_style(buses_[b], b == 0 ? colors::on_air : colors::accent, (c.buses >> b) & 1, {1, 3});
}

MixerBody::MixerBody(Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->horizontalScrollBar()->setFixedHeight(10);
  auto* strips = new QWidget;
  strips_box_ = new QHBoxLayout(strips);
  strips_box_->setContentsMargins(0, 0, 0, 0);
  strips_box_->setSpacing(2);
  // This stretch stays the last item of the layout, because sync inserts strips at indexes from 0
  // upwards. It takes up the spare width, so a few strips stay packed together at the start.
  strips_box_->addStretch(1);
  scroll->setWidget(strips);
  row->addWidget(scroll, 1);

  QFrame* master = card("studio-master");
  auto* col = new QVBoxLayout(master);
  col->setContentsMargins(3, 3, 3, 3);
  col->setSpacing(3);
  master_name_ = text(11);
  master_name_->setFixedWidth(70);
  master_name_->setAlignment(Qt::AlignCenter);
  col->addWidget(master_name_, 0, Qt::AlignHCenter);
  auto* faders = new QHBoxLayout;
  faders->setSpacing(3);
  master_ = new Fader(
      Qt::Vertical, [this](float v) { send_(msg::MasterVolume{v}); }, volume_top);
  master_left_ = new LevelBar(Qt::Vertical, 6);
  master_right_ = new LevelBar(Qt::Vertical, 6);
  faders->addWidget(master_);
  faders->addWidget(master_left_);
  faders->addWidget(master_right_);
  col->addLayout(faders, 1);
  master_readout_ = text(10, true);
  col->addWidget(master_readout_, 0, Qt::AlignHCenter);
  master_mute_ = toggle("M", 10, [this] { send_(msg::MasterMute{}); });
  col->addWidget(master_mute_, 0, Qt::AlignHCenter);
  // The master card goes in the outer row, beside the scroll area and not inside it, so it stays
  // in view while the input strips are scrolled.
  row->addWidget(master);
}

void MixerBody::sync(const Zezuvu& app, bool relabel) {
  // Strips by engine id: new inputs get one, gone inputs lose theirs, and
  // the layout is redone only when the order changed.
  std::vector<InputId> order;
  // Membership is decided afresh on each sync, so an input that stops passing has_strip loses its
  // strip even if the input itself is still there.
  for (const auto& in : app.inputs)
    if (has_strip(in)) order.push_back(in.id);
  // Deleting the widget also takes it out of its layout and parent. The iterator moves on through
  // the result of erase, as the erased one is no longer valid.
  for (auto it = strips_.begin(); it != strips_.end();) {
    if (std::find(order.begin(), order.end(), it->first) == order.end()) {
      delete it->second;
      it = strips_.erase(it);
    } else {
      ++it;
    }
  }
  // Strips are all taken out before one is put back, otherwise the indexes would count strips
  // still in their old places. Going from {1, 2, 3} to {3, 1}, strip 2 is already deleted, strips
  // 3 and 1 are removed, and then they go in at 0 and 1 with the stretch behind them.
  if (order != order_) {
    for (InputId id : order) {
      // Indexing the map creates a null entry for an unknown id, which the next line fills. Taking
      // a brand-new strip out of the layout afterwards does nothing, so old and new strips can
      // share the path.
      auto& s = strips_[id];
      if (!s) s = new Strip(id, send_);
      strips_box_->removeWidget(s);
    }
    for (size_t i = 0; i < order.size(); ++i) strips_box_->insertWidget(int(i), strips_[order[i]]);
    order_ = order;
    relabel = true;  // new strips need their tooltips
  }
  // Looked up with find because inputs without a strip are in app.inputs too; at() would throw for
  // them.
  for (const auto& in : app.inputs)
    if (auto it = strips_.find(in.id); it != strips_.end()) it->second->sync(app, in, relabel);

  const auto& sw = app.status.switcher;
  if (relabel) set_text(master_name_, t("studio.master"));
  master_->show_value(sw.master_volume);
  master_left_->show_level(sw.master_levels.first);
  master_right_->show_level(sw.master_levels.second);
  set_text(master_readout_, fader_db(sw.master_volume));
  active_style(master_mute_, colors::on_air, sw.master_muted, {2, 8});
}

// Gives the strips in layout order, which the map alone does not record. at() holds because sync
// leaves order_ and strips_ with the same ids.
std::vector<Strip*> MixerBody::strips() const {
  std::vector<Strip*> out;
  for (InputId id : order_) out.push_back(strips_.at(id));
  return out;
}

// ---- buses and headphones ------------------------------------------------------------------------

BusesBody::BusesBody(Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  hint_ = text(10, true);
  hint_->setWordWrap(true);
  col->addWidget(hint_);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  // Bus 0 gets no strip here, so slot b - 1 belongs to bus b: bus 1 is in buses_[0] and bus 7 in
  // buses_[6]. Messages and the state arrays use the bus number itself, so the shift must stay
  // confined to buses_.
  for (size_t b = 1; b < 8; ++b) {
    auto* strip = new QVBoxLayout;
    strip->setSpacing(3);
    auto* letter = text(13);
    letter->setText(qs(bus_letter(b)));
    strip->addWidget(letter, 0, Qt::AlignHCenter);
    auto* faders = new QHBoxLayout;
    faders->setSpacing(2);
    BusStrip& s = buses_[b - 1];
    s.fader = new Fader(
        Qt::Vertical,
        [this, b](float v) {
          send_(msg::BusVolume{b, v});
        },
        volume_top);
    s.left = new LevelBar(Qt::Vertical, 4);
    s.right = new LevelBar(Qt::Vertical, 4);
    faders->addWidget(s.fader);
    faders->addWidget(s.left);
    faders->addWidget(s.right);
    strip->addLayout(faders, 1);
    s.mute = toggle("M", 10, [this, b] { send_(msg::BusMute{b}); });
    strip->addWidget(s.mute, 0, Qt::AlignHCenter);
    row->addLayout(strip);
  }
  row->addStretch(1);
  col->addLayout(row, 1);

  QFrame* phones = card("studio-headphones");
  auto* pc = new QVBoxLayout(phones);
  pc->setContentsMargins(6, 6, 6, 6);
  pc->setSpacing(4);
  auto* top = new QHBoxLayout;
  title_ = text(13);
  // Asks for the opposite of shown_on_, the state the button last displayed, so the click does
  // what its label suggests. The message carries the wanted state and not just a request to flip
  // it.
  on_ = toggle("", 12, [this] { send_(msg::Headphones{!shown_on_}); });
  top->addWidget(title_, 1);
  top->addWidget(on_);
  pc->addLayout(top);
  source_ = new QComboBox;
  set_px(source_, 12);
  // activated fires only when the user picks an entry. With currentIndexChanged, the refill and
  // setCurrentIndex calls in sync would send messages of their own and could change the source
  // being heard.
  connect(source_, &QComboBox::activated, this,
          [this](int index) { send_(msg::HeadphonesSource{headphone_choice(index)}); });
  pc->addWidget(source_);
  volume_ = new Fader(
      Qt::Horizontal, [this](float v) { send_(msg::HeadphonesVolume{v}); }, volume_top);
  pc->addWidget(volume_);
  phones_hint_ = text(10, true);
  phones_hint_->setWordWrap(true);
  pc->addWidget(phones_hint_);
  col->addWidget(phones);
}

void BusesBody::sync(const Zezuvu& app, bool relabel) {
  const auto& sw = app.status.switcher;
  if (relabel) {
    set_text(hint_, t("studio.buses.hint"));
    set_text(title_, "🎧 " + t("studio.headphones"));
    set_text(phones_hint_, t("studio.headphones.hint"));
  }
  for (size_t b = 1; b < 8; ++b) {
    BusStrip& s = buses_[b - 1];
    s.fader->show_value(sw.bus_volume[b]);
    s.left->show_level(sw.bus_levels[b].first);
    s.right->show_level(sw.bus_levels[b].second);
    active_style(s.mute, colors::on_air, sw.bus_muted[b], {2, 6});
  }
  const bool on = app.status.headphones;
  // shown_on_ is brought up to date here, and the click handler of on_ relies on it, so the label,
  // the colour and the next message all come from the same value.
  if (relabel || on != shown_on_) {
    shown_on_ = on;
    set_text(on_, t(on ? "studio.on" : "studio.off"));
    active_style(on_, colors::preview, on, {5, 10});
  }
  if (!source_->view()->isVisible()) {  // leave an open list alone
    // Clearing and refilling can move the current index, which is why the index is compared and
    // corrected only after this step.
    if (relabel || source_->count() != 8) {
      source_->clear();
      for (const auto& o : headphone_options()) source_->addItem(qs(o));
    }
    // Starts from "not in the list" and looks for a match. The master source gives 0 and bus 3
    // gives 3, while bus 9 fails the range test and leaves -1, which makes the combo box show its
    // placeholder.
    const auto& src = app.status.source;
    int index = -1;
    if (src.kind == engine::MonitorSource::Kind::Master) index = 0;
    if (src.kind == engine::MonitorSource::Kind::Bus && src.value < 8) index = int(src.value);
    if (source_->currentIndex() != index) source_->setCurrentIndex(index);
    // Nothing chosen from the list (a solo input, a bus out of range): the
    // placeholder says what is heard.
    if (index < 0) {
      const QString shown = qs(headphone_shown(app));
      if (source_->placeholderText() != shown) source_->setPlaceholderText(shown);
    }
  }
  volume_->show_value(app.status.headphone_volume);
}

// ---- scopes and alerts ---------------------------------------------------------------------------

ScopesBody::ScopesBody(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  waiting_ = new QLabel(QStringLiteral("…"));
  col->addWidget(waiting_);
  // The captions and pictures share one parent widget, so a single visibility change swaps all
  // four with the waiting label.
  shown_ = new QWidget;
  auto* sc = new QVBoxLayout(shown_);
  sc->setContentsMargins(0, 0, 0, 0);
  sc->setSpacing(4);
  wave_caption_ = text(11, true);
  vector_caption_ = text(11, true);
  waveform_ = new PictureBox;
  waveform_->setFixedSize(360, 200);
  vectorscope_ = new PictureBox;
  vectorscope_->setFixedSize(200, 200);
  sc->addWidget(wave_caption_);
  sc->addWidget(waveform_, 0, Qt::AlignHCenter);
  sc->addWidget(vector_caption_);
  sc->addWidget(vectorscope_, 0, Qt::AlignHCenter);
  col->addWidget(shown_);
  col->addStretch(1);
  // Hidden from the start, so the page shows the waiting label until the first sync that finds
  // scopes.
  shown_->hide();
}

void ScopesBody::sync(const Zezuvu& app, bool relabel) {
  if (relabel) {
    set_text(wave_caption_, t("studio.scopes.waveform"));
    set_text(vector_caption_, t("studio.scopes.vectorscope"));
  }
  const bool have = app.scopes.has_value();
  set_visible(waiting_, !have);
  set_visible(shown_, have);
  // app.scopes may only be dereferenced inside this test. When the scopes go away the boxes are
  // not synced; their parent is simply hidden.
  if (have) {
    // A new pair is a new pair of frames; the generation only tells a
    // rewritten one apart.
    waveform_->sync(app.scopes->first, app.monitor_generation);
    vectorscope_->sync(app.scopes->second, app.monitor_generation);
  }
}

AlertsBody::AlertsBody(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  fine_ = text(13);
  set_colour(fine_, colors::preview);
  fine_->setAlignment(Qt::AlignCenter);
  fine_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  col->addWidget(fine_, 1);
  list_ = new QVBoxLayout;
  list_->setSpacing(4);
  col->addLayout(list_);
  col->addStretch(0);
}

// The time comes in as a parameter, so the ages of all rows are measured from one instant.
void AlertsBody::sync(const Zezuvu& app, bool relabel, Steady::time_point now) {
  if (relabel) set_text(fine_, "✓ " + t("studio.alert.none"));
  set_visible(fine_, app.alerts.empty());
  // Cards are only ever added, so their number is the highest count of alerts seen so far. After
  // three alerts drop to one, card 0 shows that alert and cards 1 and 2 stay hidden, ready for
  // reuse.
  while (items_.size() < app.alerts.size()) {
    Item item;
    item.card = card("studio-alert");
    auto* mark = new QLabel(QStringLiteral("⚠"));
    set_colour(mark, colors::warning);
    item.text = text(12);
    item.text->setWordWrap(true);
    item.age = text(10, true);
    auto* row = tavlin_ui::dir_row({mark, item.text, item.age});
    row->box()->setSpacing(6);
    row->box()->setContentsMargins(0, 0, 0, 0);
    row->box()->setStretchFactor(item.text, 1);
    auto* inner = new QVBoxLayout(item.card);
    inner->setContentsMargins(6, 6, 6, 6);
    inner->addWidget(row);
    list_->addWidget(item.card);
    items_.push_back(item);
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    // Cards are matched to alerts by position, not by identity: when the first alert goes, the
    // texts move up one card. A card past the end is hidden and skipped before app.alerts[i] is
    // read out of range.
    const bool shown = i < app.alerts.size();
    set_visible(items_[i].card, shown);
    if (!shown) continue;
    set_text(items_[i].text, app.alerts[i].text);
    set_text(items_[i].age, alert_age(app.alerts[i].since, now));
  }
}

// Reads back what the labels display, leaving out the spare cards. isHidden tells only whether the
// card itself was hidden, so this also works while another page covers this one; isVisible would
// then report nothing.
std::vector<std::pair<std::string, std::string>> AlertsBody::items() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Item& i : items_)
    if (!i.card->isHidden()) out.emplace_back(i.text->text().toStdString(), i.age->text().toStdString());
  return out;
}

// ---- the panel -------------------------------------------------------------------------------------

SidePanelView::SidePanelView(Sender send, QWidget* parent) : QFrame(parent), send_(std::move(send)) {
  setObjectName("studio-side-panel");
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  setFixedWidth(470);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(6);
  std::vector<QWidget*> tabs;
  // A button's index becomes the SidePanel value it sends, and sync uses the same number as the
  // page index. The enumerators, these buttons and the order of the addWidget calls on stack_ must
  // therefore agree.
  for (size_t i = 0; i < tab_.size(); ++i) {
    tab_[i] = toggle("", 12, [this, i] { send_(msg::SidePanel{SidePanel(i)}); });
    tabs.push_back(tab_[i]);
  }
  tabs.push_back(nullptr);
  tabs_ = tavlin_ui::dir_row(tabs);
  tabs_->box()->setSpacing(4);
  tabs_->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(tabs_);
  stack_ = new QStackedWidget;
  mixer_ = new MixerBody(send_);
  buses_ = new BusesBody(send_);
  scopes_ = new ScopesBody;
  alerts_ = new AlertsBody;
  stack_->addWidget(mixer_);
  stack_->addWidget(buses_);
  stack_->addWidget(scopes_);
  stack_->addWidget(alerts_);
  col->addWidget(stack_, 1);
}

void SidePanelView::sync(const Zezuvu& app, bool relabel) {
  if (relabel) {
    set_text(tab_[0], t("studio.audio_mixer"));
    set_text(tab_[1], t("studio.side.buses"));
    set_text(tab_[2], t("studio.side.scopes"));
  }
  // The alert count is part of the tab's own label, so it is refreshed here whichever page is
  // open, and only when the number or the language changes.
  if (relabel || alerts_shown_ != app.alerts.size()) {
    alerts_shown_ = app.alerts.size();
    set_text(tab_[3], alerts_tab(app.alerts.size()));
  }
  for (size_t i = 0; i < tab_.size(); ++i)
    active_style(tab_[i], colors::accent, app.side_panel == SidePanel(i), {4, 8});
  const int page = int(app.side_panel);
  if (stack_->currentIndex() != page) stack_->setCurrentIndex(page);
  // Only the shown body is kept up to date; a body catches up when shown.
  const bool switched = relabel || shown_page_ != page;
  // Stored only after the comparison above. If the language changes while the mixer is open, the
  // buses page keeps its old texts; on opening it the page numbers differ, so it gets a full
  // relabel even though relabel itself is false.
  shown_page_ = page;
  switch (app.side_panel) {
    case SidePanel::Mixer:
      mixer_->sync(app, switched);
      break;
    case SidePanel::Buses:
      buses_->sync(app, switched);
      break;
    case SidePanel::Scopes:
      scopes_->sync(app, switched);
      break;
    case SidePanel::Alerts:
      alerts_->sync(app, switched);
      break;
  }
}

}  // namespace tavlin_1::ui::view
