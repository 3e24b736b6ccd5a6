#include "ui/dialogs/layer.hpp"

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
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/chrome.hpp"
#include "ui/dialogs/add_input.hpp"
#include "ui/dialogs/edit.hpp"
#include "ui/dialogs/layer_parts.hpp"
#include "ui/dialogs/settings.hpp"
#include "ui/dialogs/stream.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_ui::qs;

// ---- shared pieces -------------------------------------------------------------------

namespace parts {

void set_text_color(QWidget* w, tavlin_ui::Rgba c) {
  if (w->palette().color(QPalette::WindowText) == tavlin_ui::qcolor(c)) return;
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, tavlin_ui::qcolor(c));
  p.setColor(QPalette::Text, tavlin_ui::qcolor(c));
  p.setColor(QPalette::ButtonText, tavlin_ui::qcolor(c));
  w->setPalette(p);
}

QLabel* text(int px, const QString& s) {
  auto* l = new QLabel(s);
  set_px(l, px);
  return l;
}

QLabel* muted(int px, const QString& s) {
  auto* l = text(px, s);
  set_text_color(l, kMuted);
  return l;
}

QLabel* caption(const QString& s) {
  auto* l = muted(12, s);
  l->setWordWrap(true);
  return l;
}

void set_danger(QPushButton* b, bool danger) {
  const QString sheet = danger ? QStringLiteral(
                                     "QPushButton { background: %1; color: #FFFFFF; border: none; "
                                     "border-radius: 4px; padding: 5px 10px; }")
                                     .arg(qs(tavlin_ui::css(tavlin_ui::theme().palette.danger)))
                               : QString();
  tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Primary);
  if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}

void thin_scroll_bar(QScrollArea* area) {
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  area->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { width: 10px; margin: 0; background: transparent; }"
                     "QScrollBar::handle:vertical { min-width: 10px; max-width: 10px; min-height: 20px; "
                     "background: %1; border-radius: 5px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
          .arg(qs(tavlin_ui::css(kMuted))));
}

void show_text(QLineEdit* field, const QString& s) {
  if (field->hasFocus() || field->text() == s) return;
  field->setText(s);
}

}  // namespace parts

// ---- the layer ---------------------------------------------------------------------------

DialogLook dialog_look(const Dialog& dialog) {
  return std::visit(tavlin::overloaded{
                        [](const dialog::Add&) {
                          return DialogLook{t("studio.add_input"), 640};
                        },
                        [](const dialog::Edit&) {
                          return DialogLook{t("studio.edit_input"), 640};
                        },
                        [](const dialog::Stream&) {
                          return DialogLook{t("studio.stream.settings"), 680};
                        },
                        [](const dialog::Settings&) {
                          return DialogLook{t("studio.settings.title"), 700};
                        },
                        [](const dialog::Quit&) {
                          return DialogLook{t("studio.quit.title"), 420};
                        },
                    },
                    dialog);
}

DialogLayer::DialogLayer(const Zezuvu& app, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  setObjectName("studio-dialog-layer");
  setFocusPolicy(Qt::StrongFocus);

  card_ = new QFrame;
  card_->setObjectName("studio-dialog-card");
  tavlin_ui::apply_panel(card_, tavlin_ui::theme());
  // Presses and wheel turns on the card stay on it: only the veil closes.
  card_->setAttribute(Qt::WA_NoMousePropagation);
  card_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
  card_->setMaximumHeight(kCardMaxHeight);
  auto* col = new QVBoxLayout(card_);
  col->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
  col->setSpacing(kCardGap);

  heading_ = parts::text(18);
  heading_->setObjectName("studio-dialog-title");
  close_ = new QPushButton(QStringLiteral("✕"));
  close_->setObjectName("studio-dialog-close");
  tavlin_ui::set_button_style(close_, tavlin_ui::ButtonStyle::Text);
  connect(close_, &QPushButton::clicked, this, [this] { send_(msg::CloseDialog{}); });
  auto* header = tavlin_ui::dir_row({heading_, nullptr, close_});
  header->box()->setAlignment(Qt::AlignVCenter);
  col->addWidget(header);

  scroll_ = new QScrollArea;
  scroll_->setObjectName("studio-dialog-scroll");
  scroll_->setWidgetResizable(true);
  parts::thin_scroll_bar(scroll_);
  // The body stands on the card's own background.
  scroll_->viewport()->setObjectName("studio-dialog-viewport");
  scroll_->viewport()->setStyleSheet(QStringLiteral("#studio-dialog-viewport { background: transparent; }"));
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
  sync(app);
}

