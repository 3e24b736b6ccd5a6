/*
 * Shows the cameras and the outputs of the replay window as cards in a side panel and as a footer.
 * Widgets send messages when used and hold no decisions of their own; sync then copies the App
 * state and the engine's Snapshot back into them. CamerasPanel owns the cards by camera id, adds
 * or deletes them when the list of ids changes, and passes each one its own CameraInfo. The footer
 * has two fixed output channels and hides the second unless two channels are in use.
 */
#include "tavlin_replay_ui/view/cameras.hpp"

#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/blocks.hpp"

namespace tavlin_3::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;

// Every press is accepted, whichever button it was, so it does not travel on to the parent widget.
// Only the left button calls the handler, and an unset handler is skipped.
void ClickPicture::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_press) on_press();
  event->accept();
}

// A usual wheel notch is 120 units of angleDelta, so one notch up gives 1.0 and half a notch down
// gives -0.5.
void ClickPicture::wheelEvent(QWheelEvent* event) {
  // Lines or pixels: the sign is what counts (up is positive).
  float amount = float(event->angleDelta().y()) / 120.0f;
  // Some touchpads report pixels only. These are not scaled, so 30 pixels give 30.0; a handler
  // should not compare sizes between the two sources.
  if (amount == 0.0f) amount = float(event->pixelDelta().y());
  // A purely sideways scroll leaves 0 and calls nothing, though the event is still accepted.
  if (on_wheel && amount != 0.0f) on_wheel(amount);
  event->accept();
}

// ---- camera card ------------------------------------------------------------

