#pragma once
// Small helpers shared by every library: variant visiting, checked and
// saturating integer arithmetic, float-to-integer conversions that saturate.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace tavlin {

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// a * b, or nothing when the product overflows T.
template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}
template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a - b floored at 0 for unsigned values.
template <std::unsigned_integral T>
constexpr T saturating_sub(T a, T b) {
  return a > b ? a - b : T(0);
}
template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return out;
}

// Float to integer: truncates towards zero, saturates at the limits of T,
// and NaN becomes 0.
template <std::integral T, std::floating_point F>
constexpr T saturate_cast(F value) {
  if (std::isnan(value)) return T(0);
  if (value <= static_cast<F>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<F>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Rounds half away from zero, then saturate_cast.
template <std::integral T, std::floating_point F>
constexpr T round_cast(F value) {
  return saturate_cast<T>(std::round(value));
}

}  // namespace tavlin
