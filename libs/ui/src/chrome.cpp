/*
 * Builds the frame around an application's content: a top bar, a language button with its menu,
 * and the palette and style sheet the widgets share. Input goes out as messages through
 * LanguageSend, and the menu opens, filters or closes when sync brings the resulting state back.
 * Button looks travel as the tavlinStyle property, which the selectors of the theme's sheet match.
 * Rows that follow the reading direction rebuild themselves when sync_direction finds that it
 * changed, so a language change needs that call as well as MainFrame::sync.
 */
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <tavlin_i18n/i18n.hpp>

namespace tavlin_ui {
namespace {

// A label at a pixel size with the shared line height of 1.3.
QLabel* text_label(const QString& text, int pixel_size, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixel_size);
  l->setFont(f);
  l->setMinimumHeight(static_cast<int>(std::ceil(pixel_size * sizes::line_height)));
  return l;
}

void set_color(QLabel* l, Rgba c) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, qcolor(c));
  l->setPalette(p);
}

// The positions 0..n-1 in the order they stand on screen.
std::vector<size_t> reading_order_indices(size_t n, bool rtl) {
  std::vector<size_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = i;
  return reading_order(std::move(out), rtl);
}

// Labels inside a button leave the presses to the button.
void pass_presses(QWidget* w) { w->setAttribute(Qt::WA_TransparentForMouseEvents); }

}  // namespace

// ---- rows ---------------------------------------------------------------

DirRow::DirRow(std::vector<QWidget*> children, QWidget* parent)
    : QWidget(parent), children_(std::move(children)), box_(new QHBoxLayout(this)) {
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(0);
  for (QWidget* c : children_)
    if (c) c->setParent(this);
  rtl_ = tavlin_i18n::is_rtl();
  // Kept apart from rtl_, which sync has already moved on when lay_out needs to know how the old
  // items stand.
  rtl_laid_ = rtl_;
  for (size_t child : reading_order_indices(children_.size(), rtl_)) {
    if (QWidget* c = children_[child])
      box_->addWidget(c);
    else
      box_->addStretch(1);
  }
}

// Reads the items' settings by the old order, empties the box, then adds the children in the new
// order. If the old order was 3, 2, 1, 0, the item at place 0 belongs to child 3, and its stretch
// and alignment go with child 3 to its new place.
void DirRow::lay_out(bool rtl) {
  // What callers set on the items after construction (stretch factors,
  // alignment) belongs to the children, not to their place: take it along.
  struct Kept {
    int stretch = 0;
    Qt::Alignment alignment;
  };
  std::vector<Kept> kept(children_.size(), Kept{});
  for (size_t i = 0; i < children_.size(); ++i)
    if (!children_[i]) kept[i].stretch = 1;  // a stretch takes the free width
  std::vector<size_t> order = reading_order_indices(children_.size(), rtl_laid_);
  for (int i = 0; i < box_->count() && size_t(i) < order.size(); ++i) {
    QLayoutItem* item = box_->itemAt(i);
    const size_t child = order[size_t(i)];
    // A stretch item has no widget and neither has its child entry, so they compare equal and a
    // changed stretch factor survives too.
    if (item->widget() != children_[child]) continue;  // not laid out by us
    kept[child] = Kept{box_->stretch(i), item->alignment()};
  }
  while (QLayoutItem* item = box_->takeAt(0)) delete item;  // the widgets stay
  for (size_t child : reading_order_indices(children_.size(), rtl)) {
    if (QWidget* c = children_[child])
      box_->addWidget(c, kept[child].stretch, kept[child].alignment);
    else
      box_->addStretch(kept[child].stretch);
  }
  rtl_laid_ = rtl;
}

void DirRow::sync() {
  bool rtl = tavlin_i18n::is_rtl();
  if (rtl == rtl_) return;
  rtl_ = rtl;
  lay_out(rtl);
}

std::vector<QWidget*> DirRow::on_screen() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < box_->count(); ++i) out.push_back(box_->itemAt(i)->widget());
  return out;
}

DirRow* dir_row(std::vector<QWidget*> children, QWidget* parent) {
  return new DirRow(std::move(children), parent);
}

// findChildren returns descendants without root itself, so root is tested first. Reading-order
// flow layouts are invalidated on each call, since no last direction is compared for them here.
void sync_direction(QWidget* root) {
  if (!root) return;
  if (auto* self = dynamic_cast<DirRow*>(root)) self->sync();
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* row = dynamic_cast<DirRow*>(w)) row->sync();
  for (auto* flow : root->findChildren<FlowLayout*>())
    if (flow->order() == FlowLayout::Order::Reading) flow->invalidate();
}

