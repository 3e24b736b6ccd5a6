#pragma once
// Call's dialogs on the window kit's dialog layer: the QR code of an
// invite, the settings (a working copy until Save), renaming a slot and the
// chat with one guest. A body is made when its dialog opens and dropped
// when it closes.
//
// Threads: interface thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "tavlin_call_ui/view/common.hpp"
#include "tavlin_ui/dialog_layer.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace call::ui {

class QrBody : public QWidget {
 public:
  QrBody(const app::dialog::Qr& qr, Sender send, QWidget* parent = nullptr);
  void sync();
  QLabel* picture() const { return picture_; }

 private:
  QLabel *hint_, *picture_, *link_;
  QPushButton* copy_;
};

class SettingsBody : public QWidget {
 public:
  explicit SettingsBody(Sender send, QWidget* parent = nullptr);
  void sync(const app::dialog::Settings& settings);

  QWidget* port_row() const { return port_row_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* relay_url() const { return relay_url_; }
  QLineEdit* turn_pass() const { return turn_pass_; }
  QLineEdit* srt_port() const { return srt_port_; }
  QPushButton* local() const { return local_; }
  QPushButton* relay() const { return relay_; }
  QPushButton* save() const { return save_; }
  QPushButton* cancel() const { return cancel_; }

 private:
  Sender send_;
  QLabel *server_title_, *relay_hint_, *local_hint_, *port_label_, *turn_title_, *turn_hint_, *srt_title_,
      *srt_port_label_, *size_title_, *folder_title_, *folder_;
  QPushButton *local_, *relay_, *choose_, *cancel_, *save_;
  QLineEdit *relay_url_, *port_, *turn_url_, *turn_user_, *turn_pass_, *srt_port_;
  QWidget* port_row_;
  QCheckBox *srt_, *full_hd_;
  QLabel *srt_text_, *full_hd_text_;  // wrapping captions beside the boxes
};

class RenameBody : public QWidget {
 public:
  explicit RenameBody(Sender send, QWidget* parent = nullptr);
  void sync(const app::dialog::Rename& rename);
  QLineEdit* field() const { return field_; }

 private:
  QLineEdit* field_;
  QLabel* hint_;
  QPushButton *cancel_, *save_;
};

class ChatBody : public QWidget {
 public:
  explicit ChatBody(Sender send, QWidget* parent = nullptr);
  void sync(const App& app, const app::dialog::Chat& chat);
  QLineEdit* input() const { return input_; }
  // The bubbles, oldest first.
  std::vector<QWidget*> bubbles() const { return bubbles_; }

 private:
  void rebuild(const App& app, uint8_t slot);
  Sender send_;
  QScrollArea* scroll_;
  QVBoxLayout* lines_;
  std::vector<QWidget*> rows_;
  std::vector<QWidget*> bubbles_;
  QLineEdit* input_;
  QPushButton* send_button_;
  // What the bubbles were built from: lines, direction, the guest's name.
  tavlin_ui::Changed<std::pair<std::vector<engine::ChatLine>, std::pair<bool, std::string>>> built_;
};

class DialogLayer : public tavlin_ui::DialogLayer {
 public:
  DialogLayer(Sender send, QWidget* parent = nullptr);
  void sync(const App& app);

 private:
  Sender send_;
  tavlin_ui::Changed<std::pair<size_t, uint8_t>> shown_;  // dialog kind and slot
};

}  // namespace call::ui
