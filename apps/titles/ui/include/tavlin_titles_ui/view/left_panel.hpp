#pragma once
// The left panel of the Titles window: the Layers and Library tabs, the
// layer list (frontmost layer first) with its add buttons, and the
// template library.
//
// Threads: interface thread only.
#include <memory>
#include <vector>

#include <QFrame>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <tavlin_ui/picture.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles_ui/view/widgets.hpp"

namespace tavlin_5::view {

// One layer of the list: a button that selects it, holding the eye, the
// kind sign, the name and the ↑ ↓ ✕ buttons (which do not select).
class LayerRow : public QPushButton {
 public:
  explicit LayerRow(Send send, QWidget* parent = nullptr);
  void sync(size_t index, const Layer& layer, bool selected);
  size_t index() const { return index_; }
  QPushButton* eye() const { return eye_; }
  QPushButton* up() const { return up_; }
  QPushButton* down() const { return down_; }
  QPushButton* remove() const { return remove_; }
  QLabel* name() const { return name_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  size_t index_ = 0;
  QPushButton* eye_;
  QLabel* sign_;
  QLabel* name_;
  QPushButton* up_;
  QPushButton* down_;
  QPushButton* remove_;
};

class LayersView : public QWidget {
 public:
  explicit LayersView(Send send, QWidget* parent = nullptr);
  void sync(const App& app, bool relabel);
  // The rows top to bottom.
  const std::vector<LayerRow*>& rows() const { return rows_; }
  QPushButton* add_button(size_t i) const { return adds_[i]; }

 private:
  Send send_;
  Labels labels_;
  std::vector<QPushButton*> adds_;
  QVBoxLayout* list_;
  std::vector<LayerRow*> rows_;
};

// One library entry: its thumbnail (or "Cannot be opened") and its name.
class LibraryEntry : public QPushButton {
 public:
  LibraryEntry(const LibraryItem& item, Send send, QWidget* parent = nullptr);
  void sync(const LibraryItem& item, bool current);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QLabel* broken() const { return broken_; }

 private:
  tavlin_ui::PictureBox* thumb_;
  QLabel* broken_;
  QLabel* name_;
};

class LibraryView : public QWidget {
 public:
  explicit LibraryView(Send send, QWidget* parent = nullptr);
  void sync(const App& app, bool relabel);
  QLabel* state_line() const { return state_; }
  const std::vector<LibraryEntry*>& entries() const { return entries_; }
  QPushButton* folder_button() const { return folder_; }

 private:
  Send send_;
  Labels labels_;
  QLabel* folder_text_;
  QPushButton* folder_;
  QLabel* state_;
  QScrollArea* scroll_;
  QVBoxLayout* list_;
  std::vector<LibraryEntry*> entries_;
  tavlin_ui::Changed<std::vector<fs::path>> listed_;
};

class LeftPanel : public QFrame {
 public:
  explicit LeftPanel(Send send, QWidget* parent = nullptr);
  void sync(const App& app, bool relabel);
  LayersView* layers() const { return layers_; }
  LibraryView* library() const { return library_; }
  QPushButton* layers_tab() const { return layers_tab_; }
  QPushButton* library_tab() const { return library_tab_; }

 private:
  Labels labels_;
  QPushButton* layers_tab_;
  QPushButton* library_tab_;
  LayersView* layers_;
  LibraryView* library_;
};

}  // namespace tavlin_5::view