// Brings the rows to the current direction and the language buttons below root to the current
// name. The language menu is left out, as its sync needs the menu state.
void sync_chrome(QWidget* root) {
  if (!root) return;
  sync_direction(root);
  // LanguageButton has no meta-object of its own, so findChildren (a
  // qobject_cast) would hand over every QPushButton as one.
  for (auto* w : root->findChildren<QPushButton*>())
    if (auto* b = dynamic_cast<LanguageButton*>(w)) b->sync();
}

// ---- top bar ------------------------------------------------------------

TopBar::TopBar(std::string_view title, QWidget* trailing, QWidget* language_button, QWidget* parent)
    : QFrame(parent) {
  setObjectName("tavlinTopBar");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#tavlinTopBar { background: %1; border: none; }").arg(qs(css(colors::top_bar))));

  // Brand then title, in this order whatever the direction.
  auto* group = new QWidget;
  auto* g = new QHBoxLayout(group);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(sizes::brand_gap);
  brand_ = text_label(QStringLiteral("Tavlin"), sizes::brand_text);
  set_color(brand_, colors::brand);
  title_ = text_label(qs(title), sizes::title_text);
  g->addWidget(brand_, 0, Qt::AlignVCenter);
  g->addWidget(title_, 0, Qt::AlignVCenter);

  // DirRow would read a null here as a second stretch, which would share the free width with the
  // one before it.
  if (!trailing) trailing = new QWidget;
  // The null is the stretch that parts the brand and title from the trailing widget and the
  // language button.
  row_ = new DirRow({group, nullptr, trailing, language_button});
  row_->box()->setSpacing(sizes::top_bar_spacing);
  row_->box()->setAlignment(Qt::AlignVCenter);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(sizes::top_bar_pad_x, sizes::top_bar_pad_y, sizes::top_bar_pad_x,
                            sizes::top_bar_pad_y);
  outer->setSpacing(0);
  outer->addWidget(row_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TopBar::set_title(std::string_view title) {
  QString t = qs(title);
  if (title_->text() != t) title_->setText(t);
}

TopBar* top_bar(std::string_view title, QWidget* trailing, QWidget* language_button) {
  return new TopBar(title, trailing, language_button);
}

// ---- panel and theme ----------------------------------------------------

QString panel_style(const Theme& theme, const QString& object_name) {
  // The two-argument arg fills %1 and %2 together; the single ones after it each take the lowest
  // number left, so they must follow the order of %3, %4, %5.
  return QStringLiteral("#%1 { background: %2; border: %3px solid %4; border-radius: %5px; }")
      .arg(object_name, qs(css(colors::panel)))
      .arg(sizes::panel_border)
      .arg(qs(css(panel_border(theme))))
      .arg(sizes::panel_radius);
}

// The sheet selects the widget by its object name, so a name of the caller's must be set before
// this call and kept afterwards. An unnamed widget gets one from its address, such as
// tavlinPanel7f10 for 0x7f10, which differs between live widgets.
void apply_panel(QWidget* w, const Theme& theme) {
  if (w->objectName().isEmpty())
    w->setObjectName(QStringLiteral("tavlinPanel%1").arg(reinterpret_cast<quintptr>(w), 0, 16));
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(panel_style(theme, w->objectName()));
}

// These words are what set_button_style stores and what the sheet's selectors test, so both sides
// take them from here. A value outside the enum counts as primary.
const char* button_style_name(ButtonStyle style) {
  switch (style) {
    case ButtonStyle::Primary:
      return "primary";
    case ButtonStyle::Secondary:
      return "secondary";
    case ButtonStyle::Text:
      return "text";
    case ButtonStyle::Danger:
      return "danger";
    case ButtonStyle::Success:
      return "success";
  }
  return "primary";
}

// Qt does not match property selectors again when a property changes, so the button is unpolished
// and polished explicitly. An unset property reads as an empty string, which equals no style name,
// so a first call goes through.
void set_button_style(QWidget* button, ButtonStyle style) {
  const char* name = button_style_name(style);
  if (button->property("tavlinStyle").toString() == QLatin1String(name)) return;
  button->setProperty("tavlinStyle", QString::fromLatin1(name));
  button->style()->unpolish(button);
  button->style()->polish(button);
}

namespace {

Rgba faded(Rgba c, float by) {
  c.a *= by;
  return c;
}

// The rules of one filled button look: at rest, hovered (the strong
// shade), pressed (as at rest) and disabled (background and text at half
// opacity). `selector` picks the buttons.
QString filled_look(const QString& selector, Rgba base, Rgba hover, Rgba text) {
  // The order of the rules counts. A pressed button is usually hovered as well and both states
  // weigh the same, so :pressed must follow :hover to win. The six values go in with one arg call,
  // which does not scan inserted text for further places.
  return QStringLiteral(
             "%1 { background: %2; color: %3; border: none; border-radius: 2px; padding: 5px 10px; }"
             "%1:hover { background: %4; }"
             "%1:pressed { background: %2; }"
             "%1:disabled { background: %5; color: %6; }")
      .arg(selector, qs(css(base)), qs(css(text)), qs(css(hover)), qs(css(faded(base, 0.5f))),
           qs(css(faded(text, 0.5f))));
}

QString property_selector(ButtonStyle style) {
  return QStringLiteral("QPushButton[tavlinStyle=\"%1\"]").arg(QLatin1String(button_style_name(style)));
}

// What the theme sets on every widget as it is first shown: buttons take
// no keyboard focus (neither a click nor the window's first focus lands on
// one, so Space or Enter reach the window's shortcuts and never a button as
// well), and a label is at least one line of 1.3 times its text size high.
class ThemeFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Installed on the application, it sees the events of all kinds of objects, so it leaves early
  // for other event types. It returns false throughout, so the widget still handles the event
  // itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::Polish && type != QEvent::FontChange) return false;
    if (auto* b = qobject_cast<QAbstractButton*>(watched)) {
      // At Polish only: this overrides a policy set before the first show, while one set later
      // outlasts font changes.
      if (type == QEvent::Polish) b->setFocusPolicy(Qt::NoFocus);
    } else if (auto* l = qobject_cast<QLabel*>(watched)) {
      apply_line_height(l);
    }
    return false;
  }
};

}  // namespace

