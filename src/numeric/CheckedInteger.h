#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

// Doubles from outside (JSON numbers, OSC floats, peers' replies) turned into
// integers. A plain cast of NaN, an infinity or a value beyond the target type
// is undefined behaviour; these refuse such values with an empty result, and
// the caller logs the refusal.
namespace CheckedInteger {

// The value truncated toward zero, when that fits Int.
template <typename Int>
std::optional<Int> truncated(double value)
{
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::trunc(value);
    // 2^digits is exact as a double and lies just above Int's maximum.
    const double above = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    const double lowest = std::is_signed_v<Int> ? -above : 0.0;
    if (whole < lowest || whole >= above)
        return std::nullopt;
    return static_cast<Int>(whole);
}

// The value when it is a whole number that fits Int; a fraction is refused too.
template <typename Int>
std::optional<Int> whole(double value)
{
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    return truncated<Int>(value);
}

} // namespace CheckedInteger
