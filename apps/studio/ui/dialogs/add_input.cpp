/*
 * Builds the body of the add-input dialog: a wrapping set of tiles above a stack of detail pages,
 * one page on show at a time. Presses and typing change nothing here directly; they go out as
 * messages through send_. The way back is sync, which reads the open dialog::Add from the
 * application state, picks the page for its kind and refreshes what that page shows. The
 * constructor builds all the pages up front and ends with a sync, so later syncs mostly update
 * existing widgets; only the device buttons are remade.
 */
#include "tavlin_studio_ui/dialogs/add_input.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_studio_ui/dialogs/title_editor.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"
#include "tavlin_ui/view.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_ui::qs;

// The order here is the order on screen, and the index ties a tile to its button and caption in
// the widget. Entries carrying AddKindChosen name a kind whose details page sync can open; the
// others send their own message straight from the press. Captions are stored as translation keys,
// so sync can relabel them after a change of language.
const std::vector<AddTile>& add_tiles() {
  static const std::vector<AddTile> tiles{
      {"📷", "studio.input.camera", msg::AddKindChosen{AddKind::Camera}},
      {"🎞", "studio.input.file", msg::PickFile{}},
      {"🖼", "studio.input.image", msg::PickImage{}},
      {"📋", "studio.input.playlist", msg::PickPlaylist{}},
      {"📊", "studio.input.presentation", msg::PickPresentation{}},
      {"🔤", "studio.input.title", msg::AddKindChosen{AddKind::Title}},
      {"🎤", "studio.input.microphone", msg::AddKindChosen{AddKind::Microphone}},
      {"🔊", "studio.input.system_audio", msg::AddSystemAudio{}},
      {"🌐", "studio.input.stream", msg::AddKindChosen{AddKind::Stream}},
      {"🧭", "studio.input.browser", msg::AddKindChosen{AddKind::Browser}},
      {"🖥", "studio.input.screen", msg::AddScreen{}},
      {"🎛", "studio.input.mix", msg::AddMix{}},
      {"🎨", "studio.input.color", msg::AddKindChosen{AddKind::Color}},
      {"📶", "studio.input.test_pattern", msg::AddTestPattern{}},
      {"💬", "studio.input.data_title", msg::AddKindChosen{AddKind::DataTitle}},
      {"🅣", "studio.input.template_file", msg::PickTemplate{}},
      {"📡", "studio.input.template_live", msg::AddKindChosen{AddKind::TemplateLive}},
  };
  return tiles;
}

// Tells which kinds are added by typing an address, and gives the hint, placeholder and message
// for each. The default branch of sync dereferences this result unchecked, so a new AddKind needs
// either a case here or its own case in sync.
std::optional<AddressForm> address_form(AddKind kind) {
  switch (kind) {
    case AddKind::Stream:
      return AddressForm{"studio.add.stream_hint", "rtmp:// · srt:// · rtsp:// · https://…m3u8",
                         msg::AddStream{}};
    case AddKind::DataTitle:
      return AddressForm{"studio.add.data_title_hint", "http://127.0.0.1:8088/api/current",
                         msg::AddDataTitle{}};
    case AddKind::TemplateLive:
      return AddressForm{"studio.add.template_live_hint", "http://127.0.0.1:8089/api/title/current",
                         msg::AddTemplateLive{}};
    case AddKind::Browser:
      return AddressForm{"studio.add.browser_hint", "https://…", msg::AddBrowser{}, true};
    default:
      return std::nullopt;
  }
}

std::string devices_text(bool ready) { return t(ready ? "studio.add.no_devices" : "studio.add.searching"); }

namespace {

// Null both when no dialog is open and when the open one is of another type. The pointer reaches
// into app, so use it at once and don't store it.
const dialog::Add* add_dialog(const Zezuvu& app) {
  return app.dialog ? std::get_if<dialog::Add>(&*app.dialog) : nullptr;
}

// The widget is made without a parent; the caller hands it to the stack, which takes ownership.
// Pass box to get the layout for adding rows.
QWidget* column(int spacing, QVBoxLayout** box = nullptr) {
  auto* w = new QWidget;
  auto* c = new QVBoxLayout(w);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(spacing);
  if (box) *box = c;
  return w;
}

}  // namespace