// A font sized in points reports a pixel size of -1, so QFontInfo supplies the real one. 16 px
// gives 20.8, rounded up to 21.
int line_height_px(const QFont& font) {
  const int px = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  return static_cast<int>(std::ceil(px * sizes::line_height));
}

// Replaces the minimum height even where the caller set a larger one; a label that must stay
// taller needs a fixed height, which lowers the maximum and is passed over.
void apply_line_height(QLabel* label) {
  // Fixed heights are the caller's; a label with a picture has no line.
  if (label->maximumHeight() < QWIDGETSIZE_MAX || !label->pixmap().isNull()) return;
  const int h = line_height_px(label->font());
  if (label->minimumHeight() != h) label->setMinimumHeight(h);
}

QString theme_sheet(const Theme& theme) {
  const Palette& p = theme.palette;
  const Rgba white{255, 255, 255};
  QString s;
  // Buttons without a look of their own are primary.
  s += filled_look(QStringLiteral("QPushButton"), theme.primary.base, theme.primary.strong, white);
  s += filled_look(property_selector(ButtonStyle::Primary), theme.primary.base, theme.primary.strong, white);
  s += filled_look(property_selector(ButtonStyle::Secondary), theme.background.strong, hover_shade(theme),
                   p.text);
  s += filled_look(property_selector(ButtonStyle::Danger), theme.danger.base, theme.danger.strong, white);
  s += filled_look(property_selector(ButtonStyle::Success), theme.success.base, theme.success.strong, white);
  // The plain text look fades its text on hover and gains no background.
  const QString text = property_selector(ButtonStyle::Text);
  s += QStringLiteral(
           "%1 { background: transparent; color: %2; border: none; border-radius: 0px; padding: 5px 10px; }"
           "%1:hover { background: transparent; color: %3; }"
           "%1:pressed { background: transparent; color: %2; }"
           "%1:disabled { background: transparent; color: %4; }")
           .arg(text, qs(css(p.text)), qs(css(faded(p.text, 0.8f))), qs(css(faded(p.text, 0.5f))));
  // Tooltips: the rounded box on the weak background.
  const QString box =
      QStringLiteral("background: %1; color: %2; border: none; border-radius: 2px; padding: 6px;")
          .arg(qs(css(theme.background.weak)), qs(css(p.text)));
  s += QStringLiteral("QToolTip { %1 } QLabel#tavlin-tip { %1 }").arg(box);
  return s;
}

