// Data sources: reading a file or a web address, CSV and JSON tables, and
// which column fills which field.
#include "tavlin_titles/datasource/datasource.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <unicode/unistr.h>
#include <tavlin/files.hpp>
#include <tavlin/utf8.hpp>

#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5::datasource {

namespace json = tavlin::json;

namespace {

// Unicode default case folding ("TÍTULO" and "título" fold alike); text
// that is not UTF-8 folds its well-formed parts.
std::string fold_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

bool blank(const std::vector<std::string>& row) {
  // A row without cells also counts as blank.
  return std::all_of(row.begin(), row.end(), [](const std::string& c) { return tavlin::utf8::is_blank(c); });
}

// libcurl calls this for each piece of the body. Returning fewer bytes than were offered makes the
// transfer fail with CURLE_WRITE_ERROR, which fetch reports as a reply that is too large.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxBytes) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

// Returns the body at index 0 or an error text at index 1. Both are strings, so the variant can
// only be told apart and built by index.
std::variant<std::string, std::string> fetch(std::string_view address) {
  static std::once_flag once;
  // The global set-up of libcurl has to come before any handle is used, and call_once holds it to
  // one run even when several threads load at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  using Out = std::variant<std::string, std::string>;
  std::string url(text::trim_ascii(address));
  CURL* curl = curl_easy_init();
  if (!curl) return Out(std::in_place_index<1>, "could not start the HTTP client");
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which do not mix well with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An HTTP status of 400 or above becomes an error, so an error page is not parsed as a table.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Stops early when the server announces too large a size; write_body covers replies whose length
  // is not known in advance.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBytes));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED)
    return Out(std::in_place_index<1>, "the reply is larger than 32 MiB");
  if (rc != CURLE_OK) {
    // libcurl may leave the buffer empty, so the general text for the code stands in.
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return Out(std::in_place_index<1>, text);
  }
  if (!tavlin::utf8::valid(body)) return Out(std::in_place_index<1>, "the reply is not UTF-8 text");
  return Out(std::in_place_index<0>, std::move(body));
}

}  // namespace

// Pairs fields with column indexes, by name first, ignoring case and outer spaces. For the header
// "Name, Score" the field "score" gets column 1 and an unmatched "Team" is left out. If a heading
// occurs twice, the first column wins.
std::vector<std::pair<std::string, size_t>> Table::mapping(const std::vector<std::string>& fields) const {
  std::vector<std::pair<std::string, size_t>> out;
  std::vector<std::string> names;
  for (const auto& h : header) names.push_back(fold_case(tavlin::utf8::trim(h)));
  for (const auto& f : fields) {
    std::string key = fold_case(tavlin::utf8::trim(f));
    auto it = std::find(names.begin(), names.end(), key);
    if (it != names.end()) out.emplace_back(f, size_t(it - names.begin()));
  }
  // A single match by name is enough to rule out matching by position.
  if (!out.empty()) return out;
  // No name matched, so fields and columns pair up in order: three fields over two columns fill
  // the first two.
  for (size_t i = 0; i < std::min(fields.size(), header.size()); ++i) out.emplace_back(fields[i], i);
  return out;
}

tavlin_media::FieldValues Table::values(size_t row,
                                        const std::vector<std::pair<std::string, size_t>>& mapping) const {
  tavlin_media::FieldValues out;
  for (const auto& [field, column] : mapping) {
    std::string v;
    // A missing row or a row that is too short gives an empty value, so each mapped field is still
    // present in the result.
    if (row < rows.size() && column < rows[row].size()) v = rows[row][column];
    out[field] = std::move(v);
  }
  return out;
}

Table parse_csv(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // The delimiter is the most frequent candidate in the first line. "a;b;c" has two semicolons and
  // no comma, so ';' is used. A tie between comma and semicolon goes to the semicolon, and a tie
  // with the tab goes to the tab, which is also what a line without any delimiter gets.
  size_t c = std::count(first.begin(), first.end(), ',');
  size_t s = std::count(first.begin(), first.end(), ';');
  size_t t = std::count(first.begin(), first.end(), '\t');
  char candidate = c > s ? ',' : ';';
  size_t m = std::max(c, s);
  char delim = m > t ? candidate : '\t';

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    // Inside quotes, delimiters and line breaks are ordinary text, so one cell can span several
    // lines.
    if (quoted) {
      if (ch == '"') {
        // A doubled quote stands for one quote character; stepping i past the second keeps it from
        // closing the cell.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell += ch;
      }
      continue;
    }
    // A quote opens a quoted cell only at its start, so the one in 5" stays as text. Further down,
    // a carriage return outside quotes is dropped, which makes both common line endings read
    // alike.
    if (ch == '"' && cell.empty())
      quoted = true;
    else if (ch == delim)
      row.push_back(std::exchange(cell, {}));
    else if (ch == '\n') {
      row.push_back(std::exchange(cell, {}));
      rows.push_back(std::exchange(row, {}));
    } else if (ch == '\r') {
    } else
      cell += ch;
  }
  // The last line may lack a line break; its cell and row are still pending here.
  if (!cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  // Blank rows go before the header is taken, so empty lines at the top do not become the header.
  std::erase_if(rows, blank);
  Table out;
  if (rows.empty()) return out;
  for (auto& h : rows.front()) out.header.emplace_back(tavlin::utf8::trim(h));
  out.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
  return out;
}

