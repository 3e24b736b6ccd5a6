#include "ui/view/common.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QStyle>

#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::view {

using tavlin_ui::css;
using tavlin_ui::qs;

namespace {

Rgba faded(Rgba c, float by) {
  c.a *= by;
  return c;
}

QString rule(const char* state, const Look& l) {
  return QStringLiteral("QAbstractButton%1 { background: %2; color: %3; border: none; border-radius: %4px; }")
      .arg(QLatin1String(state), qs(css(l.background)), qs(css(l.text)))
      .arg(l.radius);
}

constexpr const char* kTipProperty = "tavlinTip";
constexpr const char* kTipName = "studio-tip";

// Shows and hides the in-window tooltip of the buttons it watches.
class TipFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* button = qobject_cast<QWidget*>(watched);
    if (!button) return false;
    switch (event->type()) {
      case QEvent::ToolTip:
        show_for(button);
        return true;  // the toolkit's own tooltip would show below the pointer
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
        hide_in(button->window());
        break;
      default:
        break;
    }
    return false;
  }

 private:
  static void show_for(QWidget* button) {
    const QString text = button->property(kTipProperty).toString();
    QWidget* window = button->window();
    if (text.isEmpty() || !window) return;
    QLabel* label = shown_tip(window);
    if (!label) {
      label = new QLabel(window);
      label->setObjectName(kTipName);
      label->setWordWrap(true);
      label->setMaximumWidth(360);
      set_px(label, 12);
      const auto& th = tavlin_ui::theme();
      label->setStyleSheet(QStringLiteral("QLabel#%1 { background: %2; color: %3; border-radius: 2px; padding: 6px; }")
                               .arg(QLatin1String(kTipName), qs(css(th.background.strong)), qs(css(th.palette.text))));
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    label->setText(text);
    label->adjustSize();
    const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
    label->move(tip_position(r, label->size(), window->size()));
    label->raise();
    label->show();
  }
  static void hide_in(QWidget* window) {
    if (QLabel* l = window ? shown_tip(window) : nullptr) l->hide();
  }
};

TipFilter* tip_filter() {
  static auto* filter = new TipFilter;  // lives as long as the process; watches any number of buttons
  return filter;
}

}  // namespace

Look secondary_look(const tavlin_ui::Theme& theme, Status status) {
  Look l{theme.background.strong, theme.palette.text};
  if (status == Status::Hovered)
    l.background = tavlin_ui::mix(theme.background.strong, tavlin_ui::contrast(theme.palette.background), 0.15f);
  if (status == Status::Disabled) {
    l.background = faded(l.background, 0.5f);
    l.text = faded(l.text, 0.5f);
  }
  return l;
}

Look active_look(Rgba colour, bool selected, Status status, const tavlin_ui::Theme& theme) {
  if (selected) return Look{colour, colors::white};
  return secondary_look(theme, status);
}

QString active_sheet(Rgba colour, bool selected, Inset inset, const tavlin_ui::Theme& theme) {
  QString s = rule("", active_look(colour, selected, Status::Active, theme));
  s.insert(s.size() - 1, QStringLiteral("padding: %1px %2px; ").arg(inset.y).arg(inset.x));
  s += rule(":hover", active_look(colour, selected, Status::Hovered, theme));
  s += rule(":pressed", active_look(colour, selected, Status::Pressed, theme));
  s += rule(":disabled", active_look(colour, selected, Status::Disabled, theme));
  return s;
}

void active_style(QAbstractButton* button, Rgba colour, bool selected, Inset inset) {
  // The look last given, as one number: most syncs change nothing, and
  // building the sheet to compare it would cost more than the check.
  const qulonglong key = (qulonglong(selected) << 56) | (qulonglong(colour.r) << 48) | (qulonglong(colour.g) << 40) |
                         (qulonglong(colour.b) << 32) | (qulonglong(uint16_t(inset.y)) << 16) | uint16_t(inset.x);
  const QVariant shown = button->property("tavlinActive");
  if (shown.isValid() && shown.toULongLong() == key) return;
  button->setProperty("tavlinActive", key);
  button->setStyleSheet(active_sheet(colour, selected, inset));
}

void set_inset(QAbstractButton* button, Inset inset) {
  QString sheet = QStringLiteral("QAbstractButton { padding: %1px %2px; }").arg(inset.y).arg(inset.x);
  if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
}

void set_px(QWidget* w, int px) {
  QFont f = w->font();
  if (f.pixelSize() == px) return;
  f.setPixelSize(px);
  w->setFont(f);
}

void set_colour(QLabel* label, Rgba colour) {
  QString sheet = QStringLiteral("color: %1;").arg(qs(css(colour)));
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

namespace {
bool same(const QString& shown, std::string_view text) {
  return QAnyStringView::equal(shown, QUtf8StringView(text.data(), qsizetype(text.size())));
}
}  // namespace

void set_text(QLabel* label, std::string_view text) {
  if (!same(label->text(), text)) label->setText(qs(text));
}

void set_text(QAbstractButton* button, std::string_view text) {
  if (!same(button->text(), text)) button->setText(qs(text));
}

void set_visible(QWidget* w, bool visible) {
  if (w->isHidden() == visible) w->setVisible(visible);
}

void show_field(QLineEdit* field, std::string_view text) {
  if (field->hasFocus() || same(field->text(), text)) return;
  field->setText(qs(text));
}

QPushButton* small_button(std::string_view label, std::function<void()> press) {
  auto* b = new QPushButton(qs(label));
  tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Primary);
  set_inset(b, {3, 7});
  set_px(b, 12);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

QPushButton* small_button(std::string label, const Sender& send, Message message) {
  return small_button(label, [send, message = std::move(message)] { send(message); });
}

QAbstractButton* tip(QAbstractButton* button, std::string_view text) {
  const QString q = qs(text);
  if (button->property(kTipProperty).toString() == q) return button;
  const bool first = !button->property(kTipProperty).isValid();
  button->setProperty(kTipProperty, q);
  if (first) button->installEventFilter(tip_filter());
  return button;
}

QPoint tip_position(QRect button, QSize tip, QSize window) {
  constexpr int gap = 4;
  int x = button.x() + (button.width() - tip.width()) / 2;
  int y = button.top() - gap - tip.height();
  if (y < 0) y = button.bottom() + 1 + gap;
  x = std::clamp(x, 0, std::max(0, window.width() - tip.width()));
  y = std::clamp(y, 0, std::max(0, window.height() - tip.height()));
  return {x, y};
}

QLabel* shown_tip(QWidget* window) {
  return window->findChild<QLabel*>(QLatin1String(kTipName), Qt::FindDirectChildrenOnly);
}

QLabel* centered(std::string_view text, int px) {
  auto* l = new QLabel(qs(text));
  l->setAlignment(Qt::AlignCenter);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  set_px(l, px);
  return l;
}

}  // namespace tavlin_1::ui::view
