/*
 * Builds the left column, where two tabs switch between the template's layers and the library of
 * saved templates. LeftPanel syncs only the view it shows, so the other one keeps old content
 * until its tab is chosen, and that same sync brings it up to date. The layer list reuses its rows
 * and adds or deletes only the difference, while the library rebuilds its entries when the list of
 * paths changes. Presses send messages that carry a layer index or a path, and the widgets change
 * only on the next sync.
 */
#include "tavlin_titles_ui/view/left_panel.hpp"

#include <QHBoxLayout>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_titles_ui/view/model.hpp"

namespace tavlin_5::view {

using tavlin_i18n::t;
using tavlin_ui::set_text;

namespace {

// Only the side padding varies; with none above and below, the signs stay low enough for a list
// row.
QPushButton* sign_button(std::string_view text, int pad_x, std::function<void()> press) {
  return text_button(text, 11, {0, pad_x}, std::move(press));
}

}  // namespace

// The whole row is a button that selects its layer, with smaller buttons inside it. The handlers
// read index_ through this at the moment of the press, not when they are made, so a row that sync
// has given another layer acts on the new one.
LayerRow::LayerRow(Send send, QWidget* parent) : QPushButton(parent) {
  tavlin_ui::set_button_style(this, tavlin_ui::ButtonStyle::Secondary);
  tavlin_ui::set_inset(this, {4, 6});
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  eye_ = sign_button("👁", 2, [this, send] { send(message::ToggleVisible{index_}); });
  sign_ = text_label(13);
  name_ = text_label(12);
  // Ignored makes the layout disregard the width of the text, so a long name cannot widen the row;
  // the stretch factor below gives the name whatever is left.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Clicks on the name and the sign pass through the labels and end up selecting the row.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  sign_->setAttribute(Qt::WA_TransparentForMouseEvents);
  up_ = sign_button("↑", 3, [this, send] { send(message::MoveLayerUp{index_}); });
  down_ = sign_button("↓", 3, [this, send] { send(message::MoveLayerDown{index_}); });
  remove_ = sign_button("✕", 3, [this, send] { send(message::DeleteLayer{index_}); });
  auto* r = row({eye_, sign_, name_, up_, down_, remove_}, 4);
  r->box()->setStretchFactor(name_, 1);
  // The container must keep taking mouse events: the attribute covers a widget's children too, so
  // setting it here would make the eye, arrow and delete buttons dead.
  r->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(6, 4, 6, 4);
  box->addWidget(r);
  connect(this, &QPushButton::clicked, this, [this, send] { send(message::Select{index_}); });
}

// QPushButton works out its hint from its own text and icon, which are empty here, so the height
// has to come from the layout inside. The width is at least 60: a layout hint of 40 by 26 gives 60
// by 26.
QSize LayerRow::sizeHint() const {
  QSize s = layout()->sizeHint();
  return {std::max(s.width(), 60), s.height()};
}

// The index is the layer's place in the template, not the row's place on screen. It must be
// refreshed on every sync, because adding, moving or deleting a layer shifts the others.
void LayerRow::sync(size_t index, const Layer& layer, bool selected) {
  index_ = index;
  set_text(eye_, layer.visible ? "👁" : "–");
  set_text(sign_, kind_sign(layer.kind));
  set_text(name_, layer.name);
  tavlin_ui::set_button_style(this,
                              selected ? tavlin_ui::ButtonStyle::Primary : tavlin_ui::ButtonStyle::Secondary);
}

LayersView::LayersView(Send send, QWidget* parent) : QWidget(parent), send_(send) {
  struct Add {
    const char* key;
    Message m;
  };
  const Add adds[] = {{"titles.text", message::AddText{}},
                      {"titles.shape", message::AddShape{}},
                      {"titles.image", message::AddImage{}},
                      {"titles.ticker", message::AddTicker{}},
                      {"titles.clock", message::AddClock{}}};
  std::vector<QWidget*> buttons;
  for (const auto& a : adds) {
    // The message is copied into the handler because adds is gone once the constructor returns.
    auto* b = small_button({}, [send, m = a.m] { send(m); });
    labels_.add(b, a.key, "+ ");
    adds_.push_back(b);
    buttons.push_back(b);
  }
  auto* list = new QWidget;
  list_ = new QVBoxLayout(list);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(4);
  // The stretch stays last in the list and pushes the rows to the top when they do not fill the
  // height.
  list_->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(list);
  tavlin_ui::thin_scroll_bar(scroll);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  box->addWidget(flow(buttons, 4));
  box->addWidget(scroll, 1);
}

// Brings the number of rows in line with the layers first, then gives each row its layer again, so
// no row depends on what it showed before.
void LayersView::sync(const App& app, bool) {
  labels_.sync();
  const auto& layers = app.template_.layers;
  while (rows_.size() < layers.size()) {
    auto* r = new LayerRow(send_);
    // Inserting at the current row count puts the new row after the others but before the closing
    // stretch; addWidget would put it below the stretch.
    list_->insertWidget(int(rows_.size()), r);
    rows_.push_back(r);
  }
  while (rows_.size() > layers.size()) {
    // Deleting the widget also takes it out of the layout.
    delete rows_.back();
    rows_.pop_back();
  }
  // Frontmost (last drawn) first.
  for (size_t i = 0; i < rows_.size(); ++i) {
    // With three layers, row 0 shows layer 2 and row 2 shows layer 0. The subtraction cannot wrap,
    // as the loop body runs only when there are layers.
    size_t index = layers.size() - 1 - i;
    rows_[i]->sync(index, layers[index], app.selection == index);
  }
}

// The path is fixed when the entry is made, so an entry cannot be handed to another item the way a
// LayerRow can. Name, picture and highlight are refreshed by sync.
LibraryEntry::LibraryEntry(const LibraryItem& item, Send send, QWidget* parent) : QPushButton(parent) {
  tavlin_ui::set_button_style(this, tavlin_ui::ButtonStyle::Secondary);
  tavlin_ui::set_inset(this, {4, 4});
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  thumb_ = new tavlin_ui::PictureBox;
  // Scales the thumbnail's height to a width of 226. Multiplying before dividing matters in whole
  // numbers: a 320 by 180 picture would give 127, while dividing first would give 0.
  thumb_->setFixedHeight(int(library::kThumbHeight) * 226 / int(library::kThumbWidth));
  thumb_->setAttribute(Qt::WA_TransparentForMouseEvents);
  broken_ = label();
  broken_->setAlignment(Qt::AlignCenter);
  broken_->setFixedHeight(60);
  broken_->setAttribute(Qt::WA_TransparentForMouseEvents);
  name_ = text_label(11);
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(4, 4, 4, 4);
  box->setSpacing(4);
  box->addWidget(thumb_);
  box->addWidget(broken_);
  box->addWidget(name_);
  connect(this, &QPushButton::clicked, this,
          [send, path = item.path] { send(message::OpenLibraryEntry{path}); });
}

// As with LayerRow, the height must come from the inner layout, since the button has no text of
// its own.
QSize LibraryEntry::sizeHint() const {
  QSize s = layout()->sizeHint();
  return {std::max(s.width(), 60), s.height()};
}

// Exactly one of the picture and the broken notice is visible, depending on whether the item has a
// picture.
void LibraryEntry::sync(const LibraryItem& item, bool current) {
  tavlin_ui::set_visible(thumb_, item.picture != nullptr);
  tavlin_ui::set_visible(broken_, item.picture == nullptr);
  set_text(broken_, t("titles.library_broken"));
  thumb_->sync(item.picture, 0);
  set_text(name_, item.name);
  tavlin_ui::set_button_style(this,
                              current ? tavlin_ui::ButtonStyle::Primary : tavlin_ui::ButtonStyle::Secondary);
}

LibraryView::LibraryView(Send send, QWidget* parent) : QWidget(parent), send_(send) {
  folder_text_ = label();
  auto* save =
      labels_.add(small_button({}, [send] { send(message::SaveToLibrary{}); }), "titles.library_save");
  folder_ =
      labels_.add(small_button({}, [send] { send(message::PickLibraryFolder{}); }), "titles.library_folder");
  auto* rescan = small_button("⟳", [send] { send(message::ScanLibrary{}); });
  state_ = label();
  auto* list = new QWidget;
  list_ = new QVBoxLayout(list);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(6);
  list_->addStretch(1);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(list);
  tavlin_ui::thin_scroll_bar(scroll_);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  box->addWidget(folder_text_);
  box->addWidget(flow({save, folder_, rescan}, 4));
  box->addWidget(state_);
  box->addWidget(scroll_, 1);
}

// The list gives way to a status text only when there are no items. If a scan runs while items are
// still listed, they stay on screen and no loading text appears.
void LibraryView::sync(const App& app, bool) {
  labels_.sync();
  set_text(folder_text_, app.settings.library_dir().string());
  const auto& items = app.library_items;
  bool empty = items.empty();
  tavlin_ui::set_visible(state_, empty);
  tavlin_ui::set_visible(scroll_, !empty);
  if (empty) set_text(state_, t(app.library_loading ? "titles.loading" : "titles.library_empty"));
  std::vector<fs::path> paths;
  paths.reserve(items.size());
  for (const auto& i : items) paths.push_back(i.path);
  // Entries are rebuilt only for a changed list of paths; a new picture or name for the same path
  // goes through the sync below. That loop indexes entries_ by item, so the two must have the same
  // length and order here.
  if (listed_(paths)) {
    for (auto* e : entries_) delete e;
    entries_.clear();
    for (const auto& i : items) {
      auto* e = new LibraryEntry(i, send_);
      list_->insertWidget(int(entries_.size()), e);
      entries_.push_back(e);
    }
  }
  for (size_t i = 0; i < items.size(); ++i)
    entries_[i]->sync(items[i], app.path && *app.path == items[i].path);
}

LeftPanel::LeftPanel(Send send, QWidget* parent) : QFrame(parent) {
  setFixedWidth(270);
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  layers_tab_ = labels_.add(tab({}, [send] { send(message::ShowLibrary{false}); }), "titles.layers");
  library_tab_ = labels_.add(tab({}, [send] { send(message::ShowLibrary{true}); }), "titles.library");
  layers_ = new LayersView(send);
  library_ = new LibraryView(send);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(10, 10, 10, 10);
  box->setSpacing(8);
  box->addWidget(row({layers_tab_, library_tab_}, 4));
  // Both views get the same stretch, but a hidden widget takes no room in a box layout, so the
  // visible one fills the panel.
  box->addWidget(layers_, 1);
  box->addWidget(library_, 1);
}

void LeftPanel::sync(const App& app, bool relabel) {
  labels_.sync();
  show_tab(layers_tab_, !app.library_tab);
  show_tab(library_tab_, app.library_tab);
  tavlin_ui::set_visible(layers_, !app.library_tab);
  tavlin_ui::set_visible(library_, app.library_tab);
  if (app.library_tab)
    library_->sync(app, relabel);
  else
    layers_->sync(app, relabel);
}

}  // namespace tavlin_5::view
