/*
 * Shows the sound mixer, buses, scopes and alerts, and sends out what the user does there as
 * messages. State comes in through sync, which takes the Zezuvu state by const reference, so
 * nothing here can change it directly. The panel, the mixer with its strips and the buses body
 * hold a Sender for the way back; the scopes and alerts bodies take none and just display. The
 * widgets live on between syncs, so they also remember what was last shown.
 */
#pragma once
// The side panel beside the inputs: tab row and the bodies of its four
// tabs (audio mixer, buses and headphones, scopes, alerts).
#include <array>
#include <functional>
#include <map>
#include <vector>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>

#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_studio_ui/view/picture.hpp"
#include "tavlin_ui/chrome.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace tavlin_1::ui::view {

// One input's channel strip.
class Strip : public QWidget {
 public:
  Strip(InputId id, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app, const engine::InputInfo& input, bool relabel);
  InputId id() const { return id_; }
  QLabel* name() const { return name_; }
  Fader* fader() const { return fader_; }
  QLabel* readout() const { return readout_; }
  QPushButton* mute() const { return mute_; }
  QPushButton* solo() const { return solo_; }
  QPushButton* afv() const { return afv_; }
  // The index is not checked and runs from 0 to 7, in the order of bus_letter: 0 is "M", 1 is "A".
  // BusesBody counts the same way but has no entry for 0.
  QPushButton* bus(size_t b) const { return buses_[b]; }

 private:
  InputId id_;
  Sender send_;
  QLabel* name_;
  Fader* fader_;
  LevelBar* left_;
  LevelBar* right_;
  QLabel* readout_;
  QPushButton* mute_;
  QPushButton* solo_;
  QPushButton* afv_;
  std::array<QPushButton*, 8> buses_{};
};

class MixerBody : public QWidget {
 public:
  MixerBody(Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app, bool relabel);
  // The strips in their on-screen order.
  std::vector<Strip*> strips() const;
  Fader* master() const { return master_; }
  QPushButton* master_mute() const { return master_mute_; }

 private:
  Sender send_;
  QHBoxLayout* strips_box_;
  std::map<InputId, Strip*> strips_;
  // The map iterates by input id, which need not be the order on screen, so the order is kept
  // separately.
  std::vector<InputId> order_;
  QLabel* master_name_;
  Fader* master_;
  LevelBar* master_left_;
  LevelBar* master_right_;
  QLabel* master_readout_;
  QPushButton* master_mute_;
};

class BusesBody : public QWidget {
 public:
  BusesBody(Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app, bool relabel);
  // b is the bus number from 1 to 7, not an array index: bus 1 is buses_[0] and bus 7 is
  // buses_[6]. Passing 0 wraps the unsigned subtraction and reads outside the array, since the
  // master has its fader in MixerBody.
  Fader* bus_fader(size_t b) const { return buses_[b - 1].fader; }
  QPushButton* bus_mute(size_t b) const { return buses_[b - 1].mute; }
  QPushButton* headphones() const { return on_; }
  QComboBox* source() const { return source_; }
  Fader* headphone_volume() const { return volume_; }

 private:
  struct BusStrip {
    Fader* fader;
    LevelBar* left;
    LevelBar* right;
    QPushButton* mute;
  };
  Sender send_;
  QLabel* hint_;
  std::array<BusStrip, 7> buses_{};
  QLabel* title_;
  QPushButton* on_;
  bool shown_on_ = false;
  QComboBox* source_;
  Fader* volume_;
  QLabel* phones_hint_;
};

class ScopesBody : public QWidget {
 public:
  explicit ScopesBody(QWidget* parent = nullptr);
  void sync(const Zezuvu& app, bool relabel);
  QLabel* waiting() const { return waiting_; }
  PictureBox* waveform() const { return waveform_; }

 private:
  QLabel* waiting_;
  QWidget* shown_;
  QLabel* wave_caption_;
  QLabel* vector_caption_;
  PictureBox* waveform_;
  PictureBox* vectorscope_;
  uint64_t generation_ = 0;
};

class AlertsBody : public QWidget {
 public:
  explicit AlertsBody(QWidget* parent = nullptr);
  // The default for now is evaluated afresh at each call; passing an instant fixes the ages, which
  // makes them repeatable in a test.
  void sync(const Zezuvu& app, bool relabel, Steady::time_point now = Steady::now());
  QLabel* fine() const { return fine_; }
  // Text and age of each shown item.
  std::vector<std::pair<std::string, std::string>> items() const;

 private:
  struct Item {
    QFrame* card;
    QLabel* text;
    QLabel* age;
  };
  QLabel* fine_;
  QVBoxLayout* list_;
  std::vector<Item> items_;
};

class SidePanelView : public QFrame {
 public:
  SidePanelView(Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app, bool relabel);
  tavlin_ui::DirRow* tabs() const { return tabs_; }
  // The enum value is used directly as the index, so the values of SidePanel must stay within 0 to
  // 3 and match the order of tab_.
  QPushButton* tab(SidePanel p) const { return tab_[size_t(p)]; }
  MixerBody* mixer() const { return mixer_; }
  BusesBody* buses() const { return buses_; }
  ScopesBody* scopes() const { return scopes_; }
  AlertsBody* alerts() const { return alerts_; }
  QStackedWidget* stack() const { return stack_; }

 private:
  Sender send_;
  tavlin_ui::DirRow* tabs_;
  std::array<QPushButton*, 4> tab_{};
  // SIZE_MAX cannot be a real alert count and -1 below is no page index, so both differ from the
  // first real value; starting at 0 would look like something already shown.
  size_t alerts_shown_ = SIZE_MAX;
  int shown_page_ = -1;
  QStackedWidget* stack_;
  MixerBody* mixer_;
  BusesBody* buses_;
  ScopesBody* scopes_;
  AlertsBody* alerts_;
};

}  // namespace tavlin_1::ui::view
