#pragma once
// Small text helpers shared by diagnostics and messages.
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// The text between double quotes, with quotes, backslashes and control characters (C0,
// DEL and the C1 range U+0080 to U+009F) escaped.
std::string quoted(std::string_view s);

// s with every byte that does not begin a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

// A file name or path as the command line prints it, in text and in JSON alike: valid UTF-8
// as it is, except that a backslash becomes "\\" and every byte that is not part of valid
// UTF-8, and every control byte (below 0x20, and 0x7F), becomes "\xHH" (two upper-case hex
// digits). The form reads back to the exact bytes, and is valid UTF-8 on one line.
std::string escaped_name(std::string_view s);

// Shortest decimal form that reads back to the same value; whole numbers print without a
// decimal point ("1", "100", "38.999996", "0.5").
std::string shortest(float v);

// Shortest round-trip form of a double, whole numbers with a trailing ".0"; "null" when not finite.
std::string json_number(double v);

// Formats v with `digits` digits after the point, rounding the exact value with ties to the
// even digit; the same in every locale.
std::string fixed(double v, int digits);

// Formats v with one digit after the point, exact ties to the even digit (12.25 -> "12.2").
std::string one_decimal_half_even(double v);

// Rounds to a whole number, halves away from zero, printed without a point.
std::string whole_half_away(double v);

// strerror text for an errno value, thread-safe.
std::string os_error(int err);

}  // namespace text
