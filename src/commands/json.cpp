#include "commands/json.hpp"

#include <nlohmann/json.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace commands::json {

namespace {

// Containers below the outermost one.
constexpr int kMaxDepth = 256;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* skip_ws(const char* p, const char* end) {
  while (p < end && is_ws(*p)) ++p;
  return p;
}

// The library's description of a fault, without the input it quotes (which may be any bytes).
std::string describe(const nlohmann::json::exception& ex) {
  std::string_view what = ex.what();
  if (const auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  if (const auto quoted = what.find("; last read: '"); quoted != std::string_view::npos) what = what.substr(0, quoted);
  return std::string(what);
}

// Checks a document without building it; only the nesting depth is counted.
class Validator final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = describe(ex);
    return false;
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxDepth + 1) return true;
    error = "nested too deeply";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

// p at the opening quote; the position after the closing quote, or end.
const char* skip_string(const char* p, const char* end) {
  for (++p; p < end; ++p) {
    if (*p == '\\') {
      ++p;
    } else if (*p == '"') {
      return p + 1;
    }
  }
  return end;
}

// The end of the value at p, exact for valid JSON; on anything else some position up to end,
// which the library's verdict on the whole text then overrules.
const char* skip_value(const char* p, const char* end) {
  if (p >= end) return end;
  if (*p == '"') return skip_string(p, end);
  if (*p != '{' && *p != '[') {
    while (p < end && !is_ws(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
    return p;
  }
  std::size_t depth = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      p = skip_string(p, end);
      continue;
    }
    ++p;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return p;
    }
  }
  return end;
}

// The byte-array fast path from p (leading whitespace allowed); on success p is past the ']'.
Result<std::vector<std::uint8_t>> decode_bytes_at(const char*& p, const char* end) {
  p = skip_ws(p, end);
  if (p >= end || *p != '[') return fail("expected an array");
  ++p;
  // Every element takes at least two characters, so half the text left bounds the count. The
  // first buffer is small, as arrays that are no byte arrays fail early and p may be far from
  // the end of a large request; it grows once to the bound. Trimmed at the end.
  constexpr std::size_t kFirstBuffer = 64 * 1024;
  std::vector<std::uint8_t> out(std::min(static_cast<std::size_t>(end - p) / 2 + 1, kFirstBuffer));
  std::uint8_t* w = out.data();
  std::uint8_t* stop = w + out.size();
  auto put = [&](unsigned v) {
    if (w == stop) {
      const auto used = static_cast<std::size_t>(w - out.data());
      const std::size_t size = used + static_cast<std::size_t>(end - p) / 2 + 1;
      out.reserve(size);
      prefer_huge_pages(out.data() + used, size - used);
      out.resize(size);
      w = out.data() + used;
      stop = out.data() + out.size();
    }
    *w++ = static_cast<std::uint8_t>(v);
  };
  p = skip_ws(p, end);
  if (p < end && *p == ']') {
    ++p;
    return std::vector<std::uint8_t>{};
  }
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
        put(v);
        p += len + 1;
        continue;
      }
      if (next == ']') {
        put(v);
        p += len + 1;
        out.resize(static_cast<std::size_t>(w - out.data()));
        return out;
      }
      if (next >= '0' && next <= '9') return element_error();
    }
    // General path: whitespace, the last elements, and every error.
    p = skip_ws(p, end);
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
    put(v);
    p = skip_ws(p, end);
    if (p >= end) return fail("unterminated array");
    if (*p == ',') {
      p = skip_ws(p + 1, end);
      continue;
    }
    if (*p == ']') {
      ++p;
      out.resize(static_cast<std::size_t>(w - out.data()));
      return out;
    }
    return fail("expected , or ] in array");
  }
}

struct Scanned {
  Object object;
  std::vector<std::string_view> raw_keys;
  // The text the library checks: the request with each decoded byte array standing as [].
  // Empty when nothing was cut out.
  std::string rest;
  bool closed = false;  // the walk reached the object's closing brace
};

