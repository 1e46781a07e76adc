#pragma once
// The bridge's routes under our URL scheme, read apart from any web engine: which operation a
// request asks for and its parameters, or the refusal it gets. The backend only carries bytes
// and answers.
//
//   POST /invoke/<command>           JSON object body -> the command's reply
//   POST /shell/<operation>          the shell's own operations
//   GET  /shell/card_picture?edge=N&source=ID|result=ID   a card-size picture
//   GET  /file?source=ID|result=ID   a dropped file or a kept result, as it is on disk
//   GET  anything else               the page's stored files
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell::routes {

using Query = std::map<std::string, std::string, std::less<>>;

// Decodes a query the way forms encode it (and the page's URLSearchParams writes it): '+' is a
// space, %XX a byte, pairs split at '&', a key without '=' has an empty value. A bad escape
// ("%4", "%zz") refuses the whole query.
[[nodiscard]] Result<Query> parse_query(std::string_view query);

enum class Kind {
  Invoke,
  Cancel,
  SaveFile,
  CardPicture,
  ChooseFolder,
  StartDrag,
  AutomationDrop,
  File,
  Asset,
};

struct Route {
  Kind kind;
  std::string command;  // Invoke: the command's name, as written
};

// The route of a request; "no such operation: {path}" for a POST to no operation of ours.
[[nodiscard]] Result<Route> route(std::string_view method, std::string_view path);

// A dropped file (source) or a kept result, by id; exactly one of them is set.
struct Reference {
  std::string source;
  std::string result;
};

// ?source=ID or ?result=ID (for GET /file).
[[nodiscard]] Result<Reference> file(const Query& q);

inline constexpr std::uint32_t kCardPictureMaxEdge = 2048;

// ?edge=N with source= or result=.
struct CardPicture {
  std::uint32_t edge = 0;
  Reference of;
};
[[nodiscard]] Result<CardPicture> card_picture(const Query& q);

// ?folder=&name=&result=, and mtime= naming a source whose modification time the file takes.
struct SaveFile {
  std::string folder;
  std::string name;
  std::string result;
  std::string mtime_source;
};
[[nodiscard]] Result<SaveFile> save_file(const Query& q);

}  // namespace shell::routes
