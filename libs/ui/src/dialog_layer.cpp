#include "tavlin_ui/dialog_layer.hpp"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_ui {

namespace ds = dialog_sizes;

DialogLayer::DialogLayer(std::function<void()> close, QWidget* parent)
    : QWidget(parent), close_card_(std::move(close)) {
  setObjectName("tavlin-dialog-layer");
  setFocusPolicy(Qt::StrongFocus);

  card_ = new QFrame;
  card_->setObjectName("tavlin-dialog-card");
  apply_panel(card_, theme());
  // Presses and wheel turns on the card stay on it: only the veil closes.
  card_->setAttribute(Qt::WA_NoMousePropagation);
  card_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
  card_->setMaximumHeight(ds::max_height);
  auto* col = new QVBoxLayout(card_);
  col->setContentsMargins(ds::inset, ds::inset, ds::inset, ds::inset);
  col->setSpacing(ds::gap);

  heading_ = text_label(ds::title_text);
  heading_->setObjectName("tavlin-dialog-title");
  close_ = new QPushButton(QStringLiteral("✕"));
  close_->setObjectName("tavlin-dialog-close");
  set_button_style(close_, ButtonStyle::Text);
  connect(close_, &QPushButton::clicked, this, [this] { close_card_(); });
  auto* header = dir_row({heading_, nullptr, close_});
  header->box()->setAlignment(Qt::AlignVCenter);
  col->addWidget(header);

  scroll_ = new QScrollArea;
  scroll_->setObjectName("tavlin-dialog-scroll");
  scroll_->setWidgetResizable(true);
  thin_scroll_bar(scroll_);
  // The body stands on the card's own background.
  scroll_->viewport()->setObjectName("tavlin-dialog-viewport");
  scroll_->viewport()->setStyleSheet(QStringLiteral("#tavlin-dialog-viewport { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  col->addWidget(scroll_);

  auto* centre = new QVBoxLayout(this);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(card_, 0, Qt::AlignCenter);

  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  hide();
}

void DialogLayer::set_body(QWidget* body) {
  delete scroll_->takeWidget();
  body_ = body;
  if (body_) scroll_->setWidget(body_);
}

void DialogLayer::show_card(std::string_view title, int width) {
  set_text(heading_, title);
  if (card_->width() != width) card_->setFixedWidth(width);
  fit();
  // Stacked where the window put it: over the content, under what was made after it.
  if (!isVisible()) show();
}

void DialogLayer::close_card() {
  if (body_) set_body(nullptr);
  if (isVisible()) hide();
}

// The card is as tall as its content, at most max_height; the body scrolls
// inside that.
void DialogLayer::fit() {
  if (!body_) return;
  const int header = heading_->parentWidget()->sizeHint().height();
  // The panel's border sits outside the inset.
  const int frame = 2 * (ds::inset + sizes::panel_border) + header + ds::gap;
  int room = ds::max_height - frame;
  if (parentWidget()) room = std::min(room, parentWidget()->height() - frame);
  room = std::max(room, 80);
  const int wanted = body_->heightForWidth(card_->width() - 2 * (ds::inset + sizes::panel_border));
  scroll_->setFixedHeight(std::min(wanted > 0 ? wanted : body_->sizeHint().height(), room));
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    fit();
  }
  return QWidget::eventFilter(watched, event);
}

void DialogLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(colors::veil));
}

void DialogLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  close_card_();
}

// Escape closes the dialog. The window's key input reports presses only
// while no text field has the focus (the application closes the dialog for
// those); an Escape typed into a field of the card arrives here.
void DialogLayer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    event->accept();
    close_card_();
    return;
  }
  QWidget::keyPressEvent(event);
}

ConfirmBody::ConfirmBody(std::function<void()> cancel, std::function<void()> confirm, QWidget* parent)
    : QWidget(parent) {
  auto* c = new QVBoxLayout(this);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(16);
  text_ = new QLabel;
  text_->setWordWrap(true);
  c->addWidget(text_);
  cancel_ = new QPushButton;
  set_button_style(cancel_, ButtonStyle::Secondary);
  confirm_ = new QPushButton;
  set_button_style(confirm_, ButtonStyle::Danger);
  connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
  connect(confirm_, &QPushButton::clicked, this, [confirm = std::move(confirm)] { confirm(); });
  auto* row = dir_row({nullptr, cancel_, confirm_});
  row->box()->setSpacing(8);
  c->addWidget(row);
}

void ConfirmBody::sync(std::string_view text, std::string_view cancel, std::string_view confirm) {
  set_text(text_, text);
  set_text(cancel_, cancel);
  set_text(confirm_, confirm);
}

}  // namespace tavlin_ui
