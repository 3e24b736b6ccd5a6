#pragma once
// The settings dialog's body: five tabs over the draft (Video, Outputs,
// Stingers, Remote control, Shortcuts and MIDI) and Cancel / Apply. Every
// page is built once when the dialog opens; sync() sets what changed. The
// encoder availability is looked up once per opening, never on a sync.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QWidget>

#include "tavlin_media/encoder.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace tavlin_ui {
class Label;
class TabButton;
}  // namespace tavlin_ui
namespace tavlin_1::ui::dialogs {
using tavlin_ui::Label;
using tavlin_ui::TabButton;
}  // namespace tavlin_1::ui::dialogs

namespace tavlin_1::ui {

using Sender = tavlin_ui::Sender<Message>;

// ---- what the pages show (no widgets) ---------------------------------------------------

inline constexpr std::array<std::pair<uint32_t, uint32_t>, 6> kResolutions{
    {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {1080, 1920}, {720, 1280}}};
inline constexpr std::array<uint32_t, 5> kFrameRates{24, 25, 30, 50, 60};
inline constexpr std::array<tavlin_media::output::Encoder, 4> kEncoders{
    tavlin_media::output::Encoder::Cpu, tavlin_media::output::Encoder::Nvidia,
    tavlin_media::output::Encoder::IntelAmd, tavlin_media::output::Encoder::System};
inline constexpr std::array<SettingsTab, 5> kSettingsTabs{SettingsTab::Video, SettingsTab::Outputs,
                                                          SettingsTab::Stingers, SettingsTab::Remote,
                                                          SettingsTab::Shortcuts};

std::string_view tab_key(SettingsTab tab);
// "1920×1080".
std::string resolution_caption(uint32_t width, uint32_t height);
// Whether any of the encoder kind's element factories is installed.
bool encoder_found(tavlin_media::output::Encoder encoder, const tavlin_media::output::FactoryLookup& has);
// "NVIDIA graphics", or "NVIDIA graphics (not found)" when `found` is false.
std::string encoder_caption(tavlin_media::output::Encoder encoder, bool found);
// Slider positions: the stored value limited to the slider's range.
int bitrate_position(uint32_t kbps);  // 1000..40000
int delay_position(uint32_t secs);    // 0..60
int cut_position(float cut);          // hundredths, 5..95
// "50%" for 0.5.
std::string cut_text(float cut);
// "S1" for slot 0.
std::string slot_caption(size_t slot);
// The clip's file name, shown lossily when it is not UTF-8.
std::string clip_name(const fs::path& path);
// The remote server's address without its query and trailing "/".
std::string remote_base(std::string_view url);
// The address rows of the Remote page: caption and full address.
std::vector<std::pair<std::string, std::string>> remote_rows(std::string_view url);
// An action's bindings: keys first, then MIDI, joined by " · ".
std::string bindings_text(const settings::AppSettings& applied, const engine::actions::Action& action);
bool has_bindings(const settings::AppSettings& applied, const engine::actions::Action& action);

// ---- the body ------------------------------------------------------------------------------

class SettingsBody : public QWidget {
 public:
  // `has` answers the encoder availability, asked once here (tests inject
  // one; the program uses GStreamer's registry).
  SettingsBody(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  SettingsBody(const Zezuvu& app, Sender send, const tavlin_media::output::FactoryLookup& has,
               QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  const std::vector<dialogs::TabButton*>& tabs() const { return tabs_; }
  QWidget* page() const;
  QPushButton* cancel() const { return cancel_; }
  QPushButton* apply() const { return apply_; }

  // Video.
  const std::vector<QPushButton*>& resolutions() const { return resolutions_; }
  const std::vector<QPushButton*>& frame_rates() const { return rates_; }
  QSlider* bitrate() const { return bitrate_; }
  QLabel* bitrate_text() const { return bitrate_text_; }
  QLabel* folder() const { return folder_; }
  QPushButton* change_folder() const { return change_folder_; }
  const std::vector<QPushButton*>& containers() const { return containers_; }
  // Outputs.
  const std::vector<QPushButton*>& encoders() const { return encoders_; }
  QSlider* delay() const { return delay_; }
  QLabel* delay_text() const { return delay_text_; }
  QLineEdit* virtual_camera() const { return virtual_camera_; }
  QLineEdit* ndi_name() const { return ndi_name_; }
  // Stingers.
  struct Slot {
    QWidget* empty = nullptr;
    QPushButton* choose = nullptr;
    QWidget* filled = nullptr;
    QLabel* name = nullptr;
    QPushButton* change = nullptr;
    QPushButton* clear = nullptr;
    QLabel* percent = nullptr;
    QSlider* cut = nullptr;
  };
  const std::vector<Slot>& stinger_slots() const { return slots_; }
  // Remote control.
  QCheckBox* remote_enabled() const { return remote_enabled_; }
  QLabel* remote_failure() const { return remote_failure_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* password() const { return password_; }
  QWidget* addresses() const { return addresses_; }
  struct AddressRow {
    QLabel* caption = nullptr;
    QLabel* address = nullptr;
    QPushButton* copy = nullptr;
  };
  const std::vector<AddressRow>& address_rows() const { return address_rows_; }
  // Shortcuts and MIDI: one row per catalogue action, built once.
  struct ActionRow {
    engine::actions::Action action;
    QLabel* label = nullptr;
    QLabel* bindings = nullptr;
    QPushButton* learn = nullptr;
    QPushButton* clear = nullptr;
  };
  const std::vector<ActionRow>& action_rows() const { return action_rows_; }
  QLabel* last_midi() const { return last_midi_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* video_page();
  QWidget* outputs_page();
  QWidget* stingers_page();
  QWidget* remote_page();
  QWidget* shortcuts_page();
  void sync_video(const settings::AppSettings& d);
  void sync_outputs(const settings::AppSettings& d);
  void sync_stingers(const settings::AppSettings& d);
  void sync_remote(const Zezuvu& app, const settings::AppSettings& d);
  void sync_shortcuts(const Zezuvu& app);

  Sender send_;
  std::array<bool, 4> encoder_found_{};
  // What the draft held at the last sync, for the sliders' messages and
  // the port field's focus-out.
  engine::VideoSettings video_;
  uint16_t port_shown_ = 0;

  std::vector<dialogs::TabButton*> tabs_;
  QStackedWidget* pages_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
  std::vector<dialogs::Label*> captions_;  // relabelled on sync

  std::vector<QPushButton*> resolutions_;
  std::vector<QPushButton*> rates_;
  QSlider* bitrate_ = nullptr;
  QLabel* bitrate_text_ = nullptr;
  QLabel* folder_ = nullptr;
  QPushButton* change_folder_ = nullptr;
  std::vector<QPushButton*> containers_;

  std::vector<QPushButton*> encoders_;
  QSlider* delay_ = nullptr;
  QLabel* delay_text_ = nullptr;
  QLineEdit* virtual_camera_ = nullptr;
  QLineEdit* ndi_name_ = nullptr;

  std::vector<Slot> slots_;
  std::vector<QLabel*> slot_captions_;
  std::vector<QLabel*> cut_captions_;

  QCheckBox* remote_enabled_ = nullptr;
  QLabel* port_label_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* password_ = nullptr;
  QWidget* addresses_ = nullptr;
  QLabel* remote_failure_ = nullptr;  // why the server is not listening
  std::vector<AddressRow> address_rows_;
  // The server the address rows were made for: its address is worked out
  // (a socket look-up) only when the server or its password changed.
  const void* server_shown_ = nullptr;
  uint16_t server_port_ = 0;
  std::string server_password_;
  std::optional<std::string> url_shown_;

  QLabel* last_midi_ = nullptr;
  std::vector<ActionRow> action_rows_;
};

}  // namespace tavlin_1::ui