std::string cell(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return {};
    case json::Kind::String:
      return v.text();
    case json::Kind::Number:
      // An integer keeps its text as written, because a trip through a double would lose digits
      // beyond 2^53.
      if (v.is_integer_text()) return v.text();
      if (auto f = json::get_f64(v)) return json::format_f64(*f);
      return v.text();
    default:
      // Booleans, arrays and objects appear as compact JSON text.
      return json::to_compact(v);
  }
}

namespace {
// The pointers refer into v, which has to outlive the result. Sorting by key makes the column
// order independent of the order in the source, and the stable sort keeps repeated keys in theirs.
std::vector<const json::Member*> sorted_members(const json::Value& v) {
  std::vector<const json::Member*> out;
  for (const auto& m : v.members()) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->key < b->key; });
  return out;
}
}  // namespace

// Accepts an array of objects, an array of arrays, or an object that holds one of these at some
// depth; anything else gives no table.
std::optional<Table> parse_json(const json::Value& v) {
  if (v.is_array()) {
    const auto& items = v.items();
    bool any_object =
        std::any_of(items.begin(), items.end(), [](const json::Value& i) { return i.is_object(); });
    if (any_object) {
      Table t;
      // The first pass collects the columns and the second fills the rows, since a late item can
      // add a column. [{"b":1,"a":2},{"c":3}] gives the header a, b, c and the rows "2", "1", ""
      // and "", "", "3". Items that are not objects are skipped.
      for (const auto& item : items) {
        if (!item.is_object()) continue;
        for (const auto* m : sorted_members(item))
          if (std::find(t.header.begin(), t.header.end(), m->key) == t.header.end())
            t.header.push_back(m->key);
      }
      for (const auto& item : items) {
        if (!item.is_object()) continue;
        std::vector<std::string> row;
        for (const auto& h : t.header) {
          const json::Value* f = item.find(h);
          row.push_back(f ? cell(*f) : std::string());
        }
        t.rows.push_back(std::move(row));
      }
      return t;
    }
    // all_of is true for an empty array, so emptiness is tested separately; without a first row
    // there is no header.
    bool all_arrays = !items.empty() && std::all_of(items.begin(), items.end(),
                                                    [](const json::Value& i) { return i.is_array(); });
    if (!all_arrays) return std::nullopt;
    Table t;
    for (size_t i = 0; i < items.size(); ++i) {
      std::vector<std::string> row;
      for (const auto& c : items[i].items()) row.push_back(cell(c));
      // The first inner array is the header and the rest are rows.
      if (i == 0)
        t.header = std::move(row);
      else
        t.rows.push_back(std::move(row));
    }
    return t;
  }
  if (v.is_object()) {
    auto members = sorted_members(v);
    // Arrays directly in this object are tried before nested objects, each group in key order, and
    // the first that yields a table wins.
    for (const auto* m : members)
      if (m->value.is_array())
        if (auto t = parse_json(m->value)) return t;
    for (const auto* m : members)
      if (m->value.is_object())
        if (auto t = parse_json(m->value)) return t;
  }
  return std::nullopt;
}

// Chooses the format by content, not by file name: text whose first visible character is '[' or
// '{' is JSON, everything else is CSV.
std::variant<Table, std::string> parse_text(std::string_view text) {
  using Out = std::variant<Table, std::string>;
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t n = tavlin::utf8::decode(text, i, c);
    // Stops at the first character that is not white space, or where nothing could be decoded.
    if (n == 0 || !tavlin::utf8::is_white_space(c)) break;
    i += n;
  }
  if (i < text.size() && (text[i] == '[' || text[i] == '{')) {
    // Once the text looks like JSON, a parse error is returned and CSV is not tried, so the user
    // sees the real reason.
    auto v = json::parse(text.substr(i));
    if (!v) return Out(std::in_place_index<1>, to_string(v.error()));
    if (auto t = parse_json(*v)) return Out(std::move(*t));
    return Out(std::in_place_index<1>, "no table found in the JSON");
  }
  return Out(parse_csv(text));
}

std::variant<Table, std::string> load(SourceKind kind, std::string_view source) {
  using Out = std::variant<Table, std::string>;
  std::string text;
  if (kind == SourceKind::File) {
    auto r = tavlin::files::read_file(std::filesystem::path(std::string(source)), kMaxBytes);
    if (!r) return Out(std::in_place_index<1>, to_string(r.error()));
    // fetch makes the same check itself, so parse_text gets valid UTF-8 from either source.
    if (!tavlin::utf8::valid(*r)) return Out(std::in_place_index<1>, "the file is not UTF-8 text");
    text = std::move(*r);
  } else {
    auto r = fetch(source);
    // As in fetch, index 1 is the error, and it is passed on unchanged.
    if (r.index() == 1) return Out(std::in_place_index<1>, std::get<1>(std::move(r)));
    text = std::get<0>(std::move(r));
  }
  return parse_text(text);
}

}  // namespace tavlin_5::datasource
