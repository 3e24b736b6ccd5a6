// Choosing the interface language: the per-application .lang file and the
// system locale.
#include <cstdlib>
#include <system_error>

#include "tavlin/files.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_i18n {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// "de_DE.UTF-8@euro" -> "de_DE".
std::string strip_codeset(std::string_view locale) {
  size_t end = locale.find_first_of(".@");
  return std::string(locale.substr(0, end));
}

}  // namespace

std::optional<std::filesystem::path> settings_path(std::string_view app_id) {
  // Application ids are fixed names like "tavlin-studio"; refuse anything
  // that would leave the folder.
  if (app_id.empty() || app_id == "." || app_id == ".." ||
      app_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  // A relative folder (no $HOME and no $XDG_CONFIG_HOME) is no
  // configuration folder: the file would land wherever the program runs.
  auto dir = tavlin::files::config_dir();
  if (dir.empty() || dir.is_relative()) return std::nullopt;
  std::string file(app_id);
  file += ".lang";
  return dir / "tavlin" / file;
}

void init(std::string_view app_id) {
  std::string code;
  if (auto path = settings_path(app_id)) {
    // A language file holds a few bytes; anything large is not one.
    if (auto bytes = tavlin::files::read_file(*path, 4096)) {
      if (auto entry = language(trim(*bytes))) code = entry->code;
    }
  }
  if (code.empty()) code = system_language();
  set_language(code);
}

void choose(std::string_view app_id, std::string_view code) {
  set_language(code);
  auto path = settings_path(app_id);
  if (!path) return;
  // The choice still holds for this run when the file cannot be written.
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  (void)tavlin::files::atomic_write(*path, code);
}

std::optional<std::string> preferred_locale(const std::function<const char*(const char*)>& getenv_fn) {
  auto get = [&](const char* name) -> std::string_view {
    const char* value = getenv_fn(name);
    return value ? std::string_view(value) : std::string_view();
  };
  std::string_view messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = get(name);
    if (!messages.empty()) break;
  }
  // LANGUAGE is a ":"-separated list of preferences; like gettext, it is
  // not consulted when the messages locale is C.
  if (!messages.empty() && !is_c_locale(messages)) {
    std::string_view list = get("LANGUAGE");
    while (!list.empty()) {
      size_t colon = list.find(':');
      std::string_view item = list.substr(0, colon);
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      auto stripped = strip_codeset(item);
      if (!stripped.empty()) return stripped;
    }
  }
  if (messages.empty()) return std::nullopt;
  auto stripped = strip_codeset(messages);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

std::string language_for_locale(std::optional<std::string_view> locale) {
  if (!locale) return "en";
  std::string tag(*locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (tag.starts_with("zh")) {
    for (std::string_view marker : {"tw", "hk", "mo", "hant"})
      if (tag.find(marker) != std::string::npos) return "zh-TW";
    return "zh-CN";
  }
  std::string primary = tag.substr(0, tag.find('-'));
  if (primary == "iw")
    primary = "he";
  else if (primary == "jw")
    primary = "jv";
  else if (primary == "nb" || primary == "nn")
    primary = "no";
  else if (primary == "fil")
    primary = "tl";
  if (auto entry = language(primary)) return std::string(entry->code);
  return "en";
}

std::string system_language() {
  auto locale = preferred_locale([](const char* name) -> const char* { return std::getenv(name); });
  if (!locale) return language_for_locale(std::nullopt);
  return language_for_locale(*locale);
}

}  // namespace tavlin_i18n
