#pragma once
// Reading the query string of the guarded routes and comparing access keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavlin/error.hpp"

namespace tavlin_4::server {

// Form decoding: '+' is a space, %XX escapes are decoded (a malformed
// escape is kept as written), invalid UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view s);
// Percent decoding of a path segment; nothing when the bytes are not UTF-8.
std::optional<std::string> path_decode(std::string_view s);

struct KeyQuery {
  std::optional<std::string> key;
};
// Fails when `key` is given more than once; other names are ignored.
tavlin::Result<KeyQuery> parse_key_query(std::string_view query);

// Access is granted when the expected key is not empty and the given key
// equals it. The comparison takes the same time wherever the texts differ.
bool key_matches(std::string_view expected, const std::optional<std::string>& given);

// The body of POST /api/action: {"op": text, "id": unsigned} (id 0 when
// absent, other members ignored) or the array form [op] / [op, id].
struct Action {
  std::string op;
  uint64_t id = 0;
};
enum class ActionRefusal { NotJson, WrongShape };  // answered 400 and 422
std::variant<Action, ActionRefusal> read_action(std::string_view body);

}  // namespace tavlin_4::server
