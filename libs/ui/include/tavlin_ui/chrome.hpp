#pragma once
// The window pieces every desktop application shares, as Qt widgets: rows
// in reading order, the top bar, the panel look, the theme, the language
// button and the language list laid over a window.
//
// Views are built once; the runner calls sync_direction() on every window
// when the text direction changes, and the application calls the sync()
// of its language button and overlay after each message.
#include <functional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "tavlin_ui/language_menu.hpp"
#include "tavlin_ui/theme.hpp"

class QApplication;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tavlin_ui {

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline QColor qcolor(Rgba c) { return QColor(c.r, c.g, c.b, static_cast<int>(c.a * 255.0f + 0.5f)); }

// A row whose children follow the reading order of the current language.
// A null child is a stretch that takes the free width. Spacing, margins and
// alignment are the caller's (row->box()); stretch factors and alignments
// set on the children's items stay with them when the direction changes.
class DirRow : public QWidget {
 public:
  explicit DirRow(std::vector<QWidget*> children, QWidget* parent = nullptr);
  QHBoxLayout* box() const { return box_; }
  // Re-lays the children when the direction changed since the last call.
  void sync();
  // The children as they stand on screen, left to right (nullptr for a
  // stretch).
  std::vector<QWidget*> on_screen() const;

 private:
  void lay_out(bool rtl);
  std::vector<QWidget*> children_;
  QHBoxLayout* box_;
  bool rtl_ = false;
  bool rtl_laid_ = false;  // the direction the box's items are in
};

DirRow* dir_row(std::vector<QWidget*> children, QWidget* parent = nullptr);

// Re-lays every DirRow inside `root` (the runner does this for each window
// when the language changes direction).
void sync_direction(QWidget* root);
// sync_direction, and every LanguageButton inside `root` shows the current
// language (the runner does this when the language changes).
void sync_chrome(QWidget* root);

// The header of a main window: brand and title on the start side, then a
// stretch, the application's own controls and the language button.
class TopBar : public QFrame {
 public:
  TopBar(std::string_view title, QWidget* trailing, QWidget* language_button, QWidget* parent = nullptr);
  void set_title(std::string_view title);
  DirRow* row() const { return row_; }
  QLabel* brand() const { return brand_; }
  QLabel* title() const { return title_; }

 private:
  DirRow* row_;
  QLabel* brand_;
  QLabel* title_;
};

TopBar* top_bar(std::string_view title, QWidget* trailing, QWidget* language_button);

// Style sheet of the framed panels, for a widget with the given object name
// (the sheet is scoped to it so children keep their own look).
QString panel_style(const Theme& theme, const QString& object_name);
// Gives `w` the panel look (sets its object name when it has none).
void apply_panel(QWidget* w, const Theme& theme);

// The button looks of the theme. Primary (also what a button without a
// look gets), secondary and the plain text look (no background; its text
// fades on hover); danger (destructive: hang up, stop and quit) and
// success (take, start) are filled like primary in the palette's colours.
// Every look draws hover, pressed and disabled states.
enum class ButtonStyle { Primary, Secondary, Text, Danger, Success };
void set_button_style(QWidget* button, ButtonStyle style);

// The application's style sheet for `theme`: the button looks, tooltips.
QString theme_sheet(const Theme& theme);
// Palette, default font size 16, the style sheet, and the rules every
// widget gets as it is shown: buttons take no keyboard focus (a button an
// application makes focusable afterwards keeps its own keys), and labels
// are at least 1.3 times their text size high.
void apply_theme(QApplication& app, const Theme& theme = tavlin_ui::theme());
// ceil(1.3 × the font's pixel size).
int line_height_px(const QFont& font);
// Gives a label the minimum height of one line (not to labels of a fixed
// height or with a picture).
void apply_line_height(QLabel* label);

using LanguageSend = std::function<void(LanguageMessage)>;

// "🌐 <own name> ▾": sends Toggle.
class LanguageButton : public QPushButton {
 public:
  explicit LanguageButton(LanguageSend send, QWidget* parent = nullptr);
  // Shows the current language's name.
  void sync();

 private:
  QLabel* name_;
  std::string shown_;
};

// The searchable list laid over the whole window while the menu is open.
// It follows the window's size; a press on the darkened backdrop sends
// Close, presses and scrolling on the panel stay there.
class LanguageOverlay : public QWidget {
 public:
  LanguageOverlay(QWidget* window, LanguageSend send);
  void sync(const LanguageMenu& menu);

  QFrame* panel() const { return panel_; }
  QLineEdit* search_field() const { return search_; }
  // The language codes of the listed entries, in order.
  std::vector<std::string> listed_codes() const;
  // The entry button of a code, or nullptr when it is not listed.
  QPushButton* entry(std::string_view code) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuild_list(const std::string& needle, const std::string& current);
  void place();
  LanguageSend send_;
  QFrame* panel_;
  QLabel* heading_;
  QLineEdit* search_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* list_box_;
  std::vector<std::pair<std::string, QPushButton*>> entries_;
  std::string listed_needle_ = "\x01";  // forces the first build
  std::string listed_language_;
  bool rtl_ = false;
};

// What most main windows hold: the top bar, the application's body below
// it, and the language list laid over both while the menu is open.
class MainFrame : public QWidget {
 public:
  MainFrame(std::string_view title, QWidget* trailing, QWidget* body, LanguageSend send,
            QWidget* parent = nullptr);
  TopBar* bar() const { return bar_; }
  LanguageButton* language_button() const { return button_; }
  LanguageOverlay* overlay() const { return overlay_; }
  QWidget* body() const { return body_; }
  // After each message: the menu's state and the current language.
  void sync(const LanguageMenu& menu);

 private:
  TopBar* bar_;
  LanguageButton* button_;
  QWidget* body_;
  LanguageOverlay* overlay_;
};

}  // namespace tavlin_ui
