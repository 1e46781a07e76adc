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
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // to_chars may pick exponent form for very large or small values; expand it.
  if (s.find('e') != std::string::npos) {
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    s = buf;
  }
  return s;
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
