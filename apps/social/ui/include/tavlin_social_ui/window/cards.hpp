#pragma once
// The comment pieces of the window: the round profile picture (or the
// initials on the platform colour), the comment card of the feed and
// favourites tabs, and the row of the approved queue with its in-place
// editor. Each is built once and shows another comment after sync(), so a
// list reuses its widgets.
//
// Threads: interface thread only.
#include <cstdint>
#include <string>
#include <unordered_map>

#include <QFrame>
#include <QImage>
#include <QWidget>

#include "tavlin_social/app/app.hpp"
#include "tavlin_social_ui/window/common.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavlin_ui {
class DirRow;
}

namespace tavlin_4::ui {

// Window pictures of the cached profile pictures, made once per address.
class PictureCache {
 public:
  // The picture of `address`, or nullptr while the app has none.
  const QImage* get(const App& app, const std::string& address);
  size_t size() const { return images_.size(); }

 private:
  std::unordered_map<std::string, QImage> images_;
};

class Avatar : public QWidget {
 public:
  Avatar(int size, PictureCache& pictures, QWidget* parent = nullptr);
  void sync(const App& app, const model::Comment& c);
  // What it draws: a picture, or the initials on `colour`.
  bool shows_picture() const { return image_ != nullptr; }
  const std::string& initials() const { return initials_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int size_;
  PictureCache& pictures_;
  const QImage* image_ = nullptr;
  std::string initials_;
  Rgba colour_;
};

class CommentCard : public QFrame {
 public:
  CommentCard(Sender send, PictureCache& pictures, QWidget* parent = nullptr);
  void sync(const App& app, const model::Comment& c, bool in_favourites);
  uint64_t id() const { return id_; }

  QLabel* author() const { return author_; }
  QLabel* username() const { return username_; }
  QLabel* text() const { return text_; }
  QPushButton* pin() const { return pin_; }
  QPushButton* favourite() const { return favourite_; }
  QPushButton* block() const { return block_; }
  QPushButton* approve() const { return approve_; }
  QPushButton* air() const { return air_; }
  QPushButton* remove() const { return remove_; }
  Avatar* avatar() const { return avatar_; }

 private:
  uint64_t id_ = 0;
  Avatar* avatar_;
  QLabel *badge_, *author_, *username_, *photo_, *time_, *text_;
  QPushButton *pin_, *favourite_, *block_, *approve_, *air_, *remove_;
  tavlin_ui::DirRow *header_, *actions_, *row_;
};

class QueueRow : public QFrame {
 public:
  QueueRow(Sender send, PictureCache& pictures, QWidget* parent = nullptr);
  void sync(const App& app, size_t position, const model::Comment& c);
  uint64_t id() const { return id_; }

  QLineEdit* editor() const { return editor_; }
  QLabel* text() const { return text_; }
  QPushButton* air() const { return air_; }
  QPushButton* edit() const { return edit_; }
  QPushButton* save() const { return save_; }

 private:
  uint64_t id_ = 0;
  QLabel *number_, *badge_, *author_, *text_;
  Avatar* avatar_;
  QWidget *shown_, *editing_;
  QLineEdit* editor_;
  QPushButton *cancel_, *save_, *air_, *up_, *edit_, *remove_;
  tavlin_ui::DirRow *head_, *edit_row_, *buttons_, *row_;
};

}  // namespace tavlin_4::ui
