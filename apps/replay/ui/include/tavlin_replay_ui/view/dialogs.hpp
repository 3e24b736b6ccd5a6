#pragma once
// Vovevi's two dialogs on the kit's dialog layer: adding a camera and the
// recording settings. They only edit the dialog state in the App; nothing
// reaches the engine before a source is added or the settings applied.
#include <array>
#include <optional>
#include <vector>

#include <QWidget>

#include "tavlin_replay_ui/view/common.hpp"
#include "tavlin_ui/dialog_layer.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;
class QVBoxLayout;

namespace tavlin_3::ui {

class AddCameraBody : public QWidget {
 public:
  explicit AddCameraBody(Sender send);
  void sync(const app::AddCameraDialog& d);
  QComboBox* sound() const { return sound_; }
  QLineEdit* url() const { return url_; }
  QLabel* no_cameras() const { return no_cameras_; }
  const std::vector<QPushButton*>& devices() const { return devices_; }
  QPushButton* test_pattern() const { return test_pattern_; }

 private:
  Sender send_;
  QLabel* hint_;
  QLabel* sound_caption_;
  QComboBox* sound_;
  std::vector<std::string> sound_entries_;
  QVBoxLayout* device_box_;
  std::vector<QPushButton*> devices_;
  std::vector<std::string> device_names_;
  QLabel* no_cameras_;
  QPushButton* video_file_;
  QPushButton* screen_;
  QPushButton* test_pattern_;
  QLabel* stream_hint_;
  QLineEdit* url_;
  QPushButton* add_;
  std::vector<tavlin_ui::DirRow*> rows_;
};

// A slider over whole values from `low` to `high` in `step`s that sends
// nothing when sync moves it and is left alone while dragged.
class StepSlider : public QWidget {
 public:
  StepSlider(int low, int high, int step, std::function<void(int)> moved);
  void show_value(int value);
  QSlider* slider() const { return slider_; }

 private:
  QSlider* slider_;
  int step_;
  bool syncing_ = false;
};

class SettingsBody : public QWidget {
 public:
  explicit SettingsBody(Sender send);
  void sync(const app::SettingsDialog& d);
  const std::vector<QPushButton*>& resolutions() const { return resolutions_; }
  const std::vector<QPushButton*>& rates() const { return rates_; }
  QLabel* buffer_caption() const { return buffer_caption_; }
  StepSlider* buffer() const { return buffer_; }
  QLabel* memory() const { return memory_; }
  QCheckBox* disk() const { return disk_; }
  QWidget* disk_rows() const { return disk_rows_; }
  QLabel* disk_size() const { return disk_size_; }
  StepSlider* minutes() const { return minutes_; }
  QCheckBox* two_channels() const { return two_; }
  QPushButton* apply() const { return apply_; }
  QPushButton* cancel() const { return cancel_; }

 private:
  void send_draft(const std::function<void(settings::ReplaySettings&)>& change);

  Sender send_;
  settings::ReplaySettings draft_;
  QLabel* resolution_caption_;
  std::vector<QPushButton*> resolutions_;
  QLabel* fps_caption_;
  std::vector<QPushButton*> rates_;
  QLabel* buffer_caption_;
  StepSlider* buffer_;
  QLabel* memory_;
  QLabel* quality_caption_;
  StepSlider* quality_;
  QCheckBox* disk_;
  QWidget* disk_rows_;
  QLabel* minutes_caption_;
  StepSlider* minutes_;
  QLabel* disk_size_;
  QLabel* folder_;
  QPushButton* choose_;
  QCheckBox* two_;
  QLabel* note_;
  QPushButton* cancel_;
  QPushButton* apply_;
  std::vector<tavlin_ui::DirRow*> rows_;
};

// The dialog layer over the whole window, showing the App's open dialog.
class Dialogs : public tavlin_ui::DialogLayer {
 public:
  Dialogs(Sender send, QWidget* parent);
  void sync(const App& app);
  AddCameraBody* add_camera() const;
  SettingsBody* settings() const;

 private:
  Sender send_;
  std::optional<size_t> shown_;  // index of the dialog variant shown
};

}  // namespace tavlin_3::ui