AddInputBody::AddInputBody(const Zezuvu& app, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  setObjectName("studio-add-body");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);

  // Tiles: a row in reading order that wraps, 6 px apart both ways.
  auto* grid_host = new QWidget;
  auto* grid = new tavlin_ui::FlowLayout(6, 6, tavlin_ui::FlowLayout::Order::Reading, grid_host);
  grid->setContentsMargins(0, 0, 0, 0);
  int n = 0;
  for (const auto& tile : add_tiles()) {
    auto* b = new QPushButton;
    b->setObjectName(QStringLiteral("studio-add-tile-%1").arg(n));
    b->setFixedSize(112, 80);
    tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Secondary);
    auto* inner = new QVBoxLayout(b);
    inner->setContentsMargins(10, 5, 10, 5);
    inner->setSpacing(4);
    auto* icon = tavlin_ui::text_label(24, tile.icon);
    auto* caption = tavlin_ui::text_label(11);
    caption->setWordWrap(true);
    // The labels lie on top of the button, so they let the mouse through: a press on the icon or
    // caption counts as a press on the tile.
    for (QLabel* l : {icon, caption}) {
      l->setAlignment(Qt::AlignCenter);
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      inner->addWidget(l, 0, Qt::AlignHCenter);
    }
    connect(b, &QPushButton::clicked, this, [this, m = tile.press] { send_(m); });
    grid->addWidget(b);
    tiles_.push_back(b);
    tile_captions_.push_back(caption);
    ++n;
  }
  col->addWidget(grid_host);

  stack_ = new QStackedWidget;
  ndi_hint_ = tavlin_ui::muted_label(11);
  ndi_hint_->setWordWrap(true);
  stack_->addWidget(ndi_hint_);

  // The note is the first item of the page; sync appends the device buttons below it.
  devices_page_ = column(4, &devices_box_);
  devices_note_ = new QLabel;
  devices_note_->setWordWrap(true);
  view::set_colour(devices_note_, view::colors::muted);
  devices_box_->addWidget(devices_note_);
  stack_->addWidget(devices_page_);

  QVBoxLayout* ab = nullptr;
  address_page_ = column(6, &ab);
  address_hint_ = tavlin_ui::caption_label();
  address_ = new QLineEdit;
  address_->setObjectName("studio-add-address");
  add_ = new QPushButton;
  add_->setObjectName("studio-add-address-add");
  tavlin_ui::set_button_style(add_, tavlin_ui::ButtonStyle::Primary);
  auto* row = tavlin_ui::dir_row({address_, add_});
  row->box()->setSpacing(6);
  row->box()->setStretchFactor(address_, 1);
  transparent_ = new QCheckBox;
  transparent_->setObjectName("studio-add-transparent");
  ab->addWidget(address_hint_);
  ab->addWidget(row);
  ab->addWidget(transparent_);
  // textEdited fires for the user's typing but not for setText, so an address written by sync
  // isn't sent back as an edit.
  connect(address_, &QLineEdit::textEdited, this,
          [this](const QString& s) { send_(msg::AddUrlChanged{s.toStdString()}); });
  connect(address_, &QLineEdit::returnPressed, this, [this] { send_add(); });
  connect(add_, &QPushButton::clicked, this, [this] { send_add(); });
  // clicked, unlike toggled, stays silent on setChecked, so sync can set the box without sending a
  // message.
  connect(transparent_, &QCheckBox::clicked, this, [this](bool on) { send_(msg::AddTransparent{on}); });
  stack_->addWidget(address_page_);

  colors_page_ = new QWidget;
  std::vector<QWidget*> swatch_widgets;
  // Colour channels go into the style as they are, while alpha is divided by 255: 255 becomes 1
  // and 51 becomes 0.2.
  for (const auto& c : kSwatches) {
    auto* b = new QPushButton;
    b->setObjectName(QStringLiteral("studio-add-swatch-%1").arg(swatches_.size()));
    b->setFixedSize(36 + 20, 36 + 10);
    // The same look at rest, hovered and pressed.
    b->setStyleSheet(
        QStringLiteral("QPushButton, QPushButton:hover, QPushButton:pressed { "
                       "background: rgba(%1, %2, %3, %4); border: 1px solid %5; border-radius: 4px; }")
            .arg(c[0])
            .arg(c[1])
            .arg(c[2])
            .arg(c[3] / 255.0)
            .arg(qs(tavlin_ui::css(view::colors::muted))));
    connect(b, &QPushButton::clicked, this, [this, c] { send_(msg::AddColor{c}); });
    swatches_.push_back(b);
    swatch_widgets.push_back(b);
  }
  swatch_widgets.push_back(nullptr);
  auto* swatch_row = tavlin_ui::dir_row(swatch_widgets);
  swatch_row->box()->setSpacing(8);
  auto* cl = new QVBoxLayout(colors_page_);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->addWidget(swatch_row);
  stack_->addWidget(colors_page_);

  QVBoxLayout* tb = nullptr;
  title_page_ = column(8, &tb);
  // The body can be built while no add dialog is open; the editor then starts from a default
  // title.
  const auto* opened = add_dialog(app);
  title_editor_ = dialogs::title_editor(
      opened ? opened->title : tavlin_media::title::TitleSpec{},
      [](TitleField f) { return Message{msg::AddTitleChanged{std::move(f)}}; }, send_);
  tb->addWidget(title_editor_);
  add_title_ = new QPushButton;
  add_title_->setObjectName("studio-add-title");
  tavlin_ui::set_button_style(add_title_, tavlin_ui::ButtonStyle::Primary);
  // The message carries no title: each edit has already gone out as AddTitleChanged.
  connect(add_title_, &QPushButton::clicked, this, [this] { send_(msg::AddTitle{}); });
  auto* title_row = tavlin_ui::dir_row({nullptr, add_title_});
  tb->addWidget(title_row);
  stack_->addWidget(title_page_);

  col->addWidget(stack_);
  col->addStretch(1);
  // Must stay last, as sync touches widgets from all the pages.
  sync(app);
}

