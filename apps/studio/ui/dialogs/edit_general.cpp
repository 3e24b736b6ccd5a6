// The general tab: name, the source block of the input's kind, the Mix
// sources, the overlay position and the DirazUdezar flag.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavlin_studio_ui/dialogs/edit_tabs.hpp"
#include "tavlin_studio_ui/dialogs/title_editor.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"

namespace tavlin_1::ui::edit {

namespace model = edit_model;
namespace kinds = tavlin_media::input::kinds;
using tavlin_i18n::t;
using tavlin_ui::qs;

namespace {

// Shows a stored flag without reporting it as an edit. QCheckBox::toggled fires for setChecked as
// well as for a click, so without the blocker each sync that changed the box would send a message
// back.
void show_check(QCheckBox* box, bool on, const std::string& caption) {
  view::set_text(box, caption);
  if (box->isChecked() != on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  }
}

QLabel* small_text(int px, bool muted) {
  auto* l = new QLabel;
  view::set_px(l, px);
  if (muted) view::set_colour(l, view::colors::muted);
  return l;
}

// Handed to the title editor as a plain function, so the editor can report a changed field without
// knowing about the edit messages.
Message title_changed(TitleField f) { return Message{msg::EditChanged{edit_field::Title{std::move(f)}}}; }

}  // namespace

// Keeps a callback that takes the new number, where the sliders on the picture and sound tabs
// carry a whole record.
PlainSlider::PlainSlider(std::string key, dialogs::SliderScale scale, std::function<void(float)> moved)
    : CaptionedSlider(std::move(key), scale), moved_(std::move(moved)) {}

// Widgets are appended to col_ in the order they are to appear, so the order of the blocks in this
// constructor is the order on the page. The part that depends on the input's kind is added by
// build_source; the rest is built for every kind and hidden by sync where it does not apply.
GeneralTab::GeneralTab(const PageState& s, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  col_ = new QVBoxLayout(this);
  col_->setContentsMargins(0, 0, 0, 0);
  col_->setSpacing(6);
  // Registering the label in labels_ is what gets it translated again at each sync. The labels
  // built by hand further down are pushed there for the same reason.
  auto add_label = [this](const char* key) {
    auto* l = dialogs::label(key);
    labels_.push_back(l);
    col_->addWidget(l);
    return l;
  };

  add_label("studio.edit.name");
  name_ = new QLineEdit;
  name_->setObjectName("studio-edit-name");
  // textEdited fires for typing but not for setText, so filling the field from sync does not send
  // the name back.
  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& text) { send_(msg::EditChanged{edit_field::Name{text.toStdString()}}); });
  col_->addWidget(name_);

  build_source(s);

  // Built even for an input without a submix. sync_mix hides the whole block in that case, label
  // included, and fills the buttons when there is one.
  mix_block_ = new QWidget;
  auto* mix_col = new QVBoxLayout(mix_block_);
  mix_col->setContentsMargins(0, 0, 0, 0);
  mix_col->setSpacing(6);
  auto* mix_label = dialogs::label("studio.edit.mix_sources");
  labels_.push_back(mix_label);
  mix_col->addWidget(mix_label);
  auto* mix_row = new QWidget;
  mix_flow_ = new tavlin_ui::FlowLayout(4, 4, tavlin_ui::FlowLayout::Order::Reading, mix_row);
  mix_flow_->setContentsMargins(0, 0, 0, 0);
  mix_col->addWidget(mix_row);
  col_->addWidget(mix_block_);

  position_block_ = new QWidget;
  auto* pos_col = new QVBoxLayout(position_block_);
  pos_col->setContentsMargins(0, 0, 0, 0);
  pos_col->setSpacing(6);
  auto* pos_label = dialogs::label("studio.edit.overlay_position");
  labels_.push_back(pos_label);
  pos_col->addWidget(pos_label);
  auto* pos_row = new QWidget;
  auto* pos_flow = new tavlin_ui::FlowLayout(4, 4, tavlin_ui::FlowLayout::Order::Reading, pos_row);
  pos_flow->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < model::kPositions.size(); ++i) {
    auto* b = new QPushButton;
    view::set_px(b, 12);
    const auto p = model::kPositions[i].position;
    // Captures the position value itself, so the message does not depend on the button's place in
    // the row.
    connect(b, &QPushButton::clicked, this, [this, p] { send_(msg::EditChanged{edit_field::Position{p}}); });
    positions_[i] = b;
    pos_flow->addWidget(b);
  }
  pos_col->addWidget(pos_row);
  col_->addWidget(position_block_);

  dirazudezar_ = new QCheckBox;
  connect(dirazudezar_, &QCheckBox::toggled, this,
          [this](bool on) { send_(msg::EditChanged{edit_field::DirazUdezar{on}}); });
  col_->addWidget(dirazudezar_);
  sync(s);
}

