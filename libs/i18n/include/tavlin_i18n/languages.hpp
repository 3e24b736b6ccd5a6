#pragma once
// The fixed list of the 134 interface languages.
#include <optional>
#include <span>
#include <string_view>

namespace tavlin_i18n {

// One interface language. The texts point into static storage, so a
// Language is cheap to copy and valid for the whole run.
struct Language {
  std::string_view code;  // BCP 47 tag as the catalogues name it: "en", "zh-CN", "mni-Mtei"
  std::string_view name;  // the language's own name for itself ("Português")
  bool rtl = false;       // written right to left

  friend bool operator==(const Language&, const Language&) = default;
};

// All 134 languages: en, pt, es first, then the others in ascending byte
// order of their codes. Constant for the life of the program.
std::span<const Language> languages();

// The English entry (en, "English", left to right).
const Language& english();

// The first language whose code equals `code` ignoring ASCII letter case
// ("ZH-cn" finds zh-CN); nothing for codes not in the list ("pt-BR").
std::optional<Language> language(std::string_view code);

}  // namespace tavlin_i18n