QWidget* DialogLayer::make_body(const Zezuvu& app, const Dialog& dialog) {
  return std::visit(
      tavlin::overloaded{
          [&](const dialog::Add&) -> QWidget* { return new AddInputBody(app, send_); },
          [&](const dialog::Edit&) -> QWidget* { return new EditBody(app, send_); },
          [&](const dialog::Stream&) -> QWidget* { return new StreamBody(app, send_); },
          [&](const dialog::Settings&) -> QWidget* { return new SettingsBody(app, send_); },
          [&](const dialog::Quit&) -> QWidget* {
            auto* w = new QWidget;
            w->setObjectName("studio-quit-body");
            auto* c = new QVBoxLayout(w);
            c->setContentsMargins(0, 0, 0, 0);
            c->setSpacing(16);
            quit_text_ = new QLabel;
            quit_text_->setWordWrap(true);
            c->addWidget(quit_text_);
            quit_cancel_ = new QPushButton;
            quit_cancel_->setObjectName("studio-quit-cancel");
            tavlin_ui::set_button_style(quit_cancel_, tavlin_ui::ButtonStyle::Secondary);
            quit_confirm_ = new QPushButton;
            quit_confirm_->setObjectName("studio-quit-confirm");
            parts::set_danger(quit_confirm_, true);
            connect(quit_cancel_, &QPushButton::clicked, this, [this] { send_(msg::CloseDialog{}); });
            connect(quit_confirm_, &QPushButton::clicked, this, [this] { send_(msg::QuitConfirmed{}); });
            auto* row = tavlin_ui::dir_row({nullptr, quit_cancel_, quit_confirm_});
            row->box()->setSpacing(8);
            c->addWidget(row);
            return w;
          },
      },
      dialog);
}

void DialogLayer::sync_body(const Zezuvu& app) {
  if (auto* b = dynamic_cast<AddInputBody*>(body_)) b->sync(app);
  if (auto* b = dynamic_cast<StreamBody*>(body_)) b->sync(app);
  if (auto* b = dynamic_cast<SettingsBody*>(body_)) b->sync(app);
  if (auto* b = dynamic_cast<EditBody*>(body_)) b->sync(app);
  if (quit_text_) {
    parts::show_text(quit_text_, qs(t("studio.quit.body")));
    parts::show_text(quit_cancel_, qs(t("common.cancel")));
    parts::show_text(quit_confirm_, qs(t("studio.quit.confirm")));
  }
}

void DialogLayer::sync(const Zezuvu& app) {
  if (!app.dialog) {
    if (shown_) {
      shown_.reset();
      quit_text_ = nullptr;
      quit_cancel_ = nullptr;
      quit_confirm_ = nullptr;
      body_ = nullptr;
      delete scroll_->takeWidget();
    }
    if (isVisible()) hide();
    return;
  }
  const Dialog& d = *app.dialog;
  const auto* edit = std::get_if<dialog::Edit>(&d);
  const std::pair<size_t, InputId> key{d.index(), edit ? edit->id : 0};
  if (shown_ != key) {
    quit_text_ = nullptr;
    quit_cancel_ = nullptr;
    quit_confirm_ = nullptr;
    delete scroll_->takeWidget();
    body_ = make_body(app, d);
    scroll_->setWidget(body_);
    shown_ = key;
  }
  const DialogLook look = dialog_look(d);
  parts::show_text(heading_, qs(look.title));
  if (card_->width() != look.width) card_->setFixedWidth(look.width);
  sync_body(app);
  fit();
  // Stacked where the window put it: over the content, under the language list.
  if (!isVisible()) show();
}

// The card is as tall as its content, at most kCardMaxHeight; the body
// scrolls inside that.
void DialogLayer::fit() {
  if (!body_) return;
  const int header = heading_->parentWidget()->sizeHint().height();
  // The panel's border sits outside the inset.
  const int frame = 2 * (kCardInset + tavlin_ui::sizes::panel_border) + header + kCardGap;
  int room = kCardMaxHeight - frame;
  if (parentWidget()) room = std::min(room, parentWidget()->height() - frame);
  room = std::max(room, 80);
  const int wanted = body_->sizeHint().height();
  scroll_->setFixedHeight(std::min(wanted, room));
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
  p.fillRect(rect(), QColor(0, 0, 0, 140));  // black at 55 %
}

void DialogLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  send_(msg::CloseDialog{});
}

// Escape closes the dialog. The window's key input reports presses only
// while no text field has the focus (the shell closes the dialog for
// those); an Escape typed into a field of the dialog arrives here.
void DialogLayer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    event->accept();
    send_(msg::CloseDialog{});
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tavlin_1::ui
