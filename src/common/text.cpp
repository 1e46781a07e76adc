#include "common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace text {

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string shortest(float v) {
  // Fixed notation, never an exponent: 1e10 prints as 10000000000, 1e-7 as 0.0000001.
  // The longest cases (FLT_MAX, the smallest subnormal) need under 64 characters.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string one_decimal_half_even(double v) {
  // The decimal expansion of a double is exact, so ties are detected on the exact value.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.1f", v);  // glibc rounds the exact binary value, ties to even
  return buf;
}

std::string whole_half_away(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::round(v));
  std::string s = buf;
  if (s == "-0") s = "0";
  return s;
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace text
