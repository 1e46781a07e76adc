/*
 * Edits an XMP packet as text instead of building a document tree, so what no rule touches is
 * carried over as it stands, except for the padding before the trailer. tokenise() finds the tags
 * and their offsets, Rules learns from the xmlns declarations which prefixes matter, and rewrite()
 * asks it about elements and attributes and collects the replacements to apply at the end. Tags
 * and rules hold views into the packet, so it must outlive them. A malformed tag, or an element to
 * be changed whose end is missing or misnamed, fails the whole packet.
 */
#include "metadata/xmp.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace metadata::xmp {

namespace {

constexpr std::string_view kExifNs = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kTiffNs = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kXmpNs = "http://ns.adobe.com/xap/1.0/";

struct Attr {
  std::string_view name;
  std::size_t start;        // the whitespace before the name
  std::size_t value_start;  // inside the quotes
  std::size_t value_end;    // the closing quote
  std::string_view value;
};

enum class Kind { Open, Close, Empty };

struct Tag {
  Kind kind;
  std::string_view name;
  std::size_t start, end;  // '<' and one past '>'
  std::vector<Attr> attrs;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives the tags in document order, which rewrite() needs to find an element's end by walking
// forward. Comments, CDATA sections and processing instructions are jumped over, so markup quoted
// inside them is not taken for an element. Nesting is not checked here.
std::optional<std::vector<Tag>> tokenise(std::string_view s) {
  std::vector<Tag> tags;
  std::size_t pos = 0;
  auto skip_to = [&](std::size_t from, std::string_view end) -> bool {
    const std::size_t at = s.find(end, from);
    if (at == std::string_view::npos) return false;
    pos = at + end.size();
    return true;
  };
  while ((pos = s.find('<', pos)) != std::string_view::npos) {
    const std::string_view rest = s.substr(pos);
    if (rest.starts_with("<!--")) {
      if (!skip_to(pos + 4, "-->")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_to(pos + 9, "]]>")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skip_to(pos + 2, "?>")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<!")) {
      if (!skip_to(pos + 2, ">")) return std::nullopt;
      continue;
    }
    Tag tag{Kind::Open, {}, pos, 0, {}};
    std::size_t i = pos + 1;
    if (i < s.size() && s[i] == '/') {
      tag.kind = Kind::Close;
      ++i;
    }
    const std::size_t name_start = i;
    while (i < s.size() && !space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    tag.name = s.substr(name_start, i - name_start);
    if (tag.name.empty()) return std::nullopt;
    for (;;) {
      // This becomes the attribute's start, so removing an attribute takes the gap before it too:
      // a="1" b="2" c="3" without b leaves a="1" c="3".
      const std::size_t ws = i;
      while (i < s.size() && space(s[i])) ++i;
      if (i >= s.size()) return std::nullopt;
      if (s[i] == '>') {
        ++i;
        break;
      }
      if (s[i] == '/' && tag.kind == Kind::Open) {
        if (i + 1 >= s.size() || s[i + 1] != '>') return std::nullopt;
        tag.kind = Kind::Empty;
        i += 2;
        break;
      }
      if (tag.kind == Kind::Close || i == ws) return std::nullopt;  // attributes need space before
      const std::size_t an = i;
      while (i < s.size() && !space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
      Attr a{s.substr(an, i - an), ws, 0, 0, {}};
      while (i < s.size() && space(s[i])) ++i;
      if (a.name.empty() || i >= s.size() || s[i] != '=') return std::nullopt;
      ++i;
      while (i < s.size() && space(s[i])) ++i;
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
      const char quote = s[i];
      // Only the kind of quote that opened the value closes it, so the other kind, or a '>', may
      // stand inside.
      const std::size_t close = s.find(quote, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      a.value_start = i + 1;
      a.value_end = close;
      a.value = s.substr(a.value_start, close - a.value_start);
      i = close + 1;
      tag.attrs.push_back(a);
    }
    tag.end = i;
    pos = i;
    tags.push_back(std::move(tag));
  }
  return tags;
}

struct Edit {
  std::size_t start, end;
  std::string text;
};

enum class Action { None, Remove, Set };

class Rules {
 public:
  // A prefix is known by the URI bound to it, so EXIF properties under an unusual prefix are still
  // recognised. Declarations count for the whole packet, whichever element carries them.
  Rules(const std::vector<Tag>& tags, const Rewrite& how) : how_(how) {
    for (const Tag& t : tags)
      for (const Attr& a : t.attrs) {
        if (!a.name.starts_with("xmlns:")) continue;
        const std::string_view prefix = a.name.substr(6);
        const std::string_view uri = a.value;
        if (uri == kExifNs) exif_.insert(prefix);
        else if (uri == kTiffNs) tiff_.insert(prefix);
        else if (uri == kXmpNs) xmp_.insert(prefix);
      }
  }

  // Fills *value only for Set, and raises *location but never clears it, so one flag serves the
  // whole pass. Names without a prefix or from other namespaces are left alone. With width 800,
  // PixelXDimension under an EXIF prefix gives Set and "800".
  Action action(std::string_view qname, std::string* value, bool* location) const {
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return Action::None;
    const std::string_view prefix = qname.substr(0, colon), local = qname.substr(colon + 1);
    if (exif_.contains(prefix)) {
      if (local.starts_with("GPS") && !how_.keep_location) {
        *location = true;
        return Action::Remove;
      }
      if (local == "PixelXDimension") return set(value, how_.width);
      if (local == "PixelYDimension") return set(value, how_.height);
    } else if (tiff_.contains(prefix)) {
      if (local == "Orientation") return set(value, 1);
      if (local == "ImageWidth") return set(value, how_.width);
      if (local == "ImageLength") return set(value, how_.height);
    } else if (xmp_.contains(prefix)) {
      if (local == "Thumbnails") return Action::Remove;
    }
    return Action::None;
  }

 private:
  static Action set(std::string* value, std::uint32_t v) {
    *value = std::to_string(v);
    return Action::Set;
  }
  const Rewrite& how_;
  std::set<std::string_view> exif_, tiff_, xmp_;
};

}  // namespace

Result<std::string> rewrite(std::string_view packet, const Rewrite& how, bool* had_location) {
  bool location = false;
  const auto tags = tokenise(packet);
  if (!tags) return fail("not XML");
  const std::vector<Tag>& list = *tags;
  Rules rules(list, how);

  std::vector<Edit> edits;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Tag& t = list[i];
    if (t.kind == Kind::Close) continue;
    std::string value;
    const Action act = rules.action(t.name, &value, &location);
    if (act != Action::None) {
      std::size_t close = i;
      // An empty element is its own end, so close stays at i. For an open one, depth counts the
      // nested elements still open: a child's opening tag makes it 1, the child's closing tag
      // finds 1 and lowers it to 0, and the closing tag that finds 0 is the match.
      if (t.kind == Kind::Open) {
        int depth = 0;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          if (list[j].kind == Kind::Open) ++depth;
          else if (list[j].kind == Kind::Close && depth-- == 0) {
            close = j;
            break;
          }
        }
        if (close == i || list[close].name != t.name) return fail("unbalanced element " + std::string(t.name));
      }
      if (act == Action::Remove) {
        edits.push_back({t.start, list[close].end, {}});
        // Jumping to the closing tag keeps edits inside the removed span from being recorded; they
        // would overlap this one.
        i = close;
        continue;
      }
      // A simple value only: an element with no elements inside.
      if (t.kind == Kind::Open && close == i + 1) edits.push_back({t.end, list[close].start, value});
    }
    for (const Attr& a : t.attrs) {
      std::string v;
      const Action aa = rules.action(a.name, &v, &location);
      if (aa == Action::Remove) edits.push_back({a.start, a.value_end + 1, {}});
      else if (aa == Action::Set) edits.push_back({a.value_start, a.value_end, v});
    }
  }
  // Applied from the back, so a replacement of another length shifts only text already dealt with:
  // turning "99" into "1600" leaves the offsets before it right.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  std::string out(packet);
  for (const Edit& e : edits) out.replace(e.start, e.end - e.start, e.text);
  // The padding a packet keeps for editing in place is of no use in a compressed file.
  if (const std::size_t trailer = out.rfind("<?xpacket end="); trailer != std::string::npos) {
    std::size_t from = trailer;
    while (from > 0 && space(out[from - 1])) --from;
    // A run of 2000 spaces shrinks to one newline; a single whitespace character, or none, is left
    // as it is.
    if (trailer - from > 1) out.replace(from, trailer - from, "\n");
  }
  if (had_location) *had_location = location;
  return out;
}

}  // namespace metadata::xmp