CameraCard::CameraCard(uint64_t id, Sender send) : id_(id), send_(std::move(send)) {
  // The style sheet set in sync selects by this name, which keeps the border off the child
  // widgets.
  setObjectName("replay-camera-card");
  // Without this a QWidget subclass does not paint the background and border of its style sheet.
  setAttribute(Qt::WA_StyledBackground);
  letter_ = label(14, colour::amber);
  name_ = label(12);
  // The name's own width is ignored, so a long name cannot widen the card; the stretch factor
  // below gives it the space that is left.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Only an indicator: the handler is empty, and sync sets the symbol and the tip.
  sound_ = button(11, {0, 0}, ButtonStyle::Text, [] {});
  remove_ = button(11, {0, 4}, ButtonStyle::Text, [this] { send_(msg::RemoveCamera{id_}); });
  remove_->setText(QStringLiteral("✕"));
  header_ = tavlin_ui::dir_row({letter_, name_, sound_, remove_});
  header_->box()->setSpacing(6);
  header_->box()->setContentsMargins(0, 0, 0, 0);
  header_->box()->setStretchFactor(name_, 1);
  thumb_ = new ClickPicture;
  thumb_->setFixedHeight(118);
  thumb_->on_press = [this] { send_(msg::SelectCamera{id_}); };
  meter_ = new tavlin_ui::Meter(colour::green);
  error_ = label(10, colour::red);
  error_->setWordWrap(true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(4);
  col->addWidget(header_);
  col->addWidget(thumb_);
  col->addWidget(meter_);
  col->addWidget(error_);
}

// position only picks the letter, which changes when an earlier camera is removed. Everything else
// is looked up by id_, which stays the same for the card's life.
void CameraCard::sync(const App& app, const Snapshot& s, size_t position, const replay::CameraInfo& info) {
  header_->sync();
  tavlin_ui::set_text(letter_, app::camera_letter(position));
  tavlin_ui::set_text(name_, info.name);
  tavlin_ui::set_text(sound_, info.has_audio ? "🔊" : "🔇");
  tavlin_ui::tip(sound_, t(info.has_audio ? "replay.has_sound" : "replay.no_sound"));
  auto thumb = app.thumbs.find(id_);
  // A camera without a thumbnail yet passes an empty frame.
  thumb_->sync(thumb == app.thumbs.end() ? tavlin_media::FramePtr() : thumb->second, app.monitor_serial);
  tavlin_ui::set_visible(meter_, info.has_audio);
  if (info.has_audio) {
    auto level = app.levels.find(id_);
    // A camera with sound but no measured level shows 0.
    meter_->show_level(level == app.levels.end() ? 0.0f : level->second, colour::green);
  }
  tavlin_ui::set_visible(error_, info.error.has_value());
  if (info.error) tavlin_ui::set_text(error_, *info.error);
  const bool current = s.play.camera == id_;
  // Grey edge for a camera that is not on the channel; for the one that is, green while live and
  // red in replay.
  const Rgba border = !current ? colour::card_edge : s.play.live ? colour::green : colour::red;
  // Setting a style sheet makes Qt restyle the widget, so it is done only on a change. The empty
  // check covers the first sync, when border_ may already equal the wanted colour although nothing
  // has been applied.
  if (border != border_ || styleSheet().isEmpty()) {
    border_ = border;
    setStyleSheet(
        QStringLiteral("#replay-camera-card { background: %1; border: 2px solid %2; border-radius: 6px; }")
            .arg(qs(tavlin_ui::css(colour::card)), qs(tavlin_ui::css(border))));
  }
}

// ---- cameras panel ------------------------------------------------------------

CamerasPanel::CamerasPanel(Sender send) : send_(std::move(send)) {
  setObjectName("replay-cameras");
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  setFixedWidth(240);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(6);
  title_ = label(14);
  col->addWidget(title_);
  auto* scroll = new QScrollArea;
  // Lets the inner widget follow the width of the scroll area, so the cards fill it.
  scroll->setWidgetResizable(true);
  tavlin_ui::thin_scroll_bar(scroll);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(8);
  add_ = button(0, {12, 12}, ButtonStyle::Primary, [this] { send_(msg::OpenAddCamera{}); });
  add_->setObjectName("replay-add-camera");
  // The button and the stretch stay at the end of the layout: sync inserts the cards at 0, 1, 2
  // and so on, ahead of both.
  list_->addWidget(add_);
  list_->addStretch(1);
  scroll->setWidget(inner);
  col->addWidget(scroll, 1);
}

// order_ gives the order on screen, cards_ only the lookup by id. at() throws if the two disagree,
// so sync must change them together.
std::vector<CameraCard*> CamerasPanel::cards() const {
  std::vector<CameraCard*> out;
  for (uint64_t id : order_) out.push_back(cards_.at(id));
  return out;
}

void CamerasPanel::sync(const App& app, const Snapshot& s, bool relabel) {
  if (relabel) {
    tavlin_ui::set_text(title_, t("replay.cameras"));
    tavlin_ui::set_text(add_, "+ " + t("replay.add_camera"));
  }
  std::vector<uint64_t> order;
  for (const auto& c : s.cameras) order.push_back(c.id);
  // Runs only when a camera came, went or moved. For example, from {1, 2, 3} to {2, 3}: card 1 is
  // deleted, cards 2 and 3 are taken out of the layout and put back at 0 and 1. Keeping the
  // widgets preserves their state.
  if (order != order_) {
    for (auto it = cards_.begin(); it != cards_.end();) {
      if (std::find(order.begin(), order.end(), it->first) == order.end()) {
        // Deleting a widget also takes it out of its parent and layout.
        delete it->second;
        it = cards_.erase(it);
      } else {
        // Leaves the layout only; the card keeps its parent and stays alive until it is inserted
        // again below.
        list_->removeWidget(it->second);
        ++it;
      }
    }
    for (size_t i = 0; i < order.size(); ++i) {
      auto& card = cards_[order[i]];
      // Indexing the map with a new id creates a null entry, which marks the card that has to be
      // built.
      if (!card) card = new CameraCard(order[i], send_);
      list_->insertWidget(int(i), card);
    }
    order_ = std::move(order);
  }
  // Done on each call, as names, levels and errors change without the order changing. The block
  // above guarantees a card for each id.
  for (size_t i = 0; i < s.cameras.size(); ++i) cards_.at(s.cameras[i].id)->sync(app, s, i, s.cameras[i]);
  tavlin_ui::set_visible(add_, s.cameras.size() < app::kMaxCameras);
}

// ---- footer --------------------------------------------------------------------

Footer::Footer(Sender send) : send_(std::move(send)) {
  setObjectName("replay-footer");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#replay-footer { background: %1; }")
                    .arg(qs(tavlin_ui::css(tavlin_ui::colors::top_bar))));
  std::vector<QWidget*> children;
  for (size_t i = 0; i < 2; ++i) {
    Channel& c = channels_[i];
    c.caption = label(12, colour::grey);
    c.address = new QLineEdit;
    c.address->setObjectName(i == 0 ? "replay-output-a" : "replay-output-b");
    c.address->setFixedWidth(200);
    tavlin_ui::set_px(c.address, 12);
    c.address->setPlaceholderText(QStringLiteral("srt://:9200?mode=listener"));
    // textEdited fires for the user's typing but not for setText, so showing a stored address does
    // not send it back as a message.
    QObject::connect(c.address, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      send_(msg::OutputUrl{text.toStdString(), i});
    });
    c.toggle = button(12, {5, 10}, ButtonStyle::Primary, [this, i] { send_(msg::ToggleOutput{i}); });
    c.status = label(12, colour::red);
    c.copy = button(11, {5, 10}, ButtonStyle::Text, [this, i] {
      // The address is read at the time of the press from the property that sync keeps; it is the
      // derived address, not the text of the field.
      const QString url = channels_[i].copy->property("address").toString();
      send_(msg::CopyText{url.toStdString()});
    });
    // Sits inside the channel's box, so the space disappears along with a hidden channel.
    auto* gap = new QWidget;
    gap->setFixedWidth(12);
    c.box = tavlin_ui::dir_row({c.caption, c.address, c.toggle, c.status, c.copy, gap});
    c.box->setObjectName(i == 0 ? "replay-footer-a" : "replay-footer-b");
    static_cast<tavlin_ui::DirRow*>(c.box)->box()->setSpacing(8);
    static_cast<tavlin_ui::DirRow*>(c.box)->box()->setContentsMargins(0, 0, 0, 0);
    children.push_back(c.box);
  }
  notice_ = label(12);
  notice_->setObjectName("replay-notice");
  children.push_back(nullptr);
  children.push_back(notice_);
  row_ = tavlin_ui::dir_row(children);
  row_->box()->setSpacing(8);
  row_->box()->setContentsMargins(0, 0, 0, 0);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(12, 6, 12, 6);
  box->addWidget(row_);
}

