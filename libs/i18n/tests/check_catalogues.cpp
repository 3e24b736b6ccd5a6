// Checks the translation catalogues in a folder (catalogues/<code>.json):
//
//   i18n_check_catalogues DIR
//
// - every file is named after a code of the language list and en.json exists;
// - every file parses as one JSON object whose values are all non-empty
//   strings, with no key given twice;
// - English keys are dot-separated lower-case snake-case segments under a
//   known owner, and English texts use only the known placeholder names;
// - every other catalogue holds exactly the English keys in the English
//   order, and each text holds the same set of placeholders as its English
//   text;
// - the layout is "{", one member per line indented by two spaces, "}",
//   with at most one final line feed;
// - no catalogue other than English leaves more than 15 % of its texts the
//   same as English, counting only texts of more than one word (a single
//   word such as "Zoom", "SRT" or a product name is often the right
//   translation), so a copied or half-done catalogue is caught.
//
// Prints one line per problem and exits with 1 when there is any.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin_i18n/languages.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwners[] = {"common", "studio", "titles", "replay", "call", "social", "output"};
constexpr std::string_view kPlaceholders[] = {"n",    "error",  "name", "path",    "url",    "secs", "speed",
                                              "pct",  "gb",     "px",   "slot",    "min",    "ms",   "kbps",
                                              "time", "angles", "q",    "msg",     "folder", "in",   "out",
                                              "size", "loss",   "rtt",  "keyword", "list",   "total"};

struct Catalogue {
  std::string file;
  std::vector<std::pair<std::string, std::string>> members;  // in file order
};

struct Report {
  int problems = 0;
  template <class... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    ++problems;
    std::fputs(fmt::format(format, std::forward<Args>(args)...).c_str(), stderr);
    std::fputc('\n', stderr);
  }
};

// Texts of more than one word once placeholders are left out: only those
// count towards the share of texts left in English.
bool several_words(std::string_view text) {
  bool in_word = false, in_placeholder = false;
  int words = 0;
  for (char c : text) {
    if (c == '{') in_placeholder = true;
    if (!in_placeholder && static_cast<unsigned char>(c) > ' ') {
      if (!in_word) ++words;
      in_word = true;
    } else {
      in_word = false;
    }
    if (c == '}') in_placeholder = false;
  }
  return words > 1;
}

constexpr double kMaxEnglishShare = 0.15;

// The names of the "{name}" placeholders in a text: a brace, one or more
// lower-case letters or underscores, a closing brace.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> out;
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    size_t end = open + 1;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) ++end;
    if (end > open + 1 && end < text.size() && text[end] == '}')
      out.emplace(text.substr(open + 1, end - open - 1));
  }
  return out;
}

bool valid_key(std::string_view key) {
  size_t dot = key.find('.');
  if (dot == std::string_view::npos) return false;
  if (std::find(std::begin(kOwners), std::end(kOwners), key.substr(0, dot)) == std::end(kOwners))
    return false;
  // Segments: [a-z0-9_]+, starting with a letter, none empty.
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('.', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view seg = key.substr(start, end - start);
    if (seg.empty() || !(seg[0] >= 'a' && seg[0] <= 'z')) return false;
    for (char c : seg)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    start = end + 1;
  }
  return true;
}

std::string join(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "{" : ", {") + n + "}";
  return out.empty() ? "none" : out;
}

