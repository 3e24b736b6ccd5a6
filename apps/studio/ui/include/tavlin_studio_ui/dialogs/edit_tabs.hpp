/*
 * Declares the widgets behind the editor's pages and the accessors by which callers reach their
 * controls. Values come in through the constructor and later through sync(), and changes leave as
 * messages through the Sender given at construction. The picture and sound pages take their
 * effects records directly, while the general, layers and triggers pages take a PageState.
 * PictureTab, LayerCard and TriggersTab keep copies of values they were given, since the
 * edit_model helpers work out an edit from a whole record, not from one field. LayersTab holds
 * LayerCards, which hold PlainSliders for the rectangle.
 */
#pragma once
// The five pages of the input editor. Each is built once for one input and
// shows a working copy on sync(); a focused text field and a dragged
// slider are left alone. Lists (mix sources, layer cards, trigger rows)
// are reconciled: widgets are made or dropped only when their entries come
// or go.
//
// Threads: interface thread only.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QFrame>
#include <QWidget>

#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_studio_ui/dialogs/edit_model.hpp"
#include "tavlin_studio_ui/view/common.hpp"

// Forward declarations are enough because the pages hold these classes by pointer; code that uses
// what an accessor returns needs the full Qt header.
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavlin_ui {
class FlowLayout;
}

namespace tavlin_1::ui::dialogs {
class TitleEditor;
}

namespace tavlin_1::ui::edit {

// The values a page shows: the working copy, the pending trigger, the
// list of inputs and what the editor read when it opened.
struct PageState {
  // Both members are references, so a PageState must not outlive the edit and the input list it
  // was made from. Make one for the call and copy out what a page has to keep.
  const dialog::Edit& edit;
  const std::vector<engine::InputInfo>& inputs;
};

// A slider over 0..1 or any range that sends through `moved`, for the
// fields that are not an effects record (layer rectangles, playlist
// seconds).
class PlainSlider : public dialogs::CaptionedSlider {
 public:
  PlainSlider(std::string key, dialogs::SliderScale scale, std::function<void(float)> moved);

 protected:
  // The function is called without a check, so an empty one throws std::bad_function_call on the
  // first move.
  void moved(float value) override { moved_(value); }

 private:
  std::function<void(float)> moved_;
};

// The widget pointers start as nullptr, so a control that is not made for this input's kind of
// source reads as nullptr through its accessor.
class GeneralTab : public QWidget {
 public:
  GeneralTab(const PageState& s, Sender send, QWidget* parent = nullptr);
  void sync(const PageState& s);

  QLineEdit* name() const { return name_; }
  QComboBox* camera_audio() const { return audio_; }
  QCheckBox* loop() const { return loop_; }
  QLineEdit* address() const { return url_; }
  QCheckBox* transparent() const { return transparent_; }
  dialogs::TitleEditor* title_editor() const { return title_; }
  PlainSlider* seconds() const { return seconds_; }
  QLabel* seconds_value() const { return seconds_value_; }
  QLabel* playlist_items() const { return items_; }
  // One text field per template field, in order.
  const std::vector<std::pair<std::string, QLineEdit*>>& template_fields() const { return template_rows_; }
  QWidget* mix_block() const { return mix_block_; }
  // The mix source buttons in their order, with the input each stands for.
  const std::vector<std::pair<InputId, QPushButton*>>& mix_buttons() const { return mix_buttons_; }
  QWidget* position_block() const { return position_block_; }
  // The enum value is the array index and is not checked, so the enumerators of OverlayPosition
  // must stay within 0 to 4.
  QPushButton* position_button(engine::OverlayPosition p) const { return positions_[static_cast<size_t>(p)]; }
  QCheckBox* dirazudezar() const { return dirazudezar_; }