// Runs once, from the constructor, and creates just the widgets the current kind needs. Since
// sync_source uses those pointers without checking them, the draft must keep its kind while the
// tab exists; a change of kind calls for a new tab.
void GeneralTab::build_source(const PageState& s) {
  const engine::InputConfig& d = *s.edit.draft;
  block_ = model::source_block(d.kind);
  // Shared by the Address and Browser blocks, which both store their line edit in url_. One block
  // may call it once at most, or the first field would stay on the page without being updated.
  auto url_field = [this] {
    url_ = new QLineEdit;
    url_->setObjectName("studio-edit-url");
    connect(url_, &QLineEdit::textEdited, this,
            [this](const QString& text) { send_(msg::EditChanged{edit_field::Url{text.toStdString()}}); });
    col_->addWidget(url_);
  };
  auto loop_box = [this] {
    loop_ = new QCheckBox;
    connect(loop_, &QCheckBox::toggled, this,
            [this](bool on) { send_(msg::EditChanged{edit_field::Looping{on}}); });
    col_->addWidget(loop_);
  };
  switch (block_) {
    case model::SourceBlock::None:
      break;
    case model::SourceBlock::CameraAudio: {
      auto* l = dialogs::label("studio.edit.camera_audio");
      labels_.push_back(l);
      col_->addWidget(l);
      audio_ = new QComboBox;
      audio_->setObjectName("studio-edit-camera-audio");
      // The entry's device, not its text, so "No sound" is no device in
      // every language and a device named like it stays a device.
      connect(audio_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && static_cast<size_t>(i) < audio_choices_.size())
          send_(msg::EditChanged{edit_field::CameraAudio{audio_choices_[static_cast<size_t>(i)].device}});
      });
      col_->addWidget(audio_);
      break;
    }
    case model::SourceBlock::Loop:
      loop_box();
      break;
    case model::SourceBlock::Address:
      url_field();
      break;
    case model::SourceBlock::Title: {
      // std::get throws if the variant holds another kind, so model::source_block may answer Title
      // for a kinds::Title and nothing else.
      const auto& card = std::get<kinds::Title>(d.kind.value).spec;
      title_ = dialogs::title_editor(card, title_changed, send_);
      col_->addWidget(title_);
      break;
    }
    case model::SourceBlock::Template:
      // Starts as an empty container. The rows depend on the template's field names, so
      // sync_templates makes them on the first sync that has names to show.
      templates_ = new QWidget;
      templates_box_ = new QVBoxLayout(templates_);
      templates_box_->setContentsMargins(0, 0, 0, 0);
      templates_box_->setSpacing(6);
      col_->addWidget(templates_);
      break;
    case model::SourceBlock::Playlist: {
      items_ = small_text(12, false);
      col_->addWidget(items_);
      loop_box();
      // The read-out shows the stored number, which may lie outside the
      // slider's 1..60, so the slider's own read-out is not used.
      auto* block = new QWidget;
      auto* bc = new QVBoxLayout(block);
      bc->setContentsMargins(0, 0, 0, 0);
      bc->setSpacing(2);
      seconds_caption_ = small_text(12, true);
      seconds_value_ = small_text(11, true);
      auto* row = tavlin_ui::dir_row({seconds_caption_, seconds_value_, nullptr});
      row->box()->setContentsMargins(0, 0, 0, 0);
      row->box()->setSpacing(6);
      bc->addWidget(row);
      // Adding one half before the cast rounds to the nearest whole second, since the cast alone
      // cuts off the fraction: 7.6 becomes 8.1 and then 8, while 7.4 becomes 7.9 and then 7. The
      // scale starts at 1, so the value is not negative.
      seconds_ = new PlainSlider("studio.edit.image_secs", dialogs::SliderScale{1, 60, 1}, [this](float v) {
        send_(msg::EditChanged{edit_field::ImageSecs{static_cast<uint32_t>(v + 0.5f)}});
      });
      // The row above already shows a caption and a value, so the slider's own pair would appear
      // twice.
      seconds_->caption()->hide();
      seconds_->readout()->hide();
      bc->addWidget(seconds_);
      col_->addWidget(block);
      break;
    }
    case model::SourceBlock::Browser:
      url_field();
      transparent_ = new QCheckBox;
      connect(transparent_, &QCheckBox::toggled, this,
              [this](bool on) { send_(msg::EditChanged{edit_field::Transparent{on}}); });
      col_->addWidget(transparent_);
      break;
  }
}

