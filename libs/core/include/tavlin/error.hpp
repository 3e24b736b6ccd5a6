#pragma once
// Errors are values: a chain of context texts, outermost first, joined as
// "outer: inner" when shown. Nothing in the suite throws across a thread or
// out of a library call; fallible calls return tavlin::Result<T>.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tavlin {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Adds an outer context text ("start input") in front of the chain.
  Error& context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // Outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost text (the cause), or "" for an empty error.
  std::string_view cause() const { return chain_.empty() ? std::string_view() : chain_.back(); }
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

inline std::string to_string(const Error& error) { return error.to_string(); }

template <class T>
using Result = std::expected<T, Error>;

// return tavlin::fail("device not found: {}", name);
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Adds a context text to the error of a failed result, passing success through.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
  if (!result) result.error().context(std::move(outer));
  return result;
}

namespace detail {
template <class T>
T take_value(std::expected<T, Error>&& result) {
  return std::move(*result);
}
inline void take_value(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace tavlin

// Returns the error of a failed result from the enclosing function, whose
// result type must accept std::unexpected<Error>; otherwise gives the value
// (moved out of the result):
//   float x = TAVLIN_TRY(json::get_f32(v));
//   TAVLIN_TRY(check(path));
// A GNU statement expression, so it also works inside larger expressions.
#define TAVLIN_TRY(...)                                                                     \
  ({                                                                                        \
    auto&& tavlin_try_result_ = (__VA_ARGS__);                                              \
    if (!tavlin_try_result_) return std::unexpected(std::move(tavlin_try_result_.error())); \
    ::tavlin::detail::take_value(std::move(tavlin_try_result_));                            \
  })

template <>
struct fmt::formatter<tavlin::Error> : fmt::formatter<std::string> {
  auto format(const tavlin::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(error.to_string(), ctx);
  }
};
