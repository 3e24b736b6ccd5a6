/*
 * A panel whose values come in through sync(), which can only read the App, and whose user actions
 * go out as messages through the Sender given at construction. The getters hand out the live
 * widgets, so a caller can inspect or operate them directly. What a list entry stands for is
 * remembered beside the widgets, because a combo box reports a choice by its position.
 */
#pragma once
// The sidebar: what all guests see and hear (return source), the host's
// microphone, the waiting room and recording every guest.
//
// Threads: interface thread only.
#include <optional>
#include <string>
#include <vector>

#include <QFrame>

#include "tavlin_call_ui/view/common.hpp"
#include "tavlin_ui/controls.hpp"
#include "tavlin_ui/picture.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavlin_ui {
class FlowLayout;
}

namespace call::ui {

class Sidebar : public QFrame {
 public:
  explicit Sidebar(Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

  QComboBox* microphones() const { return mics_; }
  QLineEdit* address() const { return address_; }
  QPushButton* record_all() const { return record_all_; }
  QCheckBox* waiting_room() const { return waiting_; }
  std::vector<QPushButton*> source_buttons() const;

 private:
  void sync_texts(const App& app);
  void sync_cameras(const App& app);
  Sender send_;
  tavlin_ui::Changed<std::string> language_;
  std::vector<std::string> camera_names_;
  // The devices behind the microphone list, where an empty optional means no microphone; choosing
  // the first entry sends a message without a device.
  std::vector<std::optional<std::string>> mic_devices_;

  QLabel *return_title_, *return_hint_, *studio_hint_, *return_error_;
  tavlin_ui::PictureBox* preview_;
  QWidget* sources_;
  tavlin_ui::FlowLayout* sources_flow_;
  QPushButton *test_, *screen_, *color_, *use_;
  std::vector<QPushButton*> cameras_;
  QLineEdit* address_;
  QLabel *mic_title_, *mic_hint_, *mic_error_;
  QComboBox* mics_;
  tavlin_ui::LevelBar* mic_level_;
  QPushButton* mic_mute_;
  QLabel *waiting_title_, *waiting_hint_, *record_title_, *record_hint_;
  QCheckBox* waiting_;
  QPushButton* record_all_;
};

}  // namespace call::ui