 private:
  void build_source(const PageState& s);
  void sync_source(const PageState& s);
  void sync_templates(const PageState& s);
  void sync_mix(const PageState& s);
  Sender send_;
  QVBoxLayout* col_ = nullptr;
  std::vector<dialogs::Label*> labels_;
  QLineEdit* name_ = nullptr;
  edit_model::SourceBlock block_ = edit_model::SourceBlock::None;
  QComboBox* audio_ = nullptr;
  // Ties a row of the camera sound list to its device. With devices A and B and a stored C that is
  // gone, the rows are "No sound", A, B, C, so C is row 3 and row 0 has no device.
  std::vector<edit_model::AudioChoice> audio_choices_;
  QCheckBox* loop_ = nullptr;
  QLineEdit* url_ = nullptr;
  QCheckBox* transparent_ = nullptr;
  dialogs::TitleEditor* title_ = nullptr;
  QLabel* items_ = nullptr;
  QLabel* seconds_caption_ = nullptr;
  QLabel* seconds_value_ = nullptr;
  PlainSlider* seconds_ = nullptr;
  QWidget* templates_ = nullptr;
  QVBoxLayout* templates_box_ = nullptr;
  std::vector<std::string> template_names_;
  std::vector<std::pair<std::string, QLineEdit*>> template_rows_;
  QWidget* mix_block_ = nullptr;
  tavlin_ui::FlowLayout* mix_flow_ = nullptr;
  // Paired with the input's id, not its name, so a renamed input still matches its button.
  std::vector<std::pair<InputId, QPushButton*>> mix_buttons_;
  std::map<InputId, std::string> mix_names_;
  QWidget* position_block_ = nullptr;
  std::array<QPushButton*, 5> positions_{};
  QCheckBox* dirazudezar_ = nullptr;
};

class PictureTab : public QWidget {
 public:
  PictureTab(const engine::effects::Effects& fx, Sender send, QWidget* parent = nullptr);
  void sync(const engine::effects::Effects& fx);

  dialogs::FxSlider<engine::effects::Effects>* slider(std::string_view key) const;
  dialogs::FxToggle<engine::effects::Effects>* chroma_on() const { return chroma_on_; }
  dialogs::FxToggle<engine::effects::Effects>* color_on() const { return color_on_; }
  QPushButton* preset(size_t i) const { return presets_[i]; }
  QLabel* lut_name() const { return lut_name_; }
  QPushButton* choose_lut() const { return choose_lut_; }
  QPushButton* clear_lut() const { return clear_lut_; }
  QPushButton* reset() const { return reset_; }

 private:
  Sender send_;
  // A copy held by value, so it stays valid after the reference passed to sync() is gone.
  engine::effects::Effects fx_;
  // The keys are views that own no text, so the strings behind them must live at least as long as
  // the page.
  std::vector<std::pair<std::string_view, dialogs::FxSlider<engine::effects::Effects>*>> sliders_;
  std::vector<QLabel*> headings_;
  std::vector<std::string_view> heading_keys_;
  dialogs::FxToggle<engine::effects::Effects>* chroma_on_ = nullptr;
  dialogs::FxToggle<engine::effects::Effects>* color_on_ = nullptr;
  std::array<QPushButton*, 2> presets_{};
  QLabel* lut_name_ = nullptr;
  QPushButton* choose_lut_ = nullptr;
  QPushButton* clear_lut_ = nullptr;
  QPushButton* reset_ = nullptr;
};

class SoundTab : public QWidget {
 public:
  SoundTab(const engine::audio::AudioFx& fx, uint8_t buses, Sender send, QWidget* parent = nullptr);
  void sync(const engine::audio::AudioFx& fx, uint8_t buses);

  dialogs::FxSlider<engine::audio::AudioFx>* slider(std::string_view key) const;
  dialogs::FxToggle<engine::audio::AudioFx>* toggle(std::string_view key) const;
  // Not range-checked: bit must be 0 to 7, matching the eight bits of the mask and the eight
  // letters of kBusLetters.
  QPushButton* bus(size_t bit) const { return buses_[bit]; }

 private:
  Sender send_;
  // One bit per bus. A mask of 5 has bits 0 and 2 set; flipping bit 2 leaves 1, and flipping bit 1
  // instead gives 7.
  uint8_t mask_ = 0;
  std::array<QPushButton*, 8> buses_{};
  dialogs::Label* caption_ = nullptr;
  dialogs::Label* hint_ = nullptr;
  std::vector<std::pair<std::string_view, dialogs::FxSlider<engine::audio::AudioFx>*>> sliders_;
  std::vector<std::pair<std::string_view, dialogs::FxToggle<engine::audio::AudioFx>*>> toggles_;
};

class LayerCard;

class LayersTab : public QWidget {
 public:
  LayersTab(const PageState& s, Sender send, QWidget* parent = nullptr);
  void sync(const PageState& s);

