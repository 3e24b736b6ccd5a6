#include "tavlin_social/export/csv.hpp"

#include <ctime>

#include "tavlin/files.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_4::export_ {

namespace {

// Whether a spreadsheet could read the cell as a formula or command: its
// first character after any white space is one that starts one, in ASCII or
// in its full-width form (which some spreadsheets fold to ASCII), or the cell
// starts with a tab or carriage return.
bool needs_guard(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == '\t' || value.front() == '\r') return true;
  // Spreadsheets skip leading white space before a formula sign: ASCII
  // space, tab and line breaks, and the ideographic space (U+3000).
  constexpr std::string_view kIdeographicSpace = "\u3000";
  for (;;) {
    if (!value.empty() && std::string_view(" \t\r\n").find(value.front()) != std::string_view::npos)
      value.remove_prefix(1);
    else if (value.starts_with(kIdeographicSpace))
      value.remove_prefix(kIdeographicSpace.size());
    else
      break;
  }
  if (value.empty()) return false;
  if (std::string_view("=+-@|").find(value.front()) != std::string_view::npos) return true;
  // U+FF1D, U+FF0B, U+FF0D, U+FF20, U+FF5C: the full-width = + - @ |.
  for (std::string_view wide : {"\uFF1D", "\uFF0B", "\uFF0D", "\uFF20", "\uFF5C"})
    if (value.starts_with(wide)) return true;
  return false;
}

}  // namespace

std::string field(std::string_view value) {
  std::string out;
  if (needs_guard(value)) out.push_back('\'');
  out.append(value);
  if (out.find_first_of("\",\n\r") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string to_csv(std::span<const model::Comment> comments,
                   const std::function<bool(const model::Comment&)>& is_favourite) {
  std::string out = "\xEF\xBB\xBFtime,platform,author,username,message,profile_picture,photo,favourite\r\n";
  for (const auto& c : comments) {
    const std::string_view cells[] = {c.time,
                                      model::label(c.platform),
                                      c.author,
                                      c.username,
                                      c.text,
                                      c.avatar ? std::string_view(*c.avatar) : std::string_view(),
                                      c.photo ? std::string_view(*c.photo) : std::string_view(),
                                      is_favourite(c) ? "yes" : ""};
    bool first = true;
    for (auto cell : cells) {
      if (!first) out.push_back(',');
      first = false;
      out += field(cell);
    }
    out += "\r\n";
  }
  return out;
}

std::string list_csv(const model::State& state, ExportList list) {
  auto favourite = [&](const model::Comment& c) { return state.is_favourite(c.id); };
  switch (list) {
    case ExportList::Feed: {
      std::vector<model::Comment> feed(state.feed.begin(), state.feed.end());
      return to_csv(feed, favourite);
    }
    case ExportList::Queue:
      return to_csv(state.queue, favourite);
    case ExportList::Favourites:
      return to_csv(state.favourites, [](const model::Comment&) { return true; });
  }
  return to_csv({}, favourite);
}

std::string default_file_name(ExportList list) {
  const char* key = list == ExportList::Feed    ? "social.export_name_feed"
                    : list == ExportList::Queue ? "social.export_name_queue"
                                                : "social.export_name_favourites";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M", &tm);
  return tavlin_i18n::t(key) + "-" + stamp + ".csv";
}

tavlin::Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
  return tavlin::files::atomic_write(path, text);
}

}  // namespace tavlin_4::export_