// Copies the draft into the widgets and sends nothing. It needs a draft to be present, because the
// pointer is followed without a test.
void GeneralTab::sync(const PageState& s) {
  const engine::InputConfig& d = *s.edit.draft;
  for (auto* l : labels_) l->sync();
  view::show_field(name_, d.name);
  sync_source(s);
  sync_mix(s);
  const bool positioned = model::has_position(d.kind);
  view::set_visible(position_block_, positioned);
  // Captions and highlights are refreshed just while the block is visible. Anything left stale in
  // a hidden block is corrected by the sync that shows it again.
  if (positioned)
    for (size_t i = 0; i < model::kPositions.size(); ++i) {
      view::set_text(positions_[i], t(model::kPositions[i].key));
      view::active_style(positions_[i], view::colors::accent,
                         d.overlay_position == model::kPositions[i].position);
    }
  show_check(dirazudezar_, d.dirazudezar, t("studio.edit.dirazudezar"));
}

// A variant holds one alternative at a time, so at most one of the following branches runs. Each
// uses the widgets that build_source made for the matching block, so a kind added here needs its
// block there too.
void GeneralTab::sync_source(const PageState& s) {
  const auto& kind = s.edit.draft->kind.value;
  if (auto* k = std::get_if<kinds::Camera>(&kind)) {
    auto choices = model::audio_choices(s.edit.sound_devices, k->audio);
    // The list is not refilled while it is open.
    if (choices != audio_choices_ && !audio_->view()->isVisible()) {
      // Clearing and refilling moves the current index, and the blocker keeps those steps silent.
      // The right entry is selected afterwards.
      const QSignalBlocker quiet(audio_);
      audio_->clear();
      for (auto& c : choices) audio_->addItem(qs(c.text));
      // Replaced together with the visible entries, so position i in the box and audio_choices_[i]
      // mean the same device. The activated handler depends on that, and it is also why both stay
      // unchanged while the list is open.
      audio_choices_ = std::move(choices);
    }
    // Looks in audio_choices_ and not in the freshly built list, because the index must fit the
    // entries on display even when a refill was put off.
    const int index = static_cast<int>(model::audio_index(audio_choices_, k->audio));
    if (audio_->currentIndex() != index) {
      const QSignalBlocker quiet(audio_);
      audio_->setCurrentIndex(index);
    }
  }
  if (auto* k = std::get_if<kinds::File>(&kind)) show_check(loop_, k->looping, t("studio.edit.loop"));
  if (auto* k = std::get_if<kinds::Stream>(&kind)) view::show_field(url_, k->url);
  if (auto* k = std::get_if<kinds::DataTitle>(&kind)) view::show_field(url_, k->url);
  if (auto* k = std::get_if<kinds::TemplateLive>(&kind)) view::show_field(url_, k->url);
  if (auto* k = std::get_if<kinds::Title>(&kind)) title_->sync(k->spec);
  if (std::holds_alternative<kinds::Template>(kind)) sync_templates(s);
  if (auto* k = std::get_if<kinds::Playlist>(&kind)) {
    view::set_text(items_, model::playlist_items(k->items.size()));
    show_check(loop_, k->looping, t("studio.edit.loop"));
    // This caption is a plain label outside labels_, so its translation is renewed here.
    view::set_text(seconds_caption_, t("studio.edit.image_secs"));
    // Taken straight from the stored number: with 90 stored, the text is made from 90 although the
    // slider ends at 60.
    view::set_text(seconds_value_, model::seconds_text(k->image_secs));
    seconds_->show_value(static_cast<float>(k->image_secs), "");
  }
  if (auto* k = std::get_if<kinds::Browser>(&kind)) {
    view::show_field(url_, k->url);
    show_check(transparent_, k->transparent, t("studio.add.transparent"));
  }
}

