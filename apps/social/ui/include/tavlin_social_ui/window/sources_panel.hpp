/*
 * Declares the side column that lists the sources and holds the forms and lists around them.
 * SourcesPanel keeps one SourceRow per list position in rows_, and both classes take the current
 * state through sync() and a Sender for what the user does. A row is tied to its source only by
 * the index passed to its sync(), so rows have to be synced again when the sources change.
 */
#pragma once
// The side panel of sources, manual messages, word lists, blocked people
// and the remote moderation links.
//
// Threads: interface thread only.
#include <vector>

#include <QFrame>

#include "tavlin_social/app/app.hpp"
#include "tavlin_social_ui/window/common.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QVBoxLayout;

namespace tavlin_ui {
class DirRow;
}

namespace tavlin_4::ui {

class SourceRow : public QFrame {
 public:
  SourceRow(Sender send, QWidget* parent = nullptr);
  void sync(const App& app, size_t index);
  QLabel* mark() const { return mark_; }
  QLabel* summary() const { return summary_; }
  QLabel* failure() const { return failure_; }
  QCheckBox* enabled() const { return enabled_; }
  QPushButton* remove() const { return remove_; }
  tavlin_ui::DirRow* row() const { return row_; }

 private:
  // A position in the source list, not a lasting id: once source 0 is removed, the former source 1
  // is found at 0, and a row still holding 1 means another source or none.
  size_t index_ = 0;
  QLabel *mark_, *badge_, *summary_, *failure_;
  QCheckBox* enabled_;
  QPushButton* remove_;
  tavlin_ui::DirRow* row_;
};

class SourcesPanel : public QFrame {
 public:
  SourcesPanel(Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

  // Rows may be present but hidden, so a caller that wants those on show must also ask
  // isVisible(), as the end-to-end test does.
  const std::vector<SourceRow*>& rows() const { return rows_; }
  // The enumerator's value is the index, so kinds_ must follow the order of NewKind and
  // NEW_KIND_COUNT must cover its highest value.
  QPushButton* kind_button(NewKind kind) const { return kinds_[size_t(kind)]; }
  QWidget* form() const { return form_; }
  // Only 0 and 1 are valid, and the index is not checked. For an IRC source the test types the
  // server address into field 0 and the channel into field 1.
  QLineEdit* form_field(int i) const { return form_fields_[i]; }
  QPushButton* form_add() const { return form_add_; }
  QLineEdit* manual_name() const { return manual_name_; }
  QLineEdit* manual_text() const { return manual_text_; }
  // Valid for 0 to 2; the labels, hints and fields of the word lists are arrays of three, so a
  // further list needs all three enlarged.
  QLineEdit* word_field(int i) const { return words_[i]; }
  QLabel* filtered() const { return filtered_; }
  QCheckBox* lan() const { return lan_; }
  QPushButton* local_link() const { return local_link_; }
  QLabel* network_link() const { return network_link_; }
  QPushButton* copy_network() const { return copy_network_; }
  QLabel* server_error() const { return server_error_; }
  const std::vector<QLabel*>& blocked_names() const { return blocked_names_; }

 private:
  Sender send_;
  QVBoxLayout* list_;
  std::vector<SourceRow*> rows_;
  QLabel *heading_, *add_label_, *form_hint_, *manual_heading_, *moderation_heading_, *filtered_;
  QLabel *word_labels_[3], *word_hints_[3];
  QLineEdit* words_[3];
  QWidget* kinds_box_;
  QPushButton* kinds_[NEW_KIND_COUNT];
  QWidget* form_;
  QLineEdit* form_fields_[2];
  QPushButton *form_cancel_, *form_add_;
  QLineEdit *manual_name_, *manual_text_;
  QPushButton* manual_add_;
  tavlin_ui::DirRow *form_row_, *manual_row_, *network_row_;
  QLabel *blocked_label_, *blocked_hint_;
  QVBoxLayout* blocked_list_;
  std::vector<tavlin_ui::DirRow*> blocked_rows_;
  std::vector<QLabel*> blocked_badges_, blocked_names_;
  std::vector<QPushButton*> unblock_;
  QLabel *remote_heading_, *remote_hint_, *network_link_, *server_error_;
  QCheckBox* lan_;
  QPushButton *local_link_, *copy_network_;
  std::string local_copy_, network_copy_;
};

}  // namespace tavlin_4::ui
