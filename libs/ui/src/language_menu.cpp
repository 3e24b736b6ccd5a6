/*
 * Keeps the state of the language menu and computes its contents and position. update applies a
 * message to the open flag and the search text and returns a task for the caller to run.
 * filter_languages narrows the known languages by a search text, lowercasing both sides before
 * matches compares them. The two layout functions are pure and mirror their result for
 * right-to-left languages.
 */
#include "tavlin_ui/language_menu.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>

namespace tavlin_ui {

Task<LanguageMessage> LanguageMenu::update(LanguageMessage message) {
  return std::visit(tavlin::overloaded{
                        [this](language_message::Toggle) {
                          open = !open;
                          // Cleared on opening as well as closing, because Close and Pick leave
                          // the old search text behind.
                          search.clear();
                          return open ? Task<LanguageMessage>::focus_widget(std::string(language_search_id))
                                      : Task<LanguageMessage>::none();
                        },
                        [this](language_message::Close) {
                          open = false;
                          return Task<LanguageMessage>::none();
                        },
                        [this](language_message::Search& m) {
                          search = std::move(m.text);
                          return Task<LanguageMessage>::none();
                        },
                        [this](language_message::Pick& m) {
                          // Written even when the code is already current: the choice is
                          // remembered for the next start.
                          tavlin_i18n::choose(app, m.code);
                          open = false;
                          return Task<LanguageMessage>::none();
                        },
                    },
                    message);
}

// The root locale keeps the result independent of the user's language. Under Turkish rules "I"
// would become a dotless i, and "it" would no longer find "Italiano".
std::string lowercase(std::string_view text) {
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The needle must already be lower case. Names match anywhere but codes only from the start, so
// "r" does not find the code "fr".
bool matches(const tavlin_i18n::Language& language, std::string_view needle) {
  if (needle.empty()) return true;
  if (lowercase(language.name).find(needle) != std::string::npos) return true;
  return lowercase(language.code).starts_with(needle);
}

std::vector<tavlin_i18n::Language> filter_languages(std::string_view search) {
  std::string needle = lowercase(search);
  std::vector<tavlin_i18n::Language> out;
  for (const auto& l : tavlin_i18n::languages())
    if (matches(l, needle)) out.push_back(l);
  return out;
}

// Sizes shrink to zero in a window smaller than its margins. The inner max keeps the upper bound
// of the clamp from falling below its lower bound, which std::clamp does not allow.
Rect menu_placement(int window_width, int window_height, int panel_height, bool rtl) {
  int width = std::clamp(window_width - 2 * sizes::menu_margin_x, 0, sizes::menu_width);
  int height = std::clamp(window_height - 2 * sizes::menu_margin_y, 0, std::max(panel_height, 0));
  int x = rtl ? sizes::menu_margin_x : std::max(window_width - sizes::menu_margin_x - width, 0);
  return Rect{x, sizes::menu_margin_y, width, height};
}

std::array<TopBarPart, 4> top_bar_order(bool rtl) {
  std::array<TopBarPart, 4> parts{TopBarPart::Brand, TopBarPart::Space, TopBarPart::Trailing,
                                  TopBarPart::LanguageButton};
  if (rtl) std::reverse(parts.begin(), parts.end());
  return parts;
}

}  // namespace tavlin_ui
