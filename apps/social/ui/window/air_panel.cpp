/*
 * Shows what is on air, the buttons and settings that control it, and the queue of comments
 * waiting. The constructor builds the widgets once and wires them to `send`; from then on sync()
 * copies the App into them. A press on a button changes nothing here by itself: it sends a
 * message, and the panel follows at the next sync. Queue rows are created on demand and reused by
 * position, so a row may show another comment after each sync.
 */
#include "tavlin_social_ui/window/air_panel.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/view/view_model.hpp"

namespace tavlin_4::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::dir_row;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;

PreviewArea::PreviewArea(QWidget* parent) : QWidget(parent) {
  setFixedHeight(216);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PreviewArea::sync(const App& app) {
  // A repaint is asked for just when set() returns true, which keeps frequent syncs cheap.
  if (picture_.set(app.preview, app.preview_generation)) update();
}

void PreviewArea::paintEvent(QPaintEvent*) {
  // Leaving early also keeps the divisions below away from a picture of zero width or height.
  if (picture_.empty()) return;
  const QSize own = picture_.size();
  // Shrinks the picture to fit but doesn't enlarge it. In an area of 380 by 216, a 1920 by 1080
  // picture gets min(1, 0.198, 0.2) and is drawn about 380 by 214, while a 200 by 100 picture
  // keeps its size.
  const double s = std::min({1.0, double(width()) / own.width(), double(height()) / own.height()});
  const double w = own.width() * s, h = own.height() * s;
  // The start corner follows the reading direction.
  const double x = layoutDirection() == Qt::RightToLeft || tavlin_i18n::is_rtl() ? width() - w : 0;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  picture_.draw(p, QRectF(x, 0, w, h));
}

AirPanel::AirPanel(Sender send, PictureCache& pictures, QWidget* parent)
    : QFrame(parent), send_(send), pictures_(pictures) {
  setFixedWidth(400);
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(8);
  heading_ = plain(14);
  col->addWidget(heading_);
  preview_ = new PreviewArea;
  col->addWidget(preview_);
  // Hide and next are sent with id 0, whereas pin has to name a comment.
  hide_ = button(13, ButtonStyle::Secondary, [send] { send(msg::Moderate{"hide", 0}); });
  next_ = button(0, ButtonStyle::Primary, [send] { send(msg::Moderate{"next", 0}); });
  // Captures `this` so that on_air_id_ is read when the button is pressed. A copy taken here would
  // stay at the value from construction.
  pin_ = button(13, ButtonStyle::Secondary, [this, send] { send(msg::Moderate{"pin", on_air_id_}); });
  buttons_ = dir_row({hide_, next_, pin_, nullptr});
  buttons_->box()->setSpacing(6);
  col->addWidget(buttons_);

  auto* auto_box = new QWidget;
  auto* auto_col = column(auto_box, 4);
  auto_ = check([send](bool on) { send(msg::AutoToggle{on}); });
  auto_col->addWidget(auto_);
  // The range limits the handle and not the stored value: the label beside it prints
  // saved.auto_secs even when that lies outside 3 to 30.
  seconds_ = new WholeSlider(3, 30, 1, [send](uint32_t v) { send(msg::AutoSecs{v}); });
  seconds_label_ = plain(12);
  seconds_row_ = dir_row({seconds_, seconds_label_});
  seconds_row_->box()->setSpacing(6);
  seconds_row_->box()->setStretchFactor(seconds_, 1);
  auto_col->addWidget(seconds_row_);
  repeat_ = check([send](bool on) { send(msg::Repeat{on}); });
  auto_col->addWidget(repeat_);
  col->addWidget(auto_box);

  queue_heading_ = plain(14);
  export_ = button(11, ButtonStyle::Text, [send] { send(msg::Export{ExportList::Queue}); });
  queue_row_ = dir_row({queue_heading_, nullptr, export_});
  col->addWidget(queue_row_);
  auto* queue_box = new QWidget;
  queue_box->setObjectName("queueContent");
  queue_box->setStyleSheet("#queueContent { background: transparent; }");
  queue_ = column(queue_box, 6);
  // The stretch stays last in the column, so that a short queue sits at the top and doesn't spread
  // over the height.
  queue_->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  tavlin_ui::thin_scroll_bar(scroll);
  scroll->setWidget(queue_box);
  col->addWidget(scroll, 1);
  hint_ = plain(11, view::GREY, true);
  col->addWidget(hint_);
}

void AirPanel::sync(const App& app) {
  const view::Heading h = view::on_air_heading(app);
  set_text(heading_, h.text);
  tavlin_ui::set_colour(heading_, h.colour);
  preview_->sync(app);
  set_text(hide_, t("social.hide"));
  set_text(next_, t("social.next") + " ▶");
  // With nothing on air the button is hidden and on_air_id_ keeps its last value, which a hidden
  // button can't send.
  set_visible(pin_, app.on_air.has_value());
  if (app.on_air) {
    on_air_id_ = app.on_air->id;
    const bool pinned = app.pinned.contains(on_air_id_);
    set_text(pin_, t(pinned ? "social.unpin" : "social.pin"));
    if (pinned)
      tavlin_ui::active_style(pin_, tavlin_ui::colors::warning, true);
    else if (!pin_->styleSheet().isEmpty()) {
      // A style sheet still on the button is taken as the sign of the pinned look. It has to go
      // first, or it would keep overriding the secondary style.
      pin_->setStyleSheet({});
      tavlin_ui::set_button_style(pin_, ButtonStyle::Secondary);
    }
  }
  buttons_->sync();
  auto_->setText(tavlin_ui::qs(t("social.auto")));
  tavlin_ui::set_checked(auto_, app.auto_advance);
  seconds_->show(app.saved.auto_secs);
  set_text(seconds_label_, view::seconds_label(app.saved.auto_secs));
  seconds_row_->sync();
  repeat_->setText(tavlin_ui::qs(t("social.repeat")));
  tavlin_ui::set_checked(repeat_, app.saved.repeat);
  set_text(queue_heading_, tf("social.queue", {{"n", app.queue.size()}}));
  set_text(export_, t("social.export_csv"));
  queue_row_->sync();
  // The pool of rows grows and doesn't shrink. When the queue falls from five to two, rows 2 to 4
  // are hidden and wait for reuse.
  while (rows_.size() < app.queue.size()) {
    rows_.push_back(new QueueRow(send_, pictures_));
    // The row is already counted, so size() - 1 is its own index, just ahead of the stretch: the
    // first row goes in at 0.
    queue_->insertWidget(int(rows_.size()) - 1, rows_.back());
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    set_visible(rows_[i], i < app.queue.size());
    // Spare rows are not synced, because app.queue[i] would read past the end.
    if (i < app.queue.size()) rows_[i]->sync(app, i, app.queue[i]);
  }
  set_text(hint_, t("social.how_to_air"));
}

}  // namespace tavlin_4::ui
