#pragma once
// The add-input dialog's body: seventeen kind tiles and the details of the
// chosen kind (devices, an address, colour swatches or a title card).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tavlin_1::ui::dialogs {
class TitleEditor;
}

namespace tavlin_1::ui {

using Sender = tavlin_ui::Sender<Message>;

struct AddTile {
  std::string_view icon;
  std::string_view key;  // caption's translation key
  Message press;
};
// The tiles in the order shown.
const std::vector<AddTile>& add_tiles();

// The address row of a kind: hint key, placeholder and the add message.
struct AddressForm {
  std::string_view hint;
  std::string_view placeholder;
  Message add;
  bool transparent_box = false;  // the web page's "Transparent background"
};
std::optional<AddressForm> address_form(AddKind kind);

// The eight colour swatches, RGBA.
inline constexpr std::array<std::array<uint8_t, 4>, 8> kSwatches{{{0, 0, 0, 255},
                                                                  {255, 255, 255, 255},
                                                                  {20, 40, 90, 255},
                                                                  {0, 177, 64, 255},
                                                                  {0, 71, 187, 255},
                                                                  {200, 30, 40, 255},
                                                                  {240, 160, 32, 255},
                                                                  {60, 60, 60, 255}}};

// The text under the camera or microphone choice while no device is listed.
std::string devices_text(bool ready);

class AddInputBody : public QWidget {
 public:
  AddInputBody(const Zezuvu& app, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app);

  const std::vector<QPushButton*>& tiles() const { return tiles_; }
  QLineEdit* address() const { return address_; }
  QPushButton* add_button() const { return add_; }
  QCheckBox* transparent() const { return transparent_; }
  const std::vector<QPushButton*>& device_buttons() const { return device_buttons_; }
  QLabel* devices_note() const { return devices_note_; }
  const std::vector<QPushButton*>& swatches() const { return swatches_; }
  QPushButton* add_title() const { return add_title_; }
  dialogs::TitleEditor* title_editor() const { return title_editor_; }
  // The page of the details area being shown.
  QWidget* details() const;

 private:
  void send_add();
  void reveal_details();
  Sender send_;
  std::vector<QPushButton*> tiles_;
  std::vector<QLabel*> tile_captions_;
  QStackedWidget* stack_ = nullptr;
  QLabel* ndi_hint_ = nullptr;
  // Devices page.
  QWidget* devices_page_ = nullptr;
  QVBoxLayout* devices_box_ = nullptr;
  QLabel* devices_note_ = nullptr;
  std::vector<QPushButton*> device_buttons_;
  std::vector<std::string> devices_shown_;
  // Address page.
  QWidget* address_page_ = nullptr;
  QLabel* address_hint_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* add_ = nullptr;
  QCheckBox* transparent_ = nullptr;
  std::optional<AddKind> kind_;
  // Colour page.
  QWidget* colors_page_ = nullptr;
  std::vector<QPushButton*> swatches_;
  // Title page: the title card editor stands above the Add button.
  QWidget* title_page_ = nullptr;
  dialogs::TitleEditor* title_editor_ = nullptr;
  QPushButton* add_title_ = nullptr;
};

}  // namespace tavlin_1::ui
