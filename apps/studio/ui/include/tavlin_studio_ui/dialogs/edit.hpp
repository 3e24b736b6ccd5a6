#pragma once
// The input editor's body: the tab row, the five tab pages and the footer
// (Cancel, Save). Built once for an opened input; sync() shows the working
// copy of the open editor and rebuilds the pages only when another input's
// editor replaced it. Every control sends EditChanged (or EditTabChosen,
// PickLut, EditSave, CloseDialog); nothing here changes the state.
//
// Threads: interface thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_studio_ui/dialogs/edit_model.hpp"
#include "tavlin_studio_ui/view/common.hpp"

class QPushButton;
class QVBoxLayout;

namespace tavlin_1::ui {

namespace edit {
class GeneralTab;
class PictureTab;
class SoundTab;
class LayersTab;
class TriggersTab;
}  // namespace edit

class EditBody : public QWidget {
 public:
  EditBody(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  dialogs::TabButton* tab_button(EditTab tab) const { return tabs_[static_cast<size_t>(tab)]; }
  // The tab buttons as they stand on screen, left to right.
  std::vector<dialogs::TabButton*> tab_row_on_screen() const;
  QPushButton* save() const { return save_; }
  QPushButton* cancel() const { return cancel_; }
  // The pages of the input shown (nullptr before the first editor state).
  edit::GeneralTab* general() const { return general_; }
  edit::PictureTab* picture() const { return picture_; }
  edit::SoundTab* sound() const { return sound_; }
  edit::LayersTab* layers() const { return layers_; }
  edit::TriggersTab* triggers() const { return triggers_; }
  // The page of the tab shown.
  QWidget* current_page() const;

 private:
  void build_pages(const Zezuvu& app, const dialog::Edit& edit);
  Sender send_;
  std::array<dialogs::TabButton*, 5> tabs_{};
  QWidget* tab_row_ = nullptr;
  QVBoxLayout* pages_box_ = nullptr;
  QWidget* pages_ = nullptr;
  QObject* wheel_filter_ = nullptr;  // wheel turns only for focused controls
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
  edit::GeneralTab* general_ = nullptr;
  edit::PictureTab* picture_ = nullptr;
  edit::SoundTab* sound_ = nullptr;
  edit::LayersTab* layers_ = nullptr;
  edit::TriggersTab* triggers_ = nullptr;
  // The input (and its kind) the pages were built for.
  std::optional<InputId> built_for_;
  size_t built_kind_ = 0;
  EditTab shown_ = EditTab::General;
  bool rtl_ = false;
  // What the shown page was last synced with.
  std::optional<EditTab> synced_tab_;
  QWidget* last_focus_ = nullptr;  // compared only, never used
  std::string language_;
  engine::InputConfig last_draft_;
  TriggerDraft last_trigger_;
  std::vector<edit_model::Source> last_sources_;
  std::vector<std::string> last_fields_, last_devices_;
};

}  // namespace tavlin_1::ui
