/*
 * Builds the centre column: a row of four tabs above a stack of three pages, with Feed and
 * Favourites sharing the list page. Input leaves as messages through `send`, and sync() brings the
 * resulting App back into the widgets. It fills just the page of the open tab, so a page out of
 * sight may hold old values until its tab is chosen. The list goes one step further and is
 * refilled only when its key has changed, using a pool of cards that grows and is then reused.
 */
#include "tavlin_social_ui/window/centre_panel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/text/text.hpp"
#include "tavlin_social/view/view_model.hpp"
#include "tavlin_ui/language_menu.hpp"

namespace tavlin_4::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::dir_row;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;

namespace {

QScrollArea* scroller(QWidget* content) {
  auto* s = new QScrollArea;
  s->setWidgetResizable(true);
  s->setFrameShape(QFrame::NoFrame);
  tavlin_ui::thin_scroll_bar(s);
  // The object name ties the transparent background to this container. A sheet without a selector
  // would also apply to the child widgets.
  content->setObjectName("scrollContent");
  content->setStyleSheet("#scrollContent { background: transparent; }");
  // The scroll area takes ownership of the content here.
  s->setWidget(content);
  return s;
}

void option_look(QPushButton* b, bool selected) {
  tavlin_ui::set_button_style(b, selected ? ButtonStyle::Primary : ButtonStyle::Secondary);
}

QPushButton* option(std::function<void()> press) {
  auto* b = button(12, ButtonStyle::Secondary, std::move(press));
  // Expanding lets the options in a row share its width.
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

// Indexed by the numeric value of style::Kind, so the order must follow that enum. Entry k labels
// the button that sends Kind(k).
constexpr std::string_view KIND_KEYS[3] = {"social.style_lower_third", "social.style_bubble",
                                           "social.style_ticker"};

}  // namespace

// ---- poll ---------------------------------------------------------------------

PollView::PollView(Sender send, QWidget* parent) : QWidget(parent) {
  auto* col = column(this, 8);
  hint_ = plain(11, view::GREY, true);
  col->addWidget(hint_);
  question_ = field(0, [send](std::string text) { send(msg::PollQuestion{std::move(text)}); });
  col->addWidget(question_);
  // All option rows are made up front and sync() shows as many as the poll has. `i` is captured by
  // value, so a row's messages always name its own position, whichever option it shows.
  for (size_t i = 0; i < options_.size(); ++i) {
    Option& o = options_[i];
    o.number = plain(13);
    o.number->setFixedWidth(22);
    set_text(o.number, std::to_string(i + 1) + ".");
    o.label = field(0, [send, i](std::string text) { send(msg::PollLabel{i, std::move(text)}); });
    o.keywords = field(0, [send, i](std::string text) { send(msg::PollKeywords{i, std::move(text)}); });
    o.remove = button(0, ButtonStyle::Text, [send, i] { send(msg::PollRemoveOption{i}); });
    set_text(o.remove, "✕");
    o.row = dir_row({o.number, o.label, o.keywords, o.remove});
    o.row->box()->setSpacing(6);
    col->addWidget(o.row);
  }
  add_ = button(0, ButtonStyle::Secondary, [send] { send(msg::PollAddOption{}); });
  col->addWidget(add_, 0, Qt::AlignLeft);
  // One button both opens and closes the poll. The value to send lies in its "opens" property, set
  // by sync() and read at the press; before the first sync the property is missing and reads as
  // false.
  start_ = button(0, ButtonStyle::Primary,
                  [this, send] { send(msg::PollOpen{start_->property("opens").toBool()}); });
  reset_ = button(0, ButtonStyle::Secondary, [send] { send(msg::PollReset{}); });
  show_ = check([send](bool on) { send(msg::PollVisible{on}); });
  controls_ = dir_row({start_, reset_, show_, nullptr});
  controls_->box()->setSpacing(10);
  col->addWidget(controls_);
  hide_votes_ = check([send](bool on) { send(msg::HideVotes{on}); });
  col->addWidget(hide_votes_);
  col->addSpacing(6);
  heading_ = plain(16, {232, 234, 240}, true);
  col->addWidget(heading_);
  for (auto& r : results_) {
    // Label, votes, percentage and bar share one box, so that a result is shown or hidden as a
    // whole.
    r.box = new QWidget;
    auto* rc = column(r.box, 3);
    r.label = plain(14);
    r.votes = plain(12, view::GREY);
    r.percent = plain(14);
    r.row = dir_row({r.label, r.votes, nullptr, r.percent});
    r.row->box()->setSpacing(8);
    rc->addWidget(r.row);
    r.bar = new QProgressBar;
    r.bar->setRange(0, 100);
    r.bar->setTextVisible(false);
    r.bar->setFixedHeight(14);
    rc->addWidget(r.bar);
    col->addWidget(r.box);
  }
  total_ = plain(12, view::GREY);
  col->addWidget(total_);
  overlay_hint_ = plain(11, view::GREY, true);
  col->addWidget(overlay_hint_);
  col->addStretch(1);
}

// The number of options sets what is visible: rows past it are hidden, removal needs at least
// three options, and adding stops at eight. The results section has its own conditions and also
// depends on the votes.
void PollView::sync(const App& app) {
  const auto& spec = app.saved.poll;
  const size_t n = spec.options.size();
  set_text(hint_, t("social.poll_hint"));
  question_->setPlaceholderText(tavlin_ui::qs(t("social.poll_question")));
  tavlin_ui::show_field(question_, spec.question);
  for (size_t i = 0; i < options_.size(); ++i) {
    Option& o = options_[i];
    set_visible(o.row, i < n);
    // Rows past the last option have nothing to show, and spec.options[i] would read beyond the
    // end.
    if (i >= n) continue;
    o.label->setPlaceholderText(tavlin_ui::qs(tf("social.poll_option", {{"n", i + 1}})));
    o.keywords->setPlaceholderText(tavlin_ui::qs(t("social.poll_keywords")));
    tavlin_ui::show_field(o.label, spec.options[i].label);
    tavlin_ui::show_field(o.keywords, spec.options[i].keywords);
    // Removal is offered from three options up, so a press can't leave fewer than two.
    set_visible(o.remove, n >= 3);
    o.row->sync();
  }
  set_visible(add_, n < 8);
  set_text(add_, "+ " + t("social.poll_add_option"));
  // Holds the state that a press should bring about: an open poll stores false, so the button
  // stops it.
  start_->setProperty("opens", !app.poll_open);
  set_text(start_, t(app.poll_open ? "social.poll_stop" : "social.poll_start"));
  set_text(reset_, t("social.poll_reset"));
  show_->setText(tavlin_ui::qs(t("social.poll_show")));
  tavlin_ui::set_checked(show_, app.poll_visible);
  hide_votes_->setText(tavlin_ui::qs(t("social.poll_hide_votes")));
  tavlin_ui::set_checked(hide_votes_, app.saved.hide_votes);
  controls_->sync();
  // A question that is empty or just blanks is replaced by the general results heading.
  set_text(heading_, text::is_blank(spec.question) ? t("social.poll_results") : spec.question);
  // The leading option: the last of equal maxima.
  std::optional<size_t> leading;
  // The test against 0 leaves a poll without votes with no leader, and >= lets a later equal count
  // take over. With votes 0, 2, 2 the first is skipped, the second leads, and the third replaces
  // it.
  for (size_t i = 0; i < app.votes.size(); ++i)
    if (app.votes[i] > 0 && (!leading || app.votes[i] >= app.votes[*leading])) leading = i;
  const auto a = app.saved.style.accent;
  for (size_t i = 0; i < results_.size(); ++i) {
    Result& r = results_[i];
    // Nothing is shown before the first vote. Options and votes are separate lists, so both
    // lengths are checked before indexing; percents is read with the same index and must be as
    // long as votes.
    const bool shown = app.total_votes > 0 && i < n && i < app.votes.size();
    set_visible(r.box, shown);
    if (!shown) continue;
    set_text(r.label, text::is_blank(spec.options[i].label) ? tf("social.poll_option", {{"n", i + 1}})
                                                            : spec.options[i].label);
    set_text(r.votes, tf("social.poll_votes", {{"n", app.votes[i]}}));
    set_text(r.percent, std::to_string(app.percents[i]) + "%");
    // The bar stops at 100 while the label above prints the percentage as it comes.
    const int value = int(std::min<uint32_t>(app.percents[i], 100));
    if (r.bar->value() != value) r.bar->setValue(value);
    // The bars use the overlay's accent colour. The leader is opaque and the others have an
    // opacity of 0.65, so the lead shows without a second colour.
    const QString sheet =
        QString(
            "QProgressBar { background: rgb(58, 63, 75); border: none; border-radius: 7px; }"
            "QProgressBar::chunk { background: rgba(%1, %2, %3, %4); border-radius: 7px; }")
            .arg(a[0])
            .arg(a[1])
            .arg(a[2])
            .arg(leading == i ? 1.0 : 0.65);
    // Compared first, because setting a style sheet restyles the bar even when nothing differs.
    if (r.bar->styleSheet() != sheet) r.bar->setStyleSheet(sheet);
    r.row->sync();
  }
  set_text(total_, tf("social.poll_total", {{"n", app.total_votes}}));
  set_text(overlay_hint_, t("social.poll_overlay_hint"));
}

// ---- style --------------------------------------------------------------------

StyleView::StyleView(Sender send, QWidget* parent) : QWidget(parent), send_(send) {
  auto* col = column(this, 8);
  look_heading_ = plain(13);
  col->addWidget(look_heading_);
  // The button's index becomes the enum value, in the same order as KIND_KEYS.
  for (size_t k = 0; k < 3; ++k) kinds_[k] = option([send, k] { send(msg::StyleKind{style::Kind(k)}); });
  kind_row_ = dir_row({kinds_[0], kinds_[1], kinds_[2]});
  kind_row_->box()->setSpacing(6);
  col->addWidget(kind_row_);
  position_heading_ = plain(13);
  col->addWidget(position_heading_);
  // The ticker runs along the top or the bottom, so it has two buttons of its own, which send the
  // centre positions. They share a place with the grid, and sync() shows one or the other.
  ticker_[0] = option([send] { send(msg::StylePosition{style::Position::TopCenter}); });
  ticker_[1] = option([send] { send(msg::StylePosition{style::Position::BottomCenter}); });
  ticker_row_ = dir_row({ticker_[0], ticker_[1]});
  ticker_row_->box()->setSpacing(6);
  col->addWidget(ticker_row_);
  // Read row by row: the first three fill the top row and the last three the bottom row. sync()
  // pairs these buttons by index with view::position_choices(), so the two orders must agree or a
  // label would sit on the wrong position.
  const style::Position order[6] = {style::Position::TopLeft,      style::Position::TopCenter,
                                    style::Position::TopRight,     style::Position::BottomLeft,
                                    style::Position::BottomCenter, style::Position::BottomRight};
  for (size_t i = 0; i < 6; ++i) {
    // Copied for the capture, since `order` is gone once the constructor returns.
    const style::Position p = order[i];
    grid_[i] = option([send, p] { send(msg::StylePosition{p}); });
  }
  for (int r = 0; r < 2; ++r) {
    // Row r starts at r * 3, so the second row takes buttons 3, 4 and 5.
    grid_rows_[r] = dir_row({grid_[r * 3], grid_[r * 3 + 1], grid_[r * 3 + 2]});
    grid_rows_[r]->box()->setSpacing(6);
    col->addWidget(grid_rows_[r]);
  }
  colour_heading_ = plain(13);
  col->addWidget(colour_heading_);
  platform_ = check([send](bool on) { send(msg::PlatformAccent{on}); });
  col->addWidget(platform_);
  accent_ = field(12, [send](std::string text) { send(msg::AccentHex{std::move(text)}); });
  accent_->setPlaceholderText("#2f7cf6");
  accent_->setFixedWidth(90);
  std::vector<QWidget*> colour_items{accent_};
  for (size_t i = 0; i < swatches_.size(); ++i) {
    // The colour is captured by value, so a press sends the swatch's own three components and no
    // index.
    const auto c = view::SWATCHES[i];
    swatches_[i] = button(0, ButtonStyle::Text, [send, c] { send(msg::Swatch{c[0], c[1], c[2]}); });
    swatches_[i]->setFixedSize(20, 20);
    colour_items.push_back(swatches_[i]);
  }
  colour_items.push_back(nullptr);
  colour_row_ = dir_row(colour_items);
  colour_row_->box()->setSpacing(8);
  col->addWidget(colour_row_);
  avatar_ = check([send](bool on) { send(msg::ShowAvatar{on}); });
  show_platform_ = check([send](bool on) { send(msg::ShowPlatform{on}); });
  col->addWidget(avatar_);
  col->addWidget(show_platform_);
  size_label_ = plain(13);
  col->addWidget(size_label_);
  // As with the other sliders, a stored size outside 60 to 160 is still printed by the label
  // above, while the handle stays in range.
  size_ = new WholeSlider(60, 160, 5, [send](uint32_t v) { send(msg::StyleSize{v}); });
  col->addWidget(size_);
  speed_label_ = plain(13);
  col->addWidget(speed_label_);
  speed_ = new WholeSlider(40, 400, 10, [send](uint32_t v) { send(msg::TickerSpeed{v}); });
  col->addWidget(speed_);
  hint_ = plain(11, view::GREY, true);
  col->addWidget(hint_);
  col->addStretch(1);
}

// Goes by the ticker row's own hidden flag, so the answer reflects the last sync() and doesn't
// need the window to be on screen.
std::vector<QPushButton*> StyleView::position_buttons() const {
  if (!ticker_row_->isHidden()) return {ticker_[0], ticker_[1]};
  return {grid_.begin(), grid_.end()};
}

void StyleView::sync(const App& app) {
  const style::OverlayStyle& s = app.saved.style;
  set_text(look_heading_, t("social.style_kind"));
  for (size_t k = 0; k < 3; ++k) {
    set_text(kinds_[k], t(KIND_KEYS[k]));
    option_look(kinds_[k], size_t(s.kind) == k);
  }
  set_text(position_heading_, t("social.style_position"));
  const auto choices = view::position_choices(s);
  const bool ticker = s.kind == style::Kind::Ticker;
  set_visible(ticker_row_, ticker);
  for (auto* r : grid_rows_) set_visible(r, !ticker);
  auto buttons = ticker ? std::vector<QPushButton*>{ticker_[0], ticker_[1]}
                        : std::vector<QPushButton*>{grid_.begin(), grid_.end()};
  // Stops at the shorter list, so a difference in length can't index past either one.
  for (size_t i = 0; i < buttons.size() && i < choices.size(); ++i) {
    set_text(buttons[i], t(choices[i].key));
    option_look(buttons[i], choices[i].selected);
  }
  set_text(colour_heading_, t("social.style_accent"));
  platform_->setText(tavlin_ui::qs(t("social.style_platform_accent")));
  tavlin_ui::set_checked(platform_, s.platform_accent);
  // The typed text is kept apart from the accent colour itself, so an unfinished or capitalised
  // entry isn't rewritten from the colour.
  tavlin_ui::show_field(accent_, app.accent_hex);
  const auto chosen = view::selected_swatch(s);
  for (size_t i = 0; i < swatches_.size(); ++i) {
    const auto c = view::SWATCHES[i];
    // The hover and pressed states are named too, so that the swatch keeps its colour under the
    // mouse. The chosen one has a white border of 2.5px and the others 0px.
    const QString sheet =
        QString(
            "QPushButton, QPushButton:hover, QPushButton:pressed { background: rgb(%1, %2, %3);"
            " border-radius: 10px; padding: 0; border: %4 solid white; }")
            .arg(c[0])
            .arg(c[1])
            .arg(c[2])
            .arg(chosen == i ? "2.5px" : "0px");
    if (swatches_[i]->styleSheet() != sheet) swatches_[i]->setStyleSheet(sheet);
  }
  avatar_->setText(tavlin_ui::qs(t("social.style_show_avatar")));
  tavlin_ui::set_checked(avatar_, s.show_avatar);
  show_platform_->setText(tavlin_ui::qs(t("social.style_show_platform")));
  tavlin_ui::set_checked(show_platform_, s.show_platform);
  set_text(size_label_, tf("social.style_size", {{"n", s.size}}));
  size_->show(s.size);
  set_text(speed_label_, tf("social.style_speed", {{"n", s.ticker_speed}}));
  speed_->show(s.ticker_speed);
  set_text(hint_, t("social.style_hint"));
  kind_row_->sync();
  ticker_row_->sync();
  for (auto* r : grid_rows_) r->sync();
  colour_row_->sync();
}

// ---- centre -------------------------------------------------------------------

CentrePanel::CentrePanel(Sender send, PictureCache& pictures, QWidget* parent)
    : QFrame(parent), send_(send), pictures_(pictures) {
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(8);
  for (size_t i = 0; i < 4; ++i) {
    // Tab i sends CentreTab(i), so the buttons, the labels in sync() and the enum must keep one
    // order: Feed, Favourites, Poll, Style.
    tabs_[i] = button(13, ButtonStyle::Secondary, [send, i] { send(msg::Tab{CentreTab(i)}); });
  }
  search_ = field(12, [send](std::string text) { send(msg::Filter{std::move(text)}); });
  // 180 wide when there is room; narrower before the window must grow.
  search_->setMaximumWidth(180);
  search_->setMinimumWidth(60);
  // The list to export is read from a property of the search field at the press. sync() keeps that
  // property in step with the open tab, so the callback needs no App.
  export_ = button(12, ButtonStyle::Secondary, [this, send] {
    send(msg::Export{search_->property("favourites").toBool() ? ExportList::Favourites : ExportList::Feed});
  });
  tab_row_ = dir_row({tabs_[0], tabs_[1], tabs_[2], tabs_[3], nullptr, search_, export_});
  tab_row_->box()->setSpacing(6);
  col->addWidget(tab_row_);

  pages_ = new QStackedWidget;
  auto* list_box = new QWidget;
  list_ = column(list_box, 6);
  empty_ = plain(12, view::GREY, true);
  // The empty notice holds index 0 and the stretch stays last; cards are inserted between them.
  list_->addWidget(empty_);
  list_->addStretch(1);
  list_scroll_ = scroller(list_box);
  // The order of these addWidget calls gives the page numbers used in sync(): 0 for lists, 1 for
  // poll, 2 for style.
  pages_->addWidget(list_scroll_);
  poll_ = new PollView(send);
  pages_->addWidget(scroller(poll_));
  style_ = new StyleView(send);
  pages_->addWidget(scroller(style_));
  col->addWidget(pages_, 1);
}

// Returns the cards in use. Those after shown_ are hidden spares that may still hold older
// comments.
std::vector<CommentCard*> CentrePanel::cards() const {
  return {cards_.begin(), cards_.begin() + std::ptrdiff_t(shown_)};
}

// The tabs and the tools beside them are refreshed on every call, then the one page that is open.
// The counts on the tabs are those of the whole lists, not of the cards shown, so a feed of 301
// reads 301 above 200 cards.
void CentrePanel::sync(const App& app) {
  const std::array<std::string, 4> labels = {tf("social.feed", {{"n", app.feed.size()}}),
                                             tf("social.favourites", {{"n", app.favourites.size()}}),
                                             t("social.poll"), t("social.style")};
  for (size_t i = 0; i < 4; ++i) {
    set_text(tabs_[i], labels[i]);
    tavlin_ui::set_button_style(tabs_[i],
                                app.tab == CentreTab(i) ? ButtonStyle::Primary : ButtonStyle::Secondary);
  }
  const bool lists = app.tab == CentreTab::Feed || app.tab == CentreTab::Favourites;
  set_visible(search_, lists);
  set_visible(export_, lists);
  // Tells the export button which list is open. On the Poll and Style tabs it is false, but the
  // button is hidden there.
  search_->setProperty("favourites", app.tab == CentreTab::Favourites);
  search_->setPlaceholderText(tavlin_ui::qs(t("social.search")));
  tavlin_ui::show_field(search_, app.filter);
  set_text(export_, t("social.export_csv"));
  tab_row_->sync();
  const int page = lists ? 0 : app.tab == CentreTab::Poll ? 1 : 2;
  // Switches just when the page differs, so ordinary syncs leave the stack alone.
  if (pages_->currentIndex() != page) pages_->setCurrentIndex(page);
  if (lists) sync_list(app);
  if (app.tab == CentreTab::Poll) poll_->sync(app);
  if (app.tab == CentreTab::Style) style_->sync(app);
}

void CentrePanel::sync_list(const App& app) {
  // Stops here when the key equals the one from the last build. The language is part of it because
  // the cards hold translated labels, and the picture count because a late avatar has to reach its
  // card. Anything new that a card shows must alter one of these values, or the cards will go
  // stale.
  if (!list_key_({app.seen_changes, app.filter, app.tab, tavlin_i18n::current_language().code,
                  app.avatar_pictures.size()}))
    return;
  const bool favourites = app.tab == CentreTab::Favourites;
  // Lower-cased once per build, not once per comment.
  const std::string query = tavlin_ui::lowercase(app.filter);
  // Both lists are filtered by the query and cut to their own limit. The feed also passes the
  // pinned ids, so that a pinned comment can come first even when it is old; favourites pass null.
  // The entries point at comments, so they are used within this call and not kept.
  const auto shown = favourites ? view::comment_list(app.favourites, query, view::FAVOURITE_CARDS, nullptr)
                                : view::comment_list(app.feed, query, view::FEED_CARDS, &app.pinned);
  while (cards_.size() < shown.size()) {
    cards_.push_back(new CommentCard(send_, pictures_));
    // The new card is already counted, so size() is its layout index: the first card goes in at 1,
    // after the empty notice and ahead of the stretch.
    list_->insertWidget(int(cards_.size()), cards_.back());
  }
  // With fewer comments than cards the extra ones are hidden and left unsynced, ready for a longer
  // list.
  for (size_t i = 0; i < cards_.size(); ++i) {
    set_visible(cards_[i], i < shown.size());
    if (i < shown.size()) cards_[i]->sync(app, *shown[i], favourites);
  }
  // cards() cuts the pool by this number, so it must follow each refill.
  shown_ = shown.size();
  set_visible(empty_, shown.empty());
  set_text(empty_, t(favourites ? "social.empty_favourites" : "social.empty_feed"));
}

}  // namespace tavlin_4::ui
