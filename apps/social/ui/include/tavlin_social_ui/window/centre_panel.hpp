/*
 * Declares the widgets of the window's middle column, which show the application state and hand
 * user input on as messages. State comes in through sync(const App&), which PollView, StyleView
 * and CentrePanel each have, and input goes out through the Sender given to each constructor.
 * CentrePanel holds the tab buttons, the comment cards and one view each for the poll and the
 * style. No class here declares a destructor that deletes its widgets, so their lifetime rests on
 * Qt's parent ownership.
 */
#pragma once
// The centre panel: the tab row (incoming comments, favourites, poll,
// overlay style) with the search field and the export button, and the
// tab's content. Also the poll tab and the style tab.
//
// Threads: interface thread only.
#include <array>
#include <tuple>
#include <vector>

#include <QFrame>

#include "tavlin_social/app/app.hpp"
#include "tavlin_social_ui/window/cards.hpp"
#include "tavlin_social_ui/window/common.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tavlin_ui {
class DirRow;
}

namespace tavlin_4::ui {

// Keeps no Sender as a member, unlike StyleView, so whatever has to send later must get its own
// copy while the constructor runs.
class PollView : public QWidget {
 public:
  PollView(Sender send, QWidget* parent = nullptr);
  void sync(const App& app);
  QLineEdit* question() const { return question_; }
  QPushButton* add() const { return add_; }
  QPushButton* start() const { return start_; }
  // The index is not checked: options_ and results_ have eight entries each, so i must be 0 to 7
  // here and in the accessors below.
  QPushButton* remove(size_t i) const { return options_[i].remove; }
  QLineEdit* label(size_t i) const { return options_[i].label; }
  QLabel* result_label(size_t i) const { return results_[i].label; }
  QProgressBar* bar(size_t i) const { return results_[i].bar; }
  QLabel* total() const { return total_; }

 private:
  struct Option {
    tavlin_ui::DirRow* row;
    QLabel* number;
    QLineEdit *label, *keywords;
    QPushButton* remove;
  };
  struct Result {
    QWidget* box;
    tavlin_ui::DirRow* row;
    QLabel *label, *votes, *percent;
    QProgressBar* bar;
  };
  QLabel *hint_, *heading_, *total_, *overlay_hint_;
  QLineEdit* question_;
  std::array<Option, 8> options_;
  std::array<Result, 8> results_;
  QPushButton *add_, *start_, *reset_;
  QCheckBox *show_, *hide_votes_;
  tavlin_ui::DirRow* controls_;
};

class StyleView : public QWidget {
 public:
  StyleView(Sender send, QWidget* parent = nullptr);
  void sync(const App& app);
  // The enumerator's value is the index, so kinds_ must be filled in the order of style::Kind, and
  // a fourth kind (value 3) would read past the three entries.
  QPushButton* kind_button(style::Kind k) const { return kinds_[size_t(k)]; }
  // The position buttons on show, in order.
  std::vector<QPushButton*> position_buttons() const;
  QPushButton* swatch(size_t i) const { return swatches_[i]; }
  QLineEdit* accent() const { return accent_; }
  WholeSlider* size_slider() const { return size_; }
  QLabel* size_label() const { return size_label_; }

 private:
  Sender send_;
  QLabel *look_heading_, *position_heading_, *colour_heading_, *size_label_, *speed_label_, *hint_;
  std::array<QPushButton*, 3> kinds_;
  tavlin_ui::DirRow *kind_row_, *ticker_row_, *grid_rows_[2], *colour_row_;
  std::array<QPushButton*, 2> ticker_;
  std::array<QPushButton*, 6> grid_;
  QCheckBox *platform_, *avatar_, *show_platform_;
  QLineEdit* accent_;
  std::array<QPushButton*, 8> swatches_;
  WholeSlider *size_, *speed_;
};

class CentrePanel : public QFrame {
 public:
  CentrePanel(Sender send, PictureCache& pictures, QWidget* parent = nullptr);
  void sync(const App& app);

  // Uses the tab's enumerator value as the index into four buttons, so the order of CentreTab and
  // of tabs_ must stay the same.
  QPushButton* tab_button(CentreTab t) const { return tabs_[size_t(t)]; }
  QLineEdit* search() const { return search_; }
  QPushButton* export_button() const { return export_; }
  // The cards on show in the current list tab, in order.
  std::vector<CommentCard*> cards() const;
  QLabel* empty_text() const { return empty_; }
  PollView* poll() const { return poll_; }
  StyleView* style_view() const { return style_; }
  tavlin_ui::DirRow* tab_row() const { return tab_row_; }

 private:
  void sync_list(const App& app);

  Sender send_;
  // Held by reference, so the cache must outlive the panel; MainView declares its cache as a
  // member of its own.
  PictureCache& pictures_;
  std::array<QPushButton*, 4> tabs_;
  QLineEdit* search_;
  QPushButton* export_;
  tavlin_ui::DirRow* tab_row_;
  QStackedWidget* pages_;
  QScrollArea* list_scroll_;
  QVBoxLayout* list_;
  std::vector<CommentCard*> cards_;
  size_t shown_ = 0;
  QLabel* empty_;
  PollView* poll_;
  StyleView* style_;
  // What the list was last built from: the state copy, search, tab,
  // language, edit.
  tavlin_ui::Changed<std::tuple<uint64_t, std::string, CentreTab, std::string_view, size_t>> list_key_;
};

}  // namespace tavlin_4::ui