// Shared by Enter and the Add button. It goes by the kind of the last sync and sends nothing if
// there is none or it takes no address. The message is the bare one from the form, because the
// text has already gone out through AddUrlChanged.
void AddInputBody::send_add() {
  if (!kind_) return;
  if (auto form = address_form(*kind_)) send_(form->add);
}

QWidget* AddInputBody::details() const { return stack_->currentWidget(); }

// The form of a chosen kind opens below the tiles, often past the bottom
// of the dialog's scrolling body: once it is laid out, the body scrolls to
// it, so the press visibly did something.
void AddInputBody::reveal_details() {
  // The zero timer waits for the event loop, and having this as its context drops the call if the
  // body is destroyed first.
  QTimer::singleShot(0, this, [this] {
    // The nearest enclosing scroll area is used, with a 12 px margin above and below; without one
    // nothing happens.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->ensureWidgetVisible(stack_, 0, 12);
        return;
      }
  });
}

// Brings the widgets in line with the state and can be repeated freely. If the add dialog isn't
// the open one it returns early and leaves everything, kind_ included, as it was.
void AddInputBody::sync(const Zezuvu& app) {
  const dialog::Add* d = add_dialog(app);
  if (!d) return;
  for (size_t i = 0; i < tiles_.size(); ++i) view::set_text(tile_captions_[i], t(add_tiles()[i].key));
  view::set_text(ndi_hint_, t("studio.add.ndi_hint"));
  view::set_text(add_, t("common.add"));
  view::set_text(add_title_, t("common.add"));
  // Compare before kind_ is overwritten. Going from Stream to Browser gives true once; the next
  // sync finds Browser on both sides and gives false, so the body doesn't scroll again on every
  // sync.
  const bool new_kind = kind_ != d->kind;
  kind_ = d->kind;
  if (!d->kind) {
    stack_->setCurrentWidget(ndi_hint_);
    return;
  }
  // This may come before the page is switched below, since the scrolling itself is deferred.
  if (new_kind) reveal_details();
  switch (*d->kind) {
    case AddKind::Camera:
    case AddKind::Microphone: {
      // The list is the dialog's own copy, taken when the kind was chosen:
      // buttons are remade only when it changed.
      if (devices_shown_ != d->devices) {
        // Deleting a button also takes it out of the layout. Camera and Microphone share these
        // buttons, and if both lists are equal they can stay, as AddDevice carries just the name.
        for (auto* b : device_buttons_) delete b;
        device_buttons_.clear();
        for (const auto& name : d->devices) {
          auto* b = new QPushButton(qs(name));
          tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Secondary);
          connect(b, &QPushButton::clicked, this, [this, name] { send_(msg::AddDevice{name}); });
          devices_box_->addWidget(b);
          device_buttons_.push_back(b);
        }
        devices_shown_ = d->devices;
      }
      // An empty list shows the note instead of buttons, worded by whether the device search is
      // ready or still running.
      devices_note_->setVisible(d->devices.empty());
      if (d->devices.empty()) view::set_text(devices_note_, devices_text(tavlin_media::devices::ready()));
      stack_->setCurrentWidget(devices_page_);
      break;
    }
    case AddKind::Color:
      stack_->setCurrentWidget(colors_page_);
      break;
    case AddKind::Title:
      title_editor_->sync(d->title);
      stack_->setCurrentWidget(title_page_);
      break;
    default: {
      // Stream, DataTitle, TemplateLive and Browser end up here; all four have a form, so the
      // dereference holds.
      const auto form = *address_form(*d->kind);
      view::set_text(address_hint_, t(form.hint));
      if (address_->placeholderText() != qs(form.placeholder))
        address_->setPlaceholderText(qs(form.placeholder));
      // A new kind brings its own address even into a focused field.
      if (new_kind && address_->text() != qs(d->url))
        address_->setText(qs(d->url));
      else
        view::show_field(address_, d->url);
      transparent_->setVisible(form.transparent_box);
      transparent_->setText(qs(t("studio.add.transparent")));
      if (transparent_->isChecked() != d->transparent) transparent_->setChecked(d->transparent);
      stack_->setCurrentWidget(address_page_);
      break;
    }
  }
}

}  // namespace tavlin_1::ui