void GeneralTab::sync_templates(const PageState& s) {
  const auto& values = std::get<kinds::Template>(s.edit.draft->kind.value).values;
  // The field names come from the editor's state, read when it opened.
  if (template_names_ != s.edit.template_fields) {
    // takeAt hands the layout item to the caller, and deleting the item does not delete the widget
    // it holds, so both are deleted. The loop ends when takeAt returns null for the empty layout.
    while (QLayoutItem* item = templates_box_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    template_rows_.clear();
    // Assigned before the loop, which walks this copy. It also records what the rows were built
    // for, so the next sync with the same names leaves the fields, and the cursor in them, in
    // place.
    template_names_ = s.edit.template_fields;
    for (auto& name : template_names_) {
      auto* caption = small_text(12, true);
      caption->setText(qs(name));
      auto* field = new QLineEdit;
      // The name is captured by value because template_names_ can be replaced later, which would
      // leave a reference dangling.
      connect(field, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        send_(msg::EditChanged{edit_field::TemplateValue{name, text.toStdString()}});
      });
      templates_box_->addWidget(caption);
      templates_box_->addWidget(field);
      template_rows_.emplace_back(name, field);
    }
  }
  for (auto& [name, field] : template_rows_) {
    // A field without a stored value is shown empty; looking it up with find avoids adding an
    // entry to the draft.
    auto it = values.find(name);
    view::show_field(field, it == values.end() ? std::string() : it->second);
  }
}

// Shows the inputs that can feed the mix as buttons, with the chosen ones highlighted. Buttons are
// tied to engine ids, while the draft stores its sources by name, so the two are joined again on
// each call.
void GeneralTab::sync_mix(const PageState& s) {
  const engine::InputConfig& d = *s.edit.draft;
  view::set_visible(mix_block_, d.submix.has_value());
  if (!d.submix) return;
  const auto sources = model::eligible_sources(s.inputs, s.edit.id);
  // Reconcile by engine id: keep the buttons of inputs still listed, make
  // the new ones, drop the gone ones, then put them in list order.
  bool same = sources.size() == mix_buttons_.size();
  // Compares ids in order, so a pure rename keeps the buttons and a reordering does not. With
  // buttons 1, 2, 3 and sources 1, 3, 4, buttons 1 and 3 are reused, 4 is made and 2 is deleted.
  for (size_t i = 0; same && i < sources.size(); ++i) same = mix_buttons_[i].first == sources[i].id;
  if (!same) {
    std::map<InputId, QPushButton*> kept;
    for (auto& [id, b] : mix_buttons_) {
      mix_flow_->removeWidget(b);
      kept[id] = b;
    }
    std::vector<std::pair<InputId, QPushButton*>> next;
    for (auto& src : sources) {
      QPushButton* b = nullptr;
      if (auto it = kept.find(src.id); it != kept.end()) {
        b = it->second;
        // Taking a reused button out of the map leaves just the buttons whose input is gone, and
        // those are deleted after the loop.
        kept.erase(it);
      } else {
        b = new QPushButton;
        view::set_px(b, 12);
        const InputId id = src.id;
        // Captures the id and finds the name at click time. Had the name been captured, a button
        // kept across a rename would go on sending the old one.
        connect(b, &QPushButton::clicked, this, [this, id] {
          if (auto it = mix_names_.find(id); it != mix_names_.end())
            send_(msg::EditChanged{edit_field::SubMixToggle{it->second}});
        });
      }
      mix_flow_->addWidget(b);
      b->show();
      next.emplace_back(src.id, b);
    }
    for (auto& [id, b] : kept) delete b;
    mix_buttons_ = std::move(next);
  }
  // Rebuilt even when the buttons are unchanged, since that is how a new name reaches the click
  // handlers. From here on mix_buttons_[i] belongs to sources[i], which the loop below relies on.
  mix_names_.clear();
  const auto& chosen = d.submix->sources;
  for (size_t i = 0; i < sources.size(); ++i) {
    QPushButton* b = mix_buttons_[i].second;
    mix_names_[sources[i].id] = sources[i].name;
    view::set_text(b, sources[i].name);
    const bool on = std::find(chosen.begin(), chosen.end(), sources[i].name) != chosen.end();
    view::active_style(b, view::colors::accent, on);
  }
}

}  // namespace tavlin_1::ui::edit
