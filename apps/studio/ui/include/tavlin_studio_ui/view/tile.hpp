/*
 * Shows one input and sends its switching, overlay and transport actions as messages. InputTile is
 * tied to its input by an id fixed at construction, while the position is passed to each sync, so
 * a tile can move without being rebuilt. It holds a TilePicture, which paints the thumbnail
 * itself, handles the mouse and has its own copy of the id and Sender.
 */
#pragma once
// One input's tile in the inputs panel: number, name, badges, picture,
// switching and overlay buttons, mix sources, item stepper, transport and
// error line. Built once per input (keyed by engine id) and synced.
#include <array>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_studio_ui/view/picture.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui::view {

// The 224 x 126 picture box: press sends Preview, a double click Preview
// then QuickPlay.
class TilePicture : public QWidget {
 public:
  TilePicture(InputId id, Sender send, QWidget* parent = nullptr);
  void sync(const Image& thumbnail, uint64_t generation, bool audio, float level);
  QProgressBar* level() const { return level_; }
  QLabel* placeholder() const { return placeholder_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Qt hands the first press of a double click to mousePressEvent and the second one here, so the
  // press handler has already run once by then.
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  InputId id_;
  Sender send_;
  FrameImage thumb_;
  bool audio_ = false;
  QLabel* placeholder_;
  QLabel* mic_;
  LevelBar* level_;
};

class InputTile : public QFrame {
 public:
  InputTile(InputId id, Sender send, QWidget* parent = nullptr);
  void sync(const Zezuvu& app, size_t position, const engine::InputInfo& input, bool relabel);
  InputId id() const { return id_; }

  QLabel* number() const { return number_; }
  QLabel* name() const { return name_; }
  QLabel* badges() const { return badges_; }
  TilePicture* picture() const { return picture_; }
  QWidget* switching() const { return switching_; }
  QPushButton* live() const { return live_; }
  QWidget* overlays() const { return overlay_row_; }
  QPushButton* overlay(size_t slot) const { return overlay_[slot]; }
  // Refers to the tile's own list, not a copy, so it must not outlive the tile. Its length varies,
  // unlike the eight overlay slots.
  const std::vector<QPushButton*>& sources() const { return sources_; }
  QWidget* stepper() const { return stepper_; }
  QLabel* item_text() const { return item_; }
  QWidget* transport() const { return transport_; }
  QPushButton* play() const { return play_; }
  QSlider* seek() const { return seek_; }
  QLabel* remaining() const { return remaining_; }
  QLabel* error() const { return error_; }

 private:
  InputId id_;
  Sender send_;
  tavlin_ui::Rgba border_{};
  // A default border_ is itself a valid colour, so it cannot tell whether a style was ever
  // applied; this flag can.
  bool styled_ = false;
  QLabel* number_;
  QLabel* name_;
  QLabel* badges_;
  TilePicture* picture_;
  QWidget* switching_;
  QPushButton* preview_;
  QPushButton* live_;
  QWidget* overlay_row_;
  std::array<QPushButton*, 8> overlay_{};
  QWidget* mix_;
  std::vector<QPushButton*> sources_;
  QWidget* stepper_;
  QLabel* item_;
  QWidget* transport_;
  QPushButton* play_;
  bool playing_ = false;
  QSlider* seek_;
  QLabel* remaining_;
  QLabel* error_;
  // QSlider emits valueChanged for setValue as well as for a drag; the flag marks moves made
  // during sync, so they can be told from the user's.
  bool syncing_ = false;
};

}  // namespace tavlin_1::ui::view