// Palette, font and sheet replace the previous ones, so calling it again switches the theme.
// Buttons polished before the first call have missed the filter and keep their focus policy, so
// the call belongs before the first window is shown.
void apply_theme(QApplication& app, const Theme& theme) {
  const Palette& p = theme.palette;
  QPalette pal;
  pal.setColor(QPalette::Window, qcolor(p.background));
  pal.setColor(QPalette::Base, qcolor(theme.background.strong));
  pal.setColor(QPalette::AlternateBase, qcolor(p.background));
  pal.setColor(QPalette::Button, qcolor(theme.background.strong));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
    pal.setColor(role, qcolor(p.text));
  pal.setColor(QPalette::ToolTipBase, qcolor(theme.background.weak));
  pal.setColor(QPalette::Highlight, qcolor(p.primary));
  pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
  pal.setColor(QPalette::PlaceholderText, qcolor(colors::language_code));
  // setColor without a group writes all groups, so the disabled colours must come after the loop
  // above or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Disabled, role, qcolor(faded(p.text, 0.5f)));
  app.setPalette(pal);

  QFont f = app.font();
  f.setPixelSize(sizes::default_text);
  app.setFont(f);

  app.setStyleSheet(theme_sheet(theme));
  // One filter per application, however often the theme is applied.
  if (!app.property("tavlinThemeFilter").toBool()) {
    // The application owns the filter, and the mark is a property of that application, so a later
    // QApplication in the same process gets its own.
    app.installEventFilter(new ThemeFilter(&app));
    app.setProperty("tavlinThemeFilter", true);
  }
}

// ---- language button ----------------------------------------------------

LanguageButton::LanguageButton(LanguageSend send, QWidget* parent) : QPushButton(parent) {
  // The face is three labels in a layout, and the button's own text stays empty. A click reports
  // Toggle and changes nothing here; the menu opens when the state comes back through the
  // overlay's sync.
  setObjectName("tavlin-language-button");
  set_button_style(this, ButtonStyle::Secondary);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(sizes::button_pad_x, sizes::button_pad_y, sizes::button_pad_x, sizes::button_pad_y);
  row->setSpacing(sizes::button_spacing);
  auto* globe = text_label(QStringLiteral("🌐"), sizes::default_text);
  name_ = text_label(QString(), sizes::default_text);
  auto* triangle = text_label(QStringLiteral("▾"), sizes::triangle_text);
  for (QLabel* l : {globe, name_, triangle}) {
    pass_presses(l);
    row->addWidget(l, 0, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, [send = std::move(send)] { send(language_message::Toggle{}); });
  sync();
}

void LanguageButton::sync() {
  tavlin_i18n::Language l = tavlin_i18n::current_language();
  if (shown_ == l.name) return;
  shown_ = std::string(l.name);
  name_->setText(qs(l.name));
  // QPushButton takes its size hint from its own text, which is empty, so the minimum must come
  // from the layout and be renewed for each name.
  setMinimumSize(layout()->sizeHint());
}

// ---- language overlay ---------------------------------------------------

namespace {
// The panel keeps presses and wheel turns to itself, so they never reach
// the backdrop or the window beneath.
class OpaqueFrame : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  // An event left unaccepted goes on to the parent, here the overlay, whose press handler sends
  // Close; a press between two entries would then shut the menu.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
};
}  // namespace

LanguageOverlay::LanguageOverlay(QWidget* window, LanguageSend send)
    : QWidget(window), send_(std::move(send)) {
  setObjectName("tavlin-language-overlay");
  panel_ = new OpaqueFrame(this);
  panel_->setObjectName("tavlin-language-panel");
  apply_panel(panel_, theme());
  panel_->setFixedWidth(sizes::menu_width);

  auto* col = new QVBoxLayout(panel_);
  col->setContentsMargins(sizes::menu_padding, sizes::menu_padding, sizes::menu_padding, sizes::menu_padding);
  col->setSpacing(sizes::menu_spacing);
  heading_ = text_label(QString(), sizes::heading_text);
  search_ = new QLineEdit;
  search_->setObjectName(qs(language_search_id));
  search_->setTextMargins(sizes::search_pad, sizes::search_pad, sizes::search_pad, sizes::search_pad);
  // textEdited fires for typing and not for setText, so the text sync writes sends no Search back.
  connect(search_, &QLineEdit::textEdited, this,
          [this](const QString& text) { send_(language_message::Search{text.toStdString()}); });
  scroll_ = new QScrollArea;
  scroll_->setFixedHeight(sizes::list_height);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  list_box_ = new QVBoxLayout(list_);
  list_box_->setContentsMargins(0, 0, 0, 0);
  list_box_->setSpacing(sizes::list_spacing);
  list_box_->addStretch(1);
  scroll_->setWidget(list_);
  scroll_->viewport()->setAutoFillBackground(false);
  col->addWidget(heading_);
  col->addWidget(search_);
  col->addWidget(scroll_);

  window->installEventFilter(this);
  setGeometry(window->rect());
  hide();
}

