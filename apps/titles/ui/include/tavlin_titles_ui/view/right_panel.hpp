#pragma once
// The side panel of the Titles window: the take button with the on-air
// line, the Layer / Play out / Data tabs and the chosen tab's content in a
// scrolling area; and the Data tab itself (source, rows, the two timers).
//
// Threads: interface thread only.
#include <array>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/view/playout.hpp"
#include "tavlin_titles_ui/view/properties.hpp"
#include "tavlin_titles_ui/view/widgets.hpp"

namespace tavlin_5::view {

// A switch with its caption, then the seconds input and "s" at the row's
// end.
class TimerRow : public QWidget {
 public:
  TimerRow(std::string caption_key, std::function<Message(bool)> on, std::function<Message(std::string)> secs,
           Send send, QWidget* parent = nullptr);
  void sync(bool on, std::string_view secs);
  Check* check() const { return check_; }
  Field* seconds() const { return seconds_; }

 private:
  std::string caption_key_;
  Check* check_;
  Field* seconds_;
  QLabel* unit_;
};

class DataPanel : public QWidget {
 public:
  explicit DataPanel(Send send, QWidget* parent = nullptr);
  void sync(const App& app);
  Field* address() const { return address_; }
  QPushButton* connect_button() const { return connect_; }
  QWidget* source_row() const { return source_row_; }
  QLabel* loading() const { return loading_; }
  QLabel* error() const { return error_; }
  QWidget* source_part() const { return source_part_; }
  QLabel* row_of() const { return row_of_; }
  QPushButton* next() const { return next_; }
  const std::vector<QPushButton*>& rows() const { return rows_; }

 private:
  Send send_;
  Labels labels_;
  Field* address_;
  QPushButton* connect_;
  QWidget* source_row_;
  QLabel* source_name_;
  QLabel* loading_;
  QLabel* error_;
  QWidget* source_part_;
  QLabel* columns_;
  QLabel* row_of_;
  QPushButton* next_;
  TimerRow* poll_;
  TimerRow* auto_;
  QVBoxLayout* rows_box_;
  std::vector<QPushButton*> rows_;
  tavlin_ui::Changed<datasource::Table> listed_;
};

class RightPanel : public QFrame {
 public:
  explicit RightPanel(Send send, QWidget* parent = nullptr);
  void sync(const App& app);
  QPushButton* take() const { return take_; }
  QLabel* on_air() const { return on_air_; }
  QPushButton* tab(size_t i) const { return tabs_[i]; }
  PropertiesPanel* properties() const { return properties_; }
  PlayoutPanel* playout() const { return playout_; }
  DataPanel* data() const { return data_; }

 private:
  Labels labels_;
  QPushButton* take_;
  QLabel* on_air_;
  std::array<QPushButton*, 3> tabs_{};
  PropertiesPanel* properties_;
  PlayoutPanel* playout_;
  DataPanel* data_;
};

}  // namespace tavlin_5::view
