#pragma once
// Interface texts in 134 languages.
//
// Every text the desktop programs show is looked up by a translation key
// ("studio.output.failed") in the catalogue of the current language, then
// in English, then the key itself is shown. The current language is one
// process-wide state behind a reader-writer lock; t() and tf() may be called
// from any thread at any time, also before init().
//
//   tavlin_i18n::init("tavlin-studio");            // once, at start
//   label->setText(q(tavlin_i18n::t("studio.record")));
//   notify(tavlin_i18n::tf("studio.output.failed", {{"error", text}}));
//   tavlin_i18n::choose("tavlin-studio", "pt");    // from the language menu
#include <charconv>
#include <concepts>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "tavlin_i18n/languages.hpp"

namespace tavlin_i18n {

// ---- catalogues -------------------------------------------------------

// Hash map with heterogeneous lookup, so a string_view key needs no copy.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// The parsed form of one catalogue: translation key -> interface text.
using Table = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// The stored JSON text of the catalogue whose code equals `code` byte for
// byte (letter case counts), exactly as embedded; nothing when no catalogue
// has that code. The signalling hub serves these texts to the guest page.
std::optional<std::string_view> catalogue_json(std::string_view code);
// Same as catalogue_json.
inline std::optional<std::string_view> catalogue_text(std::string_view code) { return catalogue_json(code); }

// The codes that have a catalogue of their own, in language-list order.
// A listed language without one shows English texts.
std::span<const std::string_view> catalogue_codes();

// Parses the catalogue of exactly `code` (case-sensitive). Nothing when no
// catalogue has that code or its text is not a JSON object of strings.
// Parsing takes a few milliseconds: call it on a language change, never
// per lookup.
std::optional<Table> load_table(std::string_view code);

// Parses catalogue JSON text (one object whose values are all strings).
// When a key appears twice the later text wins.
std::optional<Table> parse_table(std::string_view json);

// ---- the process-wide language state -------------------------------------

// The current language. Tables are immutable once published and shared by
// reference, so a snapshot stays valid after the language changes.
struct State {
  std::string code = "en";
  bool rtl = false;
  std::shared_ptr<const Table> table;     // the current language's catalogue (may be empty)
  std::shared_ptr<const Table> fallback;  // English; never replaced after first use
};

// A copy of the process-wide state (STATE), taken under its shared lock.
// STATE is created on first use from whichever thread comes first and never
// destroyed (detached threads may look texts up while the process exits).
State snapshot();

// The current language's list entry (English when the code is somehow not
// listed).
Language current_language();
// The current language is written right to left (what dir_row follows).
bool is_rtl();

// The text of `key` in the current language, else in English, else the key
// itself. Never fails; the result is the caller's own copy.
std::string t(std::string_view key);

// ---- placeholders --------------------------------------------------------

// One placeholder value for tf(): the name without braces and the value's
// display text (numbers in plain decimal, texts as they are).
struct Arg {
  std::string_view name;
  std::string value;

  Arg(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Arg(std::string_view n, std::string_view v) : name(n), value(v) {}
  Arg(std::string_view n, const char* v) : name(n), value(v ? v : "") {}
  // Integers in decimal, bools as true/false; floating-point values in
  // the shortest plain decimal that reads back to the same value, never
  // with an exponent (2.0 -> "2", 0.1f -> "0.1", 1e20 -> "1000…0").
  template <class T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, char>) Arg(std::string_view n, T v)
      : name(n), value(number_text(v)) {}

 private:
  template <class T>
  static std::string number_text(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      char buf[512];  // the longest fixed form of a double is 309 digits and a sign
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
      if (ec == std::errc()) return std::string(buf, end);
    }
    return fmt::format("{}", v);
  }
};

// Replaces, for each argument in order, every non-overlapping "{name}" in
// `text` scanning from the left. A replacement is not searched again for the
// same name, but later arguments do search it. Placeholders that no
// argument names stay as written.
std::string fill(std::string text, std::span<const Arg> args);

// t(key) with its placeholders replaced by fill().
std::string tf(std::string_view key, std::span<const Arg> args);
inline std::string tf(std::string_view key, std::initializer_list<Arg> args) {
  return tf(key, std::span<const Arg>(args.begin(), args.size()));
}

// ---- choosing the language -------------------------------------------------

// Makes `code` current (looked up ignoring ASCII case; an unlisted code
// gives English). The catalogue is parsed before the lock is taken; the
// exclusive lock is held only to swap code, flag and table.
void set_language(std::string_view code);

// <config>/tavlin/<app_id>.lang, or nothing when there is no configuration
// folder.
std::optional<std::filesystem::path> settings_path(std::string_view app_id);

// Sets the language at start: the code in the application's .lang file when
// it names a listed language, else the system language. Never writes the
// file.
void init(std::string_view app_id);

// The operator picked `code`: makes it current and writes it, exactly as
// given, to the application's .lang file. Failures to write are ignored.
void choose(std::string_view app_id, std::string_view code);

// The user's system language mapped onto one of the 134 codes ("en" when
// nothing fits). Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::string system_language();

// The language code for one locale text ("pt_BR.UTF-8", "zh-Hant-TW", "C"),
// or for no locale at all; always one of the 134 codes.
std::string language_for_locale(std::optional<std::string_view> locale);

// The user's preferred locale from an environment lookup (getenv in
// system_language): the first entry of LANGUAGE, unless the messages locale
// is C or POSIX, else the first set of LC_ALL, LC_MESSAGES, LANG. The
// codeset (".UTF-8") and modifier ("@euro") are removed.
std::optional<std::string> preferred_locale(const std::function<const char*(const char*)>& getenv_fn);

}  // namespace tavlin_i18n
