#pragma once
// The editor of a simple title card: headline, second line, layout and
// accent colour. It keeps no card of its own: sync() shows the card the
// caller holds, and each change goes out as one TitleField wrapped into a
// message by the caller's function (AddTitleChanged in the add dialog,
// EditChanged with a Title field in the input editor).
//
// Threads: interface thread only.
#include <array>

#include <QWidget>

#include "tavlin_media/title_card.hpp"
#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_studio_ui/view/common.hpp"

class QLineEdit;
class QPushButton;

namespace tavlin_1::ui::dialogs {

// Wraps one change of the card into the caller's message.
using TitleMessage = Message (*)(TitleField);

class TitleEditor : public QWidget {
 public:
  TitleEditor(const tavlin_media::title::TitleSpec& card, TitleMessage wrap, Sender send,
              QWidget* parent = nullptr);
  // Shows `card`; a focused text field keeps what is being typed.
  void sync(const tavlin_media::title::TitleSpec& card);

  QLineEdit* headline() const { return headline_; }
  QLineEdit* subline() const { return subline_; }
  QPushButton* layout_button(size_t i) const { return layouts_[i]; }
  QPushButton* swatch(size_t i) const { return swatches_[i]; }
  // Which swatch shows selected, if any.
  std::optional<size_t> selected_swatch() const { return selected_; }

 private:
  TitleMessage wrap_;
  Sender send_;
  Label* headline_label_ = nullptr;
  Label* subline_label_ = nullptr;
  QLineEdit* headline_ = nullptr;
  QLineEdit* subline_ = nullptr;
  std::array<QPushButton*, 3> layouts_{};
  std::array<QPushButton*, 6> swatches_{};
  std::optional<size_t> selected_;
  bool styled_ = false;
};

TitleEditor* title_editor(const tavlin_media::title::TitleSpec& card, TitleMessage wrap, const Sender& send);

}  // namespace tavlin_1::ui::dialogs