// Reads, parses and checks the layout of one file. Returns false when the
// file cannot be used for the comparisons at all.
bool read_catalogue(const fs::path& path, Catalogue& out, Report& report) {
  out.file = path.filename().string();
  auto bytes = tavlin::files::read_file(path);
  if (!bytes) {
    report.add("{}: cannot read: {}", out.file, bytes.error().to_string());
    return false;
  }
  auto value = tavlin::json::parse(*bytes);
  if (!value) {
    report.add("{}: not valid JSON: {}", out.file, value.error().to_string());
    return false;
  }
  if (!value->is_object()) {
    report.add("{}: not a JSON object", out.file);
    return false;
  }
  std::set<std::string_view> seen;
  bool usable = true;
  for (const auto& m : value->members()) {
    if (!seen.insert(m.key).second) {
      report.add("{}:{}: key `{}` given twice", out.file, m.key_position.line, m.key);
      usable = false;
    }
    if (!m.value.is_string()) {
      report.add("{}:{}: the value of `{}` is not a string", out.file, m.key_position.line, m.key);
      usable = false;
      continue;
    }
    if (m.value.text().empty())
      report.add("{}:{}: the text of `{}` is empty", out.file, m.key_position.line, m.key);
    out.members.emplace_back(m.key, m.value.text());
  }

  // Layout: "{" / one member per line / "}".
  std::string_view text = *bytes;
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (size_t from = 0;;) {
    size_t nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  const auto& members = value->members();
  if (lines.size() != members.size() + 2 || lines.front() != "{" || lines.back() != "}") {
    report.add("{}: expected \"{{\", {} member lines and \"}}\" on {} lines, found {} lines", out.file,
               members.size(), members.size() + 2, lines.size());
    return usable;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    std::string_view line = lines[i + 1];
    size_t line_no = i + 2;
    bool last = i + 1 == members.size();
    if (!line.starts_with("  \"") || line.starts_with("   ")) {
      report.add("{}:{}: a member line starts with exactly two spaces and its key", out.file, line_no);
      continue;
    }
    if (line.ends_with(",") == last) {
      report.add("{}:{}: {}", out.file, line_no, last ? "comma after the last member" : "missing comma");
      continue;
    }
    if (!last) line.remove_suffix(1);
    // The line on its own must be exactly this member.
    auto one = tavlin::json::parse(fmt::format("{{{}}}", line));
    if (!one || one->members().size() != 1 || one->members()[0].key != members[i].key) {
      report.add("{}:{}: the line does not hold exactly the member `{}`", out.file, line_no, members[i].key);
    }
  }
  return usable;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: i18n_check_catalogues DIR\n", stderr);
    return 2;
  }
  fs::path dir = argv[1];
  Report report;

  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  for (const auto& f : files) {
    std::string code = f.stem().string();
    auto entry = tavlin_i18n::language(code);
    if (!entry || entry->code != code)
      report.add("{}: `{}` is not a code of the language list (letter case counts)", f.filename().string(),
                 code);
  }

  Catalogue english;
  if (!read_catalogue(dir / "en.json", english, report)) {
    std::fprintf(stderr, "%d problem(s)\n", report.problems);
    return 1;
  }
  std::map<std::string, std::set<std::string>, std::less<>> english_placeholders;
  for (const auto& [key, text] : english.members) {
    if (!valid_key(key)) report.add("en.json: `{}` is not a valid key", key);
    auto names = placeholders(text);
    for (const auto& n : names)
      if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), n) == std::end(kPlaceholders))
        report.add("en.json: `{}` uses the unknown placeholder {{{}}}", key, n);
    english_placeholders.emplace(key, std::move(names));
  }

  size_t checked = 1;
  for (const auto& f : files) {
    if (f.filename() == "en.json") continue;
    Catalogue cat;
    if (!read_catalogue(f, cat, report)) continue;
    ++checked;
    std::set<std::string_view> keys;
    for (const auto& [key, text] : cat.members) keys.insert(key);
    for (const auto& [key, text] : english.members)
      if (!keys.contains(key)) report.add("{}: missing key `{}`", cat.file, key);
    for (const auto& [key, text] : cat.members)
      if (!english_placeholders.contains(key)) report.add("{}: key `{}` is not in English", cat.file, key);
    // Order: the common keys must come in the English order.
    std::vector<std::string_view> english_order, order;
    for (const auto& [key, text] : english.members)
      if (keys.contains(key)) english_order.push_back(key);
    for (const auto& [key, text] : cat.members)
      if (english_placeholders.contains(key)) order.push_back(key);
    for (size_t i = 0; i < order.size() && i < english_order.size(); ++i) {
      if (order[i] != english_order[i]) {
        report.add("{}: `{}` is out of order (English has `{}` here)", cat.file, order[i], english_order[i]);
        break;
      }
    }
    std::map<std::string_view, std::string_view> english_text;
    for (const auto& [key, text] : english.members) english_text.emplace(key, text);
    size_t same = 0;
    for (const auto& [key, text] : cat.members) {
      auto it = english_text.find(key);
      if (it != english_text.end() && it->second == text && several_words(text)) ++same;
    }
    if (!cat.members.empty() &&
        static_cast<double>(same) > kMaxEnglishShare * static_cast<double>(cat.members.size()))
      report.add("{}: {} of {} texts are the same as English (at most 15 % may be)", cat.file, same,
                 cat.members.size());
    for (const auto& [key, text] : cat.members) {
      auto it = english_placeholders.find(key);
      if (it == english_placeholders.end()) continue;
      auto names = placeholders(text);
      if (names != it->second)
        report.add("{}: `{}` has placeholders {} but English has {}", cat.file, key, join(names),
                   join(it->second));
    }
  }

  if (report.problems) {
    std::fprintf(stderr, "%d problem(s) in %zu catalogue(s)\n", report.problems, checked);
    return 1;
  }
  std::printf("%zu catalogue(s) with %zu keys each are consistent\n", checked, english.members.size());
  return 0;
}