// Walks the top-level members of the object that starts at p. Stops early on malformed
// text; since only valid arrays are cut out, the library still sees the fault.
Scanned scan_members(const char* p, const char* end) {
  Scanned s;
  const char* kept = p;  // start of the text not yet copied into rest
  auto cut = [&](const char* from, const char* to) {
    s.rest.append(kept, from);
    s.rest += "[]";
    kept = to;
  };
  p = skip_ws(p + 1, end);
  if (p < end && *p == '}') {
    s.closed = true;
    return s;
  }
  while (p < end && *p == '"') {
    const char* key = p;
    p = skip_string(p, end);
    s.raw_keys.emplace_back(key, static_cast<std::size_t>(p - key));
    p = skip_ws(p, end);
    if (p >= end || *p != ':') break;
    p = skip_ws(p + 1, end);
    const char* value = p;
    Member m;
    if (p < end && *p == '[') {
      if (auto bytes = decode_bytes_at(p, end)) {
        m.bytes = std::move(*bytes);
        cut(value, p);
      } else {
        p = skip_value(value, end);
      }
    } else {
      p = skip_value(value, end);
    }
    m.raw = std::string_view(value, static_cast<std::size_t>(p - value));
    s.object.members.push_back(std::move(m));
    p = skip_ws(p, end);
    if (p < end && *p == '}') {
      s.closed = true;
      break;
    }
    if (p >= end || *p != ',') break;
    p = skip_ws(p + 1, end);
  }
  if (!s.rest.empty()) s.rest.append(kept, end);
  return s;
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

void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::size_t kHugePageMin = 4 << 20;
  if (size < kHugePageMin) return;
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

const Member* Object::find_member(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::optional<std::string_view> Object::find(std::string_view key) const {
  if (const Member* m = find_member(key)) return m->raw;
  return std::nullopt;
}

Result<Object> parse_object(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = skip_ws(begin, end);
  if (p >= end || *p != '{') {
    // A bare byte array is valid JSON without the library's slower look at it.
    const char* q = p;
    if (p < end && *p == '[' && decode_bytes_at(q, end) && skip_ws(q, end) == end) return fail("expected a JSON object");
    if (auto v = validate(text); !v) return fail("invalid JSON: " + v.error());
    return fail("expected a JSON object");
  }
  Scanned s = scan_members(p, end);
  if (auto v = validate(s.rest.empty() ? text : std::string_view(s.rest)); !v) return fail("invalid JSON: " + v.error());
  if (!s.closed) return fail("invalid JSON: unexpected text");
  for (std::size_t i = 0; i < s.raw_keys.size(); ++i) {
    const std::string_view raw = s.raw_keys[i];
    if (raw.find('\\') == std::string_view::npos) {
      s.object.members[i].key.assign(raw.substr(1, raw.size() - 2));
    } else {
      auto key = decode_string(raw);
      if (!key) return fail("invalid JSON: " + key.error());
      s.object.members[i].key = std::move(*key);
    }
  }
  return std::move(s.object);
}

Status validate(std::string_view text) {
  Validator v;
  if (nlohmann::json::sax_parse(text, &v)) return {};
  return fail(v.error.empty() ? std::string("unexpected text") : v.error);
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
  auto value = nlohmann::json::parse(raw, nullptr, false);
  if (!value.is_string()) return fail("expected a string");
  return std::move(value.get_ref<std::string&>());
}

Result<std::uint64_t> decode_unsigned(std::string_view raw, std::uint64_t max) {
  const auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_number_float()) return fail("not an integer");
  if (value.is_number_integer() && !value.is_number_unsigned()) return fail("out of range");
  if (!value.is_number_unsigned()) return fail("expected an integer");
  const auto v = value.get<std::uint64_t>();
  if (v > max) return fail("out of range");
  return v;
}

Result<std::vector<std::uint8_t>> decode_byte_array(std::string_view raw) {
  const char* p = raw.data();
  return decode_bytes_at(p, p + raw.size());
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
  out.resize_and_overwrite(start + 2 + bytes.size() * 4 + 4, [&](char* buf, std::size_t size) {
    prefer_huge_pages(buf + start, size - start);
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