  size_t card_count() const { return cards_.size(); }
  // Throws std::out_of_range for an index at or past card_count(), unlike the unchecked rect() of
  // a card.
  LayerCard* card(size_t i) const { return cards_.at(i); }
  QPushButton* add() const { return add_; }

 private:
  Sender send_;
  dialogs::Label* hint_ = nullptr;
  QVBoxLayout* cards_box_ = nullptr;
  std::vector<LayerCard*> cards_;
  QPushButton* add_ = nullptr;
};

class LayerCard : public QFrame {
 public:
  // The index is given here and sync() takes none, so a card stands for a position in the list,
  // not for a particular layer. When B is removed from A, B, C, the layer at index 1 is C.
  LayerCard(size_t index, Sender send, QWidget* parent = nullptr);
  void sync(const engine::LayerConfig& layer, const std::vector<edit_model::Source>& sources);

  QLabel* title() const { return title_; }
  QComboBox* source() const { return source_; }
  QPushButton* remove() const { return remove_; }
  PlainSlider* rect(size_t slot) const { return rect_[slot]; }

 private:
  size_t index_;
  Sender send_;
  // with_source() and with_rect() take the complete layer, so changing one slot needs the other
  // values at hand. A stale copy here would send old values back along with the new one.
  engine::LayerConfig layer_;
  std::vector<std::string> choices_;
  QLabel* title_ = nullptr;
  QComboBox* source_ = nullptr;
  QPushButton* remove_ = nullptr;
  // Indexed by the slots of kRect: 0 is x, 1 is y, 2 is width and 3 is height.
  std::array<PlainSlider*, 4> rect_{};
};

class TriggersTab : public QWidget {
 public:
  TriggersTab(const PageState& s, Sender send, QWidget* parent = nullptr);
  void sync(const PageState& s);

  QPushButton* moment(engine::actions::TriggerWhen w) const { return moments_[static_cast<size_t>(w)]; }
  QComboBox* actions() const { return actions_; }
  QPushButton* add() const { return add_; }
  // The ✕ buttons of one list, in order.
  const std::vector<QPushButton*>& removes(engine::actions::TriggerWhen w) const {
    return lists_[static_cast<size_t>(w)].removes;
  }
  // The labels of one list's entries, in order.
  std::vector<std::string> entries(engine::actions::TriggerWhen w) const;

 private:
  // One moment's list. Entry i of shown, labels and removes belongs to the same row, so a row that
  // comes or goes must change all three vectors together.
  struct List {
    QLabel* heading = nullptr;
    QWidget* rows = nullptr;
    QVBoxLayout* box = nullptr;
    std::vector<engine::actions::Action> shown;
    std::vector<QLabel*> labels;
    std::vector<QPushButton*> removes;
  };
  // Equal actions can still need new texts, for instance after a language change, which a
  // comparison with shown cannot reveal; relabel tells the list so.
  void sync_list(engine::actions::TriggerWhen w, const std::vector<engine::actions::Action>& actions,
                 bool relabel);
  Sender send_;
  // The half of the trigger that a control does not set comes from here: a moment button keeps the
  // pending action, and picking an action keeps the target moment, which is Live when none is
  // pending.
  TriggerDraft pending_;
  // A position in the pick list is looked up in this vector by action_chosen(), so the list's
  // entries must stay in the same order or a different action would be chosen.
  std::vector<engine::actions::Action> catalogue_;
  std::string language_;
  dialogs::Label* hint_ = nullptr;
  // Indexed by the value of TriggerWhen, as moments_ is, so its enumerators must stay within 0 to
  // 2.
  std::array<List, 3> lists_;
  std::array<QPushButton*, 3> moments_{};
  QComboBox* actions_ = nullptr;
  QPushButton* add_ = nullptr;
};

}  // namespace tavlin_1::ui::edit
