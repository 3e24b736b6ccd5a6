/*
 * Turns parsed JSON values into typed results and back, passing the first error up instead of
 * throwing. A record is opened with its field names, then its fields are read through need() or
 * or_default(), each given a getter that converts one value. Getters nest: list_of() and
 * fixed_array() apply one to every item.
 */
#pragma once
// The few reading and writing helpers every record of this library uses,
// kept in one place so they can move onto the core library's typed helpers.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin/utf8.hpp"

// Runs expr once and either returns its error from the enclosing function or moves the value into
// lhs. That function must itself return a Result. lhs must be declared beforehand, since a
// declaration inside the macro would end with its block.
#define STUDIO_TRY(lhs, expr)                                \
  do {                                                       \
    auto _r = (expr);                                        \
    if (!_r) return std::unexpected(std::move(_r.error()));  \
    lhs = std::move(*_r);                                    \
  } while (0)

#define STUDIO_TRY_VOID(expr)                                \
  do {                                                       \
    auto _r = (expr);                                        \
    if (!_r) return std::unexpected(std::move(_r.error()));  \
  } while (0)

namespace tavlin_1::jsonio {

namespace json = tavlin::json;
using tavlin::Result;

inline constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

// Opens "struct NAME" in object form or (min_len > 0) array form.
inline Result<json::Record> open(const json::Value& v, std::string_view name,
                                 std::span<const std::string_view> fields, size_t min_len) {
  return json::Record::open(v, std::string("struct ") + std::string(name), fields, min_len);
}

// A required field read with `get`.
template <class F>
auto need(const json::Record& r, std::string_view field, F get) -> decltype(get(std::declval<const json::Value&>())) {
  // v holds a pointer to the value, so two dereferences reach it: one for the Result, one for the
  // pointer.
  auto v = r.need(field);
  if (!v) return std::unexpected(std::move(v.error()));
  return get(**v);
}

// An optional field: `fallback` when missing.
template <class T, class F>
Result<T> or_default(const json::Record& r, std::string_view field, F get, T fallback) {
  const json::Value* v = r.get(field);
  // Only a missing field takes the fallback. One that is present goes to get, so a wrong type is
  // still an error.
  if (!v) return fallback;
  return get(*v);
}

inline Result<std::filesystem::path> get_path(const json::Value& v) {
  auto s = json::get_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::filesystem::path(*s);
}

inline Result<json::Value> path_json(const std::filesystem::path& p) {
  const std::string& s = p.native();
  // A POSIX path may hold any bytes, while JSON text must be UTF-8, so such a path is refused
  // rather than altered.
  if (!tavlin::utf8::valid(s)) return tavlin::fail(std::string(kBadPath));
  return json::Value::string(s);
}

inline Result<const std::vector<json::Value>*> sequence(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  return &v.items();
}

template <class T, class F>
Result<std::vector<T>> list_of(const json::Value& v, F get) {
  const std::vector<json::Value>* items = nullptr;
  // items points into v and is valid only while v lives.
  STUDIO_TRY(items, sequence(v));
  std::vector<T> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto one = get(item);
    // One bad item refuses the whole list; nothing partial is returned.
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

template <size_t N, class F>
auto fixed_array(const json::Value& v, F get)
    -> Result<std::array<typename decltype(get(std::declval<const json::Value&>()))::value_type, N>> {
  using T = typename decltype(get(v))::value_type;
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "an array of " + std::to_string(N)));
  // With N = 4 and three items the text reads "invalid length 3, expected an array of length 4",
  // placed at the array's own position.
  if (v.items().size() != N)
    return std::unexpected(json::error_at(v.position(), "invalid length " + std::to_string(v.items().size()) +
                                                            ", expected an array of length " + std::to_string(N)));
  std::array<T, N> out{};
  for (size_t i = 0; i < N; ++i) {
    auto one = get(v.items()[i]);
    if (!one) return std::unexpected(std::move(one.error()));
    out[i] = *one;
  }
  return out;
}

template <class T, size_t N>
json::Value f32_array(const std::array<T, N>& a) {
  auto out = json::Value::array();
  for (auto x : a) out.push(json::Value::f32(x));
  return out;
}

}  // namespace tavlin_1::jsonio
