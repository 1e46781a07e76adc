#include "commands/json.hpp"

#include <array>
#include <cctype>
#include <cstring>

namespace commands::json {

namespace {

constexpr int kMaxDepth = 256;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

struct Cursor {
  const char* p;
  const char* end;
  std::string error;

  void ws() {
    while (p < end && is_ws(*p)) ++p;
  }
  bool eof() const { return p >= end; }
  bool bad(std::string msg) {
    if (error.empty()) error = std::move(msg);
    return false;
  }
};

bool skip_value(Cursor& c, int depth);

bool skip_string(Cursor& c) {
  // c.p at the opening quote
  ++c.p;
  while (c.p < c.end) {
    const unsigned char ch = static_cast<unsigned char>(*c.p);
    if (ch == '"') {
      ++c.p;
      return true;
    }
    if (ch < 0x20) return c.bad("control character in string");
    if (ch == '\\') {
      ++c.p;
      if (c.p >= c.end) break;
      switch (*c.p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++c.p; break;
        case 'u':
          for (int i = 1; i <= 4; ++i) {
            if (c.p + i >= c.end || !std::isxdigit(static_cast<unsigned char>(c.p[i]))) return c.bad("bad \\u escape");
          }
          c.p += 5;
          break;
        default: return c.bad("bad escape in string");
      }
      continue;
    }
    ++c.p;
  }
  return c.bad("unterminated string");
}

bool skip_number(Cursor& c) {
  const char* s = c.p;
  if (c.p < c.end && *c.p == '-') ++c.p;
  if (c.p >= c.end) return c.bad("bad number");
  if (*c.p == '0') {
    ++c.p;
  } else if (*c.p >= '1' && *c.p <= '9') {
    while (c.p < c.end && *c.p >= '0' && *c.p <= '9') ++c.p;
  } else {
    return c.bad("bad number");
  }
  if (c.p < c.end && *c.p == '.') {
    ++c.p;
    if (c.p >= c.end || !(*c.p >= '0' && *c.p <= '9')) return c.bad("bad number");
    while (c.p < c.end && *c.p >= '0' && *c.p <= '9') ++c.p;
  }
  if (c.p < c.end && (*c.p == 'e' || *c.p == 'E')) {
    ++c.p;
    if (c.p < c.end && (*c.p == '+' || *c.p == '-')) ++c.p;
    if (c.p >= c.end || !(*c.p >= '0' && *c.p <= '9')) return c.bad("bad number");
    while (c.p < c.end && *c.p >= '0' && *c.p <= '9') ++c.p;
  }
  return c.p > s;
}

bool skip_literal(Cursor& c, std::string_view word) {
  if (static_cast<std::size_t>(c.end - c.p) < word.size() || std::memcmp(c.p, word.data(), word.size()) != 0) {
    return c.bad("unexpected character");
  }
  c.p += word.size();
  return true;
}

bool skip_array(Cursor& c, int depth) {
  ++c.p;
  c.ws();
  if (c.p < c.end && *c.p == ']') {
    ++c.p;
    return true;
  }
  for (;;) {
    // Small unsigned integers dominate (byte arrays): take them without the general path.
    if (c.p < c.end && *c.p >= '1' && *c.p <= '9' && c.p + 1 < c.end) {
      const char* q = c.p + 1;
      while (q < c.end && *q >= '0' && *q <= '9') ++q;
      if (q < c.end && (*q == ',' || *q == ']')) {
        c.p = q;
      } else if (!skip_value(c, depth + 1)) {
        return false;
      }
    } else if (!skip_value(c, depth + 1)) {
      return false;
    }
    c.ws();
    if (c.p >= c.end) return c.bad("unterminated array");
    if (*c.p == ',') {
      ++c.p;
      c.ws();
      continue;
    }
    if (*c.p == ']') {
      ++c.p;
      return true;
    }
    return c.bad("expected , or ] in array");
  }
}

bool skip_object(Cursor& c, int depth, Object* out) {
  ++c.p;
  c.ws();
  if (c.p < c.end && *c.p == '}') {
    ++c.p;
    return true;
  }
  for (;;) {
    if (c.p >= c.end || *c.p != '"') return c.bad("expected a key");
    const char* ks = c.p;
    if (!skip_string(c)) return false;
    std::string_view key_raw(ks, static_cast<std::size_t>(c.p - ks));
    c.ws();
    if (c.p >= c.end || *c.p != ':') return c.bad("expected :");
    ++c.p;
    c.ws();
    const char* vs = c.p;
    if (!skip_value(c, depth + 1)) return false;
    if (out) {
      auto key = decode_string(key_raw);
      if (!key) return c.bad(key.error());
      out->members.emplace_back(std::move(*key), std::string_view(vs, static_cast<std::size_t>(c.p - vs)));
    }
    c.ws();
    if (c.p >= c.end) return c.bad("unterminated object");
    if (*c.p == ',') {
      ++c.p;
      c.ws();
      continue;
    }
    if (*c.p == '}') {
      ++c.p;
      return true;
    }
    return c.bad("expected , or } in object");
  }
}

bool skip_value(Cursor& c, int depth) {
  if (depth > kMaxDepth) return c.bad("nested too deeply");
  if (c.eof()) return c.bad("unexpected end of input");
  switch (*c.p) {
    case '{': return skip_object(c, depth, nullptr);
    case '[': return skip_array(c, depth);
    case '"': return skip_string(c);
    case 't': return skip_literal(c, "true");
    case 'f': return skip_literal(c, "false");
    case 'n': return skip_literal(c, "null");
    default:
      if (*c.p == '-' || (*c.p >= '0' && *c.p <= '9')) return skip_number(c);
      return c.bad("unexpected character");
  }
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::uint32_t hex4(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const char ch = p[i];
    v <<= 4;
    if (ch >= '0' && ch <= '9') v |= static_cast<std::uint32_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f') v |= static_cast<std::uint32_t>(ch - 'a' + 10);
    else v |= static_cast<std::uint32_t>(ch - 'A' + 10);
  }
  return v;
}

struct ByteText {
  char text[4];
  std::uint8_t len;
};

constexpr std::array<ByteText, 256> make_byte_table() {
  std::array<ByteText, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    if (i >= 100) t[i].text[n++] = static_cast<char>('0' + i / 100);
    if (i >= 10) t[i].text[n++] = static_cast<char>('0' + (i / 10) % 10);
    t[i].text[n++] = static_cast<char>('0' + i % 10);
    t[i].text[n++] = ',';
    t[i].len = static_cast<std::uint8_t>(n);
  }
  return t;
}

constexpr auto kByteTable = make_byte_table();

}  // namespace

