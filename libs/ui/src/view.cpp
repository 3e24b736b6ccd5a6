/*
 * Creates labels and buttons and keeps their text, colours and sizes up to date. Many setters
 * first compare with what the widget already shows, so repeated syncs avoid needless restyling and
 * repainting. Some state lives in dynamic properties on the widgets themselves, such as the
 * tooltip text and the text before isolation. Tooltips are labels inside the window, placed by
 * tip_position and driven by one event filter shared by the buttons.
 */
#include "tavlin_ui/view.hpp"

#include <algorithm>

#include <QEvent>
#include <QStyle>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_ui/chrome.hpp"

namespace tavlin_ui {

namespace {

Rgba faded(Rgba c, float by) {
  c.a *= by;
  return c;
}

// `state` is a pseudo-state such as ":hover", or empty for the base rule. active_sheet relies on
// the closing brace being the last character.
QString rule(const char* state, const Look& l) {
  return QStringLiteral("QAbstractButton%1 { background: %2; color: %3; border: none; border-radius: %4px; }")
      .arg(QLatin1String(state), qs(css(l.background)), qs(css(l.text)))
      .arg(l.radius);
}

constexpr const char* kTipProperty = "tavlinTip";
constexpr const char* kTipSideProperty = "tavlinTipSide";
constexpr const char* kTipName = "tavlin-tip";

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
        // The label is a child of the window, not of the button, so it would stay on screen if it
        // were not hidden here.
        hide_in(button->window());
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Reuses the window's label when there is one, hidden or not. A new one is owned by the window
  // and deleted with it.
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
      // Where the label overlaps the button it would otherwise take the pointer, and the Leave
      // that follows would hide it again.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    label->setText(text);
    // The size has to be settled first, since tip_position works from it.
    label->adjustSize();
    const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
    const auto side = TipSide(button->property(kTipSideProperty).toInt());
    label->move(tip_position(r, label->size(), window->size(), side));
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

// Compares UTF-16 with UTF-8 directly, without building a QString.
bool same(const QString& shown, std::string_view text) {
  return QAnyStringView::equal(shown, QUtf8StringView(text.data(), qsizetype(text.size())));
}

bool has_latin(std::string_view text) {
  for (unsigned char c : text)
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return false;
}

bool is_closing(QChar c) { return c == u')' || c == u']' || c == u'}'; }
bool is_opening(QChar c) { return c == u'(' || c == u'[' || c == u'{'; }

// Sets `text` on a label or button: as it is in a left-to-right language,
// with its left-to-right runs isolated in a right-to-left one. In the
// second case the text as given is kept in a property, so an unchanged
// text is found without building the isolated one again.
template <class W>
void set_shown_text(W* w, std::string_view text) {
  if (!has_latin(text) || !tavlin_i18n::is_rtl()) {
    // A raw text left behind would make a later right-to-left call with the same text return early
    // while the plain form is still showing.
    if (w->property("tavlinRaw").isValid()) w->setProperty("tavlinRaw", QVariant());
    if (!same(w->text(), text)) w->setText(qs(text));
    return;
  }
  const QVariant raw = w->property("tavlinRaw");
  const QByteArray given = raw.toByteArray();
  if (raw.isValid() && QByteArrayView(given) == QByteArrayView(text.data(), qsizetype(text.size()))) return;
  w->setProperty("tavlinRaw", QByteArray(text.data(), qsizetype(text.size())));
  w->setText(isolate_runs(qs(text)));
}

}  // namespace

Look secondary_look(const Theme& theme, Status status) {
  Look l{theme.background.strong, theme.palette.text};
  if (status == Status::Hovered) l.background = hover_shade(theme);
  if (status == Status::Disabled) {
    l.background = faded(l.background, 0.5f);
    l.text = faded(l.text, 0.5f);
  }
  return l;
}

// A selected button looks the same in every state, disabled included.
Look active_look(Rgba colour, bool selected, Status status, const Theme& theme) {
  if (selected) return Look{colour, colors::white};
  return secondary_look(theme, status);
}

QString active_sheet(Rgba colour, bool selected, Inset inset, const Theme& theme) {
  QString s = rule("", active_look(colour, selected, Status::Active, theme));
  // Goes in front of the closing brace of the base rule, so it must happen before the other rules
  // are appended.
  s.insert(s.size() - 1, QStringLiteral("padding: %1px %2px; ").arg(inset.y).arg(inset.x));
  s += rule(":hover", active_look(colour, selected, Status::Hovered, theme));
  // The order matters: among equally specific rules the later one wins, and a pressed button is
  // usually hovered as well.
  s += rule(":pressed", active_look(colour, selected, Status::Pressed, theme));
  s += rule(":disabled", active_look(colour, selected, Status::Disabled, theme));
  return s;
}

void active_style(QAbstractButton* button, Rgba colour, bool selected, Inset inset) {
  // The look last given, as one number: most syncs change nothing, and
  // building the sheet to compare it would cost more than the check.
  const qulonglong key = (qulonglong(selected) << 56) | (qulonglong(colour.r) << 48) |
                         (qulonglong(colour.g) << 40) | (qulonglong(colour.b) << 32) |
                         (qulonglong(uint16_t(inset.y)) << 16) | uint16_t(inset.x);
  const QVariant shown = button->property("tavlinActive");
  if (shown.isValid() && shown.toULongLong() == key) return;
  button->setProperty("tavlinActive", key);
  button->setStyleSheet(active_sheet(colour, selected, inset));
}

void set_inset(QAbstractButton* button, Inset inset) {
  QString sheet = QStringLiteral("QAbstractButton { padding: %1px %2px; }").arg(inset.y).arg(inset.x);
  // The sheet replaces the button's whole own sheet, including one set by active_style, which
  // brings its own padding.
  if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
}

void set_px(QWidget* w, int px) {
  QFont f = w->font();
  // pixelSize() is -1 for a font sized in points, so such a font always gets the new size.
  if (f.pixelSize() == px) return;
  f.setPixelSize(px);
  w->setFont(f);
}

void set_colour(QLabel* label, Rgba colour) {
  QString sheet = QStringLiteral("color: %1;").arg(qs(css(colour)));
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

void set_text(QLabel* label, std::string_view text) { set_shown_text(label, text); }

void set_text(QAbstractButton* button, std::string_view text) { set_shown_text(button, text); }

// Wraps left-to-right runs in first-strong isolate marks so that the text around them does not
// reorder their digits and brackets. "ABC (1) " before a Hebrew word gives one run, "ABC (1)",
// with the last space left outside.
QString isolate_runs(const QString& text) {
  constexpr QChar fsi(0x2068), pdi(0x2069);
  QString out;
  out.reserve(text.size() + 8);
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    // Digits and brackets do not start a run: in "3 GB" the "3 " is copied as it is and "GB" is
    // isolated.
    if (text[i].direction() != QChar::DirL) {
      out += text[i++];
      continue;
    }
    // A run from this strong left-to-right character to the last character
    // before the next right-to-left one that is itself left-to-right, a
    // number, or a bracket closing one the run opened.
    qsizetype end = i, open = 0;
    for (qsizetype j = i; j < n; ++j) {
      const QChar c = text[j];
      const auto d = c.direction();
      if (d == QChar::DirR || d == QChar::DirAL) break;
      if (is_opening(c)) ++open;
      // Tested before the count goes down, so the bracket that closes the last open one still
      // belongs to the run.
      if (d == QChar::DirL || d == QChar::DirEN || (is_closing(c) && open > 0)) end = j;
      if (is_closing(c) && open > 0) --open;
    }
    out += fsi;
    out += QStringView(text).mid(i, end - i + 1);
    out += pdi;
    i = end + 1;
  }
  return out;
}

void set_visible(QWidget* w, bool visible) {
  // isHidden() reads the widget's own flag. isVisible() would also be false under a hidden parent,
  // and the call would then repeat on every sync.
  if (w->isHidden() == visible) w->setVisible(visible);
}

void set_enabled(QWidget* w, bool enabled) {
  if (w->isEnabled() != enabled) w->setEnabled(enabled);
}

void set_checked(QAbstractButton* button, bool checked) {
  if (button->isChecked() != checked) button->setChecked(checked);
}

void show_field(QLineEdit* field, std::string_view text) {
  // A field being edited is left alone, so a sync cannot overwrite typing or move the cursor.
  if (field->hasFocus() || same(field->text(), text)) return;
  field->setText(qs(text));
}

// The label has no parent yet, so the caller must place or delete it. A px of 0 or less keeps the
// default font.
QLabel* text_label(int px, std::string_view text) {
  auto* l = new QLabel;
  set_text(l, text);
  if (px > 0) set_px(l, px);
  return l;
}

QLabel* muted_label(int px, std::string_view text) {
  auto* l = text_label(px, text);
  set_colour(l, colors::muted);
  return l;
}

QLabel* caption_label(std::string_view text) {
  auto* l = muted_label(12, text);
  l->setWordWrap(true);
  return l;
}

// `press` must hold a function, because it is called without a check. The button is the context of
// the connection, so the stored function goes away with it.
QPushButton* small_button(std::string_view label, std::function<void()> press) {
  auto* b = new QPushButton(qs(label));
  set_button_style(b, ButtonStyle::Primary);
  set_inset(b, {3, 7});
  set_px(b, 12);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

QAbstractButton* tip(QAbstractButton* button, std::string_view text, TipSide side) {
  // Set before the early return, so a change of side alone still takes effect.
  button->setProperty(kTipSideProperty, int(side));
  const QString q = qs(text);
  if (button->property(kTipProperty).toString() == q) return button;
  // An invalid property means the filter has not been installed yet; later changes of text only
  // replace the property. Empty text on a new button returns above and installs nothing.
  const bool first = !button->property(kTipProperty).isValid();
  button->setProperty(kTipProperty, q);
  if (first) button->installEventFilter(tip_filter());
  return button;
}

// Centres the tip on the button and switches to the other side when the wanted one has no room.
// For a 20x20 button at (10, 2) and a 40x16 tip wanted above, y would be -18, so it goes below, at
// (0, 26).
QPoint tip_position(QRect button, QSize tip, QSize window, TipSide side) {
  constexpr int gap = 4;
  int x = button.x() + (button.width() - tip.width()) / 2;
  const int above = button.top() - gap - tip.height();
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1.
  const int below = button.bottom() + 1 + gap;
  int y = 0;
  if (side == TipSide::Above)
    y = above >= 0 ? above : below;
  else
    y = below + tip.height() <= window.height() ? below : above;
  // The inner max keeps the clamp bounds in order; a tip larger than the window starts at 0.
  x = std::clamp(x, 0, std::max(0, window.width() - tip.width()));
  y = std::clamp(y, 0, std::max(0, window.height() - tip.height()));
  return {x, y};
}

// Also finds a hidden tip, which is what lets show_for reuse it. Null if the window has not had
// one.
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

}  // namespace tavlin_ui
