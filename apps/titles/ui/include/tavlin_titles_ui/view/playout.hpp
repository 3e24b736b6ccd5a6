#pragma once
// The Play out tab: one input per data field of the template (with the
// step buttons for whole numbers, the picture chooser, the clock block),
// the live link's address with Copy, the hints and the link's error.
//
// Threads: interface thread only.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/view/properties.hpp"
#include "tavlin_titles_ui/view/widgets.hpp"

namespace tavlin_5::view {

// Start/Stop, Reset and the length of one clock field.
class ClockBlock : public QWidget {
 public:
  ClockBlock(std::string field, Send send, QWidget* parent = nullptr);
  void sync(const App& app);
  QLabel* time() const { return time_; }
  QPushButton* start_stop() const { return start_stop_; }
  LengthRow* length() const { return length_; }

 private:
  std::string field_;
  QLabel* time_;
  QWidget* controls_;
  QPushButton* start_stop_;
  QPushButton* reset_;
  LengthRow* length_;
  bool running_ = false;
};

// The caption and control of one field.
class FieldBlock : public QWidget {
 public:
  FieldBlock(std::string field, tavlin_media::FieldKind kind, Send send, QWidget* parent = nullptr);
  void sync(const App& app);
  const std::string& field() const { return field_; }
  Field* input() const { return input_; }
  // "−1", "+1", "0" (Text fields only).
  QPushButton* step(size_t i) const { return steps_[i]; }
  ClockBlock* clock() const { return clock_; }

 private:
  std::string field_;
  tavlin_media::FieldKind kind_;
  Labels labels_;
  Field* input_ = nullptr;
  std::array<QPushButton*, 3> steps_{};
  ClockBlock* clock_ = nullptr;
};

class PlayoutPanel : public QWidget {
 public:
  explicit PlayoutPanel(Send send, QWidget* parent = nullptr);
  void sync(const App& app);
  const std::vector<FieldBlock*>& fields() const { return fields_; }
  QLabel* no_fields() const { return no_fields_; }
  QLabel* address() const { return address_; }
  QPushButton* copy() const { return copy_; }
  QLabel* server_error() const { return server_error_; }

 private:
  Send send_;
  Labels labels_;
  QLabel* no_fields_;
  QVBoxLayout* fields_box_;
  std::vector<FieldBlock*> fields_;
  tavlin_ui::Changed<std::vector<std::pair<std::string, tavlin_media::FieldKind>>> listed_;
  QLabel* address_;
  QPushButton* copy_;
  QLabel* server_error_;
};

}  // namespace tavlin_5::view