std::optional<std::string_view> Object::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

Result<Object> parse_object(std::string_view text) {
  Cursor c{text.data(), text.data() + text.size(), {}};
  c.ws();
  if (c.eof() || *c.p != '{') {
    if (auto v = validate(text); !v) return fail("invalid JSON: " + v.error());
    return fail("expected a JSON object");
  }
  Object obj;
  if (!skip_object(c, 0, &obj)) return fail("invalid JSON: " + c.error);
  c.ws();
  if (!c.eof()) return fail("invalid JSON: trailing characters");
  return obj;
}

Status validate(std::string_view text) {
  Cursor c{text.data(), text.data() + text.size(), {}};
  c.ws();
  if (!skip_value(c, 0)) return fail(c.error);
  c.ws();
  if (!c.eof()) return fail("trailing characters");
  return {};
}

Kind kind_of(std::string_view raw) {
  switch (raw.empty() ? 'n' : raw.front()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Kind::Number;
  }
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

Result<std::string> decode_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return fail("expected a string");
  std::string out;
  out.reserve(raw.size() - 2);
  const char* p = raw.data() + 1;
  const char* end = raw.data() + raw.size() - 1;
  while (p < end) {
    const char* q = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (!q) {
      out.append(p, end);
      break;
    }
    out.append(p, q);
    p = q + 1;
    switch (*p) {
      case '"': out.push_back('"'); ++p; break;
      case '\\': out.push_back('\\'); ++p; break;
      case '/': out.push_back('/'); ++p; break;
      case 'b': out.push_back('\b'); ++p; break;
      case 'f': out.push_back('\f'); ++p; break;
      case 'n': out.push_back('\n'); ++p; break;
      case 'r': out.push_back('\r'); ++p; break;
      case 't': out.push_back('\t'); ++p; break;
      case 'u': {
        std::uint32_t cp = hex4(p + 1);
        p += 5;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            const std::uint32_t lo = hex4(p + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              p += 6;
            } else {
              return fail("lone surrogate in string");
            }
          } else {
            return fail("lone surrogate in string");
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail("lone surrogate in string");
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail("bad escape in string");
    }
  }
  return out;
}

Result<std::uint64_t> decode_unsigned(std::string_view raw, std::uint64_t max) {
  if (raw.empty()) return fail("expected an integer");
  if (raw.front() == '-') {
    if (raw.find_first_of(".eE") == std::string_view::npos) return fail("out of range");
    return fail("not an integer");
  }
  if (raw.find_first_of(".eE") != std::string_view::npos) return fail("not an integer");
  std::uint64_t v = 0;
  for (char ch : raw) {
    if (ch < '0' || ch > '9') return fail("expected an integer");
    if (v > (max - static_cast<std::uint64_t>(ch - '0')) / 10) return fail("out of range");
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

Result<std::vector<std::uint8_t>> decode_byte_array(std::string_view raw) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end && is_ws(*p)) ++p;
  if (p >= end || *p != '[') return fail("expected an array");
  ++p;
  // Every element takes at least two characters; the buffer is trimmed at the end.
  std::vector<std::uint8_t> out(raw.size() / 2 + 1);
  std::uint8_t* w = out.data();
  while (p < end && is_ws(*p)) ++p;
  if (p < end && *p == ']') return std::vector<std::uint8_t>{};
  auto element_error = [&] {
    return fail("element " + std::to_string(w - out.data()) + " is not an integer from 0 to 255");
  };
  for (;;) {
    // Fast path: up to three digits followed by a comma, with room to look ahead.
    if (end - p >= 4 && static_cast<unsigned>(static_cast<unsigned char>(p[0]) - '0') <= 9) {
      const unsigned d0 = static_cast<unsigned char>(p[0]) - '0';
      const unsigned d1 = static_cast<unsigned char>(p[1]) - '0';
      const unsigned d2 = static_cast<unsigned char>(p[2]) - '0';
      unsigned v;
      int len;
      if (d1 > 9) {
        v = d0, len = 1;
      } else if (d2 > 9) {
        v = d0 * 10 + d1, len = 2;
      } else {
        v = d0 * 100 + d1 * 10 + d2, len = 3;
      }
      if ((d0 == 0 && len > 1) || v > 255) return element_error();
      const char next = p[len];
      if (next == ',') {
        *w++ = static_cast<std::uint8_t>(v);
        p += len + 1;
        continue;
      }
      if (next == ']') {
        *w++ = static_cast<std::uint8_t>(v);
        out.resize(static_cast<std::size_t>(w - out.data()));
        return out;
      }
      if (next >= '0' && next <= '9') return element_error();
    }
    // General path: whitespace, the last elements, and every error.
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return fail("unterminated array");
    unsigned v;
    if (*p >= '1' && *p <= '9') {
      v = static_cast<unsigned>(*p++ - '0');
      while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
        if (v > 255) return element_error();
      }
    } else if (*p == '0') {
      v = 0;
      ++p;
    } else {
      return element_error();
    }
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9'))) return element_error();
    *w++ = static_cast<std::uint8_t>(v);
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return fail("unterminated array");
    if (*p == ',') {
      ++p;
      while (p < end && is_ws(*p)) ++p;
      continue;
    }
    if (*p == ']') {
      out.resize(static_cast<std::size_t>(w - out.data()));
      return out;
    }
    return fail("expected , or ] in array");
  }
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[ch >> 4]);
        out.push_back(kHex[ch & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Up to four characters per byte: write whole 4-byte cells and advance by the real
  // length; the buffer is not zero-filled first.
  out.resize_and_overwrite(start + 2 + bytes.size() * 4 + 4, [&](char* buf, std::size_t) {
    char* w = buf + start;
    *w++ = '[';
    for (std::uint8_t b : bytes) {
      std::memcpy(w, kByteTable[b].text, 4);
      w += kByteTable[b].len;
    }
    if (!bytes.empty()) --w;  // the last comma
    *w++ = ']';
    return static_cast<std::size_t>(w - buf);
  });
}

std::string string_value(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

}  // namespace commands::json
