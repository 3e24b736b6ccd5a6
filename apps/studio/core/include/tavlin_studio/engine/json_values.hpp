#pragma once
// The JSON values of the studio's records that tavlin::json has no reader or
// writer for: file paths (written only when they are valid UTF-8) and
// fixed-length arrays, whose length is checked before any element is read.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tavlin/error.hpp"
#include "tavlin/json.hpp"
#include "tavlin/utf8.hpp"

namespace tavlin_1::engine {

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

inline tavlin::Result<std::filesystem::path> path_from_json(const tavlin::json::Value& v) {
  return std::filesystem::path(TAVLIN_TRY(tavlin::json::get_string(v)));
}

inline tavlin::Result<tavlin::json::Value> path_to_json(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (!tavlin::utf8::valid(s)) return tavlin::fail(std::string(kInvalidPathText));
  return tavlin::json::Value::string(s);
}

// An array of exactly N elements, each read with `read`: "an array of N"
// when it is not an array, "invalid length …" when its length differs.
template <size_t N, class F>
tavlin::Result<std::array<tavlin::json::read_type<F>, N>> fixed_from_json(const tavlin::json::Value& v,
                                                                          F&& read) {
  namespace json = tavlin::json;
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "an array of " + std::to_string(N)));
  if (v.items().size() != N)
    return std::unexpected(json::error_at(v.position(), "invalid length " + std::to_string(v.items().size()) +
                                                            ", expected an array of length " +
                                                            std::to_string(N)));
  std::array<json::read_type<F>, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = TAVLIN_TRY(read(v.items()[i]));
  return out;
}

template <class T, size_t N>
tavlin::json::Value f32s_to_json(const std::array<T, N>& a) {
  auto out = tavlin::json::Value::array();
  for (auto x : a) out.push(tavlin::json::Value::f32(x));
  return out;
}

}  // namespace tavlin_1::engine
