/*
 * Decodes what clients send: the web key in a query string, a path segment, and the JSON body of
 * an action. Each parser reports bad input through its return value, and the HTTP code picks the
 * status from that. key_matches then compares the given key with the saved one.
 */
#include "tavlin_social/server/query.hpp"

#include "tavlin/json.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4::server {

namespace {
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// "%41" becomes 4 * 16 + 1 = 65, the letter A. An incomplete or invalid escape such as "%4" or
// "%zz" is copied unchanged.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::string form_decode(std::string_view s) { return text::valid(percent_decode(s, true)); }

// A plus sign stays a plus in a path, and bytes that are not valid UTF-8 are refused.
std::optional<std::string> path_decode(std::string_view s) {
  std::string out = percent_decode(s, false);
  if (!tavlin::utf8::valid(out)) return std::nullopt;
  return out;
}

// Other fields are ignored, and a missing key is no error here: q.key stays empty and key_matches
// refuses it. "key" without "=" counts as given but empty, and a second one is an error.
tavlin::Result<KeyQuery> parse_key_query(std::string_view query) {
  KeyQuery q;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    if (name != "key") continue;
    if (q.key) return tavlin::fail("duplicate field `key`");
    q.key = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return q;
}

// An empty expected key matches nothing, so access stays shut until a key exists. The loop visits
// every byte and gathers the differences, so its running time does not tell how many leading
// characters were right.
bool key_matches(std::string_view expected, const std::optional<std::string>& given) {
  if (expected.empty() || !given || given->size() != expected.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    diff = diff | static_cast<unsigned char>(expected[i] ^ (*given)[i]);
  return diff == 0;
}

std::variant<Action, ActionRefusal> read_action(std::string_view body) {
  namespace json = tavlin::json;
  auto doc = json::parse(body);
  if (!doc) return ActionRefusal::NotJson;
  static constexpr std::string_view fields[] = {"op", "id"};
  if (!doc->is_object() && !doc->is_array()) return ActionRefusal::WrongShape;
  // An array is accepted in place of an object, with one or two items for the two fields.
  if (doc->is_array() && (doc->items().empty() || doc->items().size() > 2)) return ActionRefusal::WrongShape;
  auto record = json::Record::open(*doc, "struct Action", fields, 1);
  if (!record) return ActionRefusal::WrongShape;
  auto op = record->need("op");
  if (!op) return ActionRefusal::WrongShape;
  auto op_text = json::get_string(**op);
  if (!op_text) return ActionRefusal::WrongShape;
  Action a;
  a.op = std::move(*op_text);
  // The id may be left out and then keeps Action's default, but one that is present must be an
  // unsigned 64-bit number.
  if (const auto* id = record->get("id")) {
    auto n = json::get_u64(*id);
    if (!n) return ActionRefusal::WrongShape;
    a.id = *n;
  }
  return a;
}

}  // namespace tavlin_4::server
