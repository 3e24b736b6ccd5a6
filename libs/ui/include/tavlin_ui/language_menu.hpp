#pragma once
// The language chooser's state and messages, and the rules its views
// follow (which languages a search shows, where the list opens, the order
// of a row). Qt-free: the widgets live in chrome.hpp.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tavlin_i18n/languages.hpp>

#include "tavlin_ui/task.hpp"
#include "tavlin_ui/theme.hpp"

namespace tavlin_ui {

// Object name of the menu's search field, for Task::focus_widget.
inline constexpr std::string_view language_search_id = "tavlin-language-search";

namespace language_message {
struct Toggle {
  friend bool operator==(const Toggle&, const Toggle&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
struct Search {
  std::string text;
  friend bool operator==(const Search&, const Search&) = default;
};
struct Pick {
  std::string code;
  friend bool operator==(const Pick&, const Pick&) = default;
};
}  // namespace language_message

using LanguageMessage = std::variant<language_message::Toggle, language_message::Close,
                                     language_message::Search, language_message::Pick>;

struct LanguageMenu {
  std::string search;  // what the search field holds
  std::string app;     // application id, names the .lang file
  bool open = false;

  explicit LanguageMenu(std::string app_id) : app(std::move(app_id)) {}

  // On the interface thread. Toggle flips `open` and empties the search;
  // opening returns the task that focuses the search field. Pick makes the
  // language current and writes the application's .lang file.
  Task<LanguageMessage> update(LanguageMessage message);
};

// Full Unicode lower-casing of UTF-8 text (invalid bytes are replaced).
std::string lowercase(std::string_view text);

// The search rule: an empty needle keeps everything; else the language's
// own name lower-cased contains the needle, or its code lower-cased begins
// with it. `needle` is already lower-cased.
bool matches(const tavlin_i18n::Language& language, std::string_view needle);

// The languages the list shows for a search text, in list order.
std::vector<tavlin_i18n::Language> filter_languages(std::string_view search);

// Where the menu panel sits in a window of the given size: 48 below the
// top, 12 from the right edge, or from the left edge for a right-to-left
// language.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
Rect menu_placement(int window_width, int window_height, int panel_height, bool rtl);

// Children in reading order: as given, or reversed for right-to-left.
template <class T>
std::vector<T> reading_order(std::vector<T> items, bool rtl) {
  if (rtl) std::reverse(items.begin(), items.end());
  return items;
}

// The four parts of the top bar, left to right on screen.
enum class TopBarPart { Brand, Space, Trailing, LanguageButton };
std::array<TopBarPart, 4> top_bar_order(bool rtl);

}  // namespace tavlin_ui