bool LanguageOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void LanguageOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(colors::backdrop));
}

// Presses on the backdrop arrive here, as the panel keeps its own. Hiding is left to sync, once
// the state says closed.
void LanguageOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  send_(language_message::Close{});
}

// The overlay starts at the window's origin, so the rectangle worked out from the window's size
// serves for the panel as it is.
void LanguageOverlay::place() {
  auto* window = parentWidget();
  if (!window) return;
  setGeometry(window->rect());
  Rect r = menu_placement(window->width(), window->height(), panel_->sizeHint().height(), rtl_);
  panel_->setGeometry(r.x, r.y, r.width, r.height);
}

// Deletes the old buttons at once, so it must not run inside an entry's clicked signal. Pointers
// got from entry() end here as well.
void LanguageOverlay::rebuild_list(const std::string& needle, const std::string& current) {
  for (auto& [code, button] : entries_) delete button;
  entries_.clear();
  for (const auto& l : filter_languages(needle)) {
    auto* b = new QPushButton;
    set_button_style(b, l.code == current ? ButtonStyle::Primary : ButtonStyle::Text);
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(sizes::entry_pad_x, sizes::entry_pad_y, sizes::entry_pad_x, sizes::entry_pad_y);
    row->setSpacing(sizes::entry_spacing);
    auto* name = text_label(qs(l.name), sizes::default_text);
    auto* code = text_label(qs(l.code), sizes::code_text);
    set_color(code, colors::language_code);
    pass_presses(name);
    pass_presses(code);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(code, 0, Qt::AlignVCenter);
    b->setMinimumHeight(row->sizeHint().height());
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(b, &QPushButton::clicked, this,
            [this, c = std::string(l.code)] { send_(language_message::Pick{c}); });
    // With two entries and the stretch, count is 3 and the next goes in at 2, which keeps the
    // order of filter_languages.
    list_box_->insertWidget(list_box_->count() - 1, b);  // before the closing stretch
    entries_.emplace_back(std::string(l.code), b);
  }
}

// A closed menu is hidden and otherwise left as it is, so reopening with the same search and
// language reuses the list.
void LanguageOverlay::sync(const LanguageMenu& menu) {
  if (!menu.open) {
    if (isVisible()) hide();
    return;
  }
  // One read of the language state per open overlay.
  tavlin_i18n::State state = tavlin_i18n::snapshot();
  heading_->setText(qs(tavlin_i18n::t("common.language")));
  search_->setPlaceholderText(qs(tavlin_i18n::t("common.search_language")));
  // Edits reach the state as queued messages, so while the operator types
  // the state may be a key behind the field: only an opening menu (whose
  // search was emptied) or a field without the focus is written.
  bool opening = !isVisible();
  QString wanted = qs(menu.search);
  if (search_->text() != wanted && (opening || !search_->hasFocus())) search_->setText(wanted);
  // The language counts too, because the entry of the current one has the primary look.
  if (menu.search != listed_needle_ || state.code != listed_language_) {
    rebuild_list(menu.search, state.code);
    listed_needle_ = menu.search;
    listed_language_ = state.code;
  }
  // place reads rtl_ and the panel's size hint, so it follows the direction, the texts and the
  // list.
  rtl_ = state.rtl;
  place();
  if (!isVisible()) {
    show();
    raise();
  }
}

std::vector<std::string> LanguageOverlay::listed_codes() const {
  std::vector<std::string> out;
  for (const auto& [code, b] : entries_) out.push_back(code);
  return out;
}

// Null when the search leaves this code out. The pointer is good until the next rebuild_list.
QPushButton* LanguageOverlay::entry(std::string_view code) const {
  for (const auto& [c, b] : entries_)
    if (c == code) return b;
  return nullptr;
}

// ---- main frame ----------------------------------------------------------

MainFrame::MainFrame(std::string_view title, QWidget* trailing, QWidget* body, LanguageSend send,
                     QWidget* parent)
    : QWidget(parent), button_(new LanguageButton(send)), body_(body ? body : new QWidget) {
  bar_ = new TopBar(title, trailing, button_);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(bar_);
  col->addWidget(body_, 1);
  // The button was given a copy of send, so it can be moved here. The overlay is not added to col,
  // as it sizes itself to this frame.
  overlay_ = new LanguageOverlay(this, std::move(send));  // made last: above the rest
}

void MainFrame::sync(const LanguageMenu& menu) {
  button_->sync();
  overlay_->sync(menu);
}

}  // namespace tavlin_ui