void Footer::sync(const App& app, const Snapshot& s, bool relabel) {
  (void)relabel;
  // relabel is not needed here: the translated texts are looked up on each call and follow a
  // language change by themselves.
  const bool two = app.saved.two_channels;
  for (size_t i = 0; i < 2; ++i) {
    Channel& c = channels_[i];
    static_cast<tavlin_ui::DirRow*>(c.box)->sync();
    const bool shown = i == 0 || two;
    tavlin_ui::set_visible(c.box, shown);
    // A hidden channel keeps its old contents; the first sync after it is shown again fills them
    // in.
    if (!shown) continue;
    tavlin_ui::set_text(c.caption, app::output_caption(i, two));
    const std::string& url = i == 0 ? app.saved.output_url : app.saved.output_url_b;
    tavlin_ui::show_field(c.address, url);
    const bool running = app.outputs[i].has_value();
    tavlin_ui::set_text(c.toggle, t(running ? "replay.output_stop" : "replay.output_start"));
    tavlin_ui::set_button_style(c.toggle, running ? ButtonStyle::Danger : ButtonStyle::Primary);
    auto status = app::output_status(app.outputs[i], s.outputs);
    tavlin_ui::set_visible(c.status, status.has_value());
    if (status) {
      tavlin_ui::set_text(c.status, status->text);
      tavlin_ui::set_colour(c.status, status->colour);
    }
    // Some addresses have no form worth copying; the button is then hidden, and the property keeps
    // its last value unseen.
    auto local = app::copy_address(url);
    tavlin_ui::set_visible(c.copy, local.has_value());
    if (local) {
      tavlin_ui::set_text(c.copy, t("replay.copy"));
      c.copy->setProperty("address", qs(*local));
      tavlin_ui::tip(c.copy, tf("replay.studio_hint", {{"url", *local}}));
    }
  }
  row_->sync();
  tavlin_ui::set_visible(notice_, app.notice.has_value());
  // The text is replaced only when there is a notice, so a hidden label may still hold the last
  // one.
  if (app.notice) tavlin_ui::set_text(notice_, app.notice->first);
}

}  // namespace tavlin_3::ui
