#include "tavlin_studio_ui/dialogs/edit.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "tavlin_studio_ui/dialogs/edit_tabs.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"

namespace tavlin_1::ui {

namespace model = edit_model;
using tavlin_i18n::t;

namespace {

// The page scrolls under the wheel: a slider, list or number box takes a
// wheel turn only once it has focus (a click or Tab gives it), so turning
// the wheel over the editor never changes the value under the pointer.
class WheelWhenFocused final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Wheel) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w->hasFocus()) return false;
    e->ignore();  // filtered and not accepted: Qt offers it to the parents
    return true;
  }
};

void hold_wheel_until_focused(QWidget* root, QObject* filter) {
  auto hold = [filter](QWidget* w) {
    if (w->property("tavlin-wheel-held").toBool()) return;
    w->setProperty("tavlin-wheel-held", true);
    w->setFocusPolicy(Qt::StrongFocus);  // the wheel gives no focus
    w->installEventFilter(filter);
  };
  for (auto* w : root->findChildren<QAbstractSlider*>()) hold(w);
  for (auto* w : root->findChildren<QComboBox*>()) hold(w);
  for (auto* w : root->findChildren<QAbstractSpinBox*>()) hold(w);
}

}  // namespace

EditBody::EditBody(const Zezuvu& app, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  setObjectName("studio-edit-body");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  // The tab row wraps and follows the reading order.
  tab_row_ = new QWidget;
  auto* flow = new tavlin_ui::FlowLayout(4, 4, tavlin_ui::FlowLayout::Order::Reading, tab_row_);
  flow->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < model::kTabs.size(); ++i) {
    const EditTab tab = model::kTabs[i].tab;
    tabs_[i] = new dialogs::TabButton(std::string(model::kTabs[i].key),
                                      [this, tab] { send_(msg::EditTabChosen{tab}); });
    flow->addWidget(tabs_[i]);
  }
  col->addWidget(tab_row_);

  pages_ = new QWidget;
  pages_box_ = new QVBoxLayout(pages_);
  pages_box_->setContentsMargins(0, 0, 0, 0);
  col->addWidget(pages_);

  cancel_ = new QPushButton;
  cancel_->setObjectName("studio-edit-cancel");
  tavlin_ui::set_button_style(cancel_, tavlin_ui::ButtonStyle::Secondary);
  save_ = new QPushButton;
  save_->setObjectName("studio-edit-save");
  tavlin_ui::set_button_style(save_, tavlin_ui::ButtonStyle::Primary);
  connect(cancel_, &QPushButton::clicked, this, [this] { send_(msg::CloseDialog{}); });
  connect(save_, &QPushButton::clicked, this, [this] { send_(msg::EditSave{}); });
  auto* footer = tavlin_ui::dir_row({nullptr, cancel_, save_});
  footer->box()->setSpacing(8);
  footer->box()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(footer);
  col->addStretch(1);
  sync(app);
}

std::vector<dialogs::TabButton*> EditBody::tab_row_on_screen() const {
  std::vector<dialogs::TabButton*> out(tabs_.begin(), tabs_.end());
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) {
    if (a->y() != b->y()) return a->y() < b->y();
    return a->x() < b->x();
  });
  return out;
}

QWidget* EditBody::current_page() const {
  switch (shown_) {
    case EditTab::General:
      return general_;
    case EditTab::Picture:
      return picture_;
    case EditTab::Sound:
      return sound_;
    case EditTab::Layers:
      return layers_;
    case EditTab::Triggers:
      return triggers_;
  }
  return nullptr;
}

void EditBody::build_pages(const Zezuvu& app, const dialog::Edit& e) {
  for (QWidget* page : std::initializer_list<QWidget*>{general_, picture_, sound_, layers_, triggers_})
    delete page;
  const edit::PageState s{e, app.inputs};
  general_ = new edit::GeneralTab(s, send_);
  picture_ = new edit::PictureTab(e.draft->effects, send_);
  sound_ = new edit::SoundTab(e.draft->audio_fx, e.draft->buses, send_);
  layers_ = new edit::LayersTab(s, send_);
  triggers_ = new edit::TriggersTab(s, send_);
  for (QWidget* page : std::initializer_list<QWidget*>{general_, picture_, sound_, layers_, triggers_}) {
    page->hide();
    pages_box_->addWidget(page);
  }
  if (!wheel_filter_) wheel_filter_ = new WheelWhenFocused(this);
  hold_wheel_until_focused(pages_, wheel_filter_);
  built_for_ = e.id;
  built_kind_ = e.draft->kind.index();
  synced_tab_.reset();
  shown_ = e.tab;
  current_page()->show();
}

void EditBody::sync(const Zezuvu& app) {
  const dialog::Edit* e = model::open_edit(app);
  if (!e || !e->draft) return;
  if (built_for_ != e->id || built_kind_ != e->draft->kind.index()) build_pages(app, *e);
  // The wrapping rows place their items by the reading order when laid
  // out: lay them out again after a change of direction.
  if (const bool rtl = tavlin_i18n::is_rtl(); rtl != rtl_) {
    rtl_ = rtl;
    tavlin_ui::sync_direction(this);
    for (auto* flow : findChildren<tavlin_ui::FlowLayout*>()) flow->invalidate();
  }
  if (shown_ != e->tab) {
    current_page()->hide();
    shown_ = e->tab;
    current_page()->show();
  }
  // Only the page on screen is brought up to date (a page is synced when
  // its tab is chosen), and only when something it shows has changed: the
  // tick syncs every 33 ms while the input list's levels move.
  auto sources = model::eligible_sources(app.inputs, e->id);
  std::string language = tavlin_i18n::snapshot().code;
  // A field that lost focus shows the state again, so focus counts too.
  QWidget* focus = QApplication::focusWidget();
  const bool same = synced_tab_ == shown_ && focus == last_focus_ && language == language_ &&
                    *e->draft == last_draft_ && e->trigger == last_trigger_ && sources == last_sources_ &&
                    e->template_fields == last_fields_ && e->sound_devices == last_devices_;
  if (same) return;
  synced_tab_ = shown_;
  last_focus_ = focus;
  language_ = std::move(language);
  last_draft_ = *e->draft;
  last_trigger_ = e->trigger;
  last_sources_ = std::move(sources);
  last_fields_ = e->template_fields;
  last_devices_ = e->sound_devices;
  for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->sync(model::kTabs[i].tab == e->tab);
  view::set_text(cancel_, t("common.cancel"));
  view::set_text(save_, t("common.save"));
  const edit::PageState s{*e, app.inputs};
  switch (shown_) {
    case EditTab::General:
      general_->sync(s);
      break;
    case EditTab::Picture:
      picture_->sync(e->draft->effects);
      break;
    case EditTab::Sound:
      sound_->sync(e->draft->audio_fx, e->draft->buses);
      break;
    case EditTab::Layers:
      layers_->sync(s);
      break;
    case EditTab::Triggers:
      triggers_->sync(s);
      break;
  }
  hold_wheel_until_focused(current_page(), wheel_filter_);  // rows a sync has added
}

}  // namespace tavlin_1::ui
