#pragma once
// The bridge's routes under our URL scheme, read apart from any web engine: which command or
// native operation a request asks for and its arguments, or the refusal it gets, and how a
// command's reply is framed as a response. The backend only carries bytes and answers.
//
//   POST /invoke/<command>            JSON object body -> the command's reply
//   POST /shell/cancel                {"fileIds"} body -> cancel_compressions
//   POST /shell/save_file?folder=&name=&result=&mtime=  -> save_result
//   GET  /shell/card_picture?edge=N&source=ID|result=ID -> card_picture, binary
//   GET  /file?source=ID|result=ID    -> full_picture, binary (the file, streamed from the disk)
//   POST /shell/choose_folder, /shell/start_drag, /shell/automation_drop: the platform's own
//   GET  anything else                the page's stored files
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/result.hpp"

namespace shell::routes {

using Query = std::map<std::string, std::string, std::less<>>;

// Decodes a query the way forms encode it (and the page's URLSearchParams writes it): '+' is a
// space, %XX a byte, pairs split at '&', a key without '=' has an empty value. A bad escape
// ("%4", "%zz") refuses the whole query.
[[nodiscard]] Result<Query> parse_query(std::string_view query);

enum class Kind {
  Invoke,  // a command of the dispatch table
  ChooseFolder,
  StartDrag,
  AutomationDrop,
  Asset,
};

struct Route {
  Kind kind;
  std::string command;              // Invoke: the command's name, as written
  std::optional<std::string> args;  // Invoke: the arguments when the query holds them, else the body does
  bool binary = false;              // Invoke: the reply may be bytes or a file (a GET for a picture)
};

// The route of a request, its query decoded into arguments where it holds them; "no such
// operation: {path}" for a POST to no operation of ours, or the query's refusal.
[[nodiscard]] Result<Route> route(std::string_view method, std::string_view path, std::string_view query = {});

// A command's reply as a response: JSON with status 200 or 500 (a refused GET: 404), or bytes or
// a file of their own type.
struct Response {
  int status = 200;
  std::string mime;
  std::string body;                // JSON text
  std::vector<std::uint8_t> bytes;  // or bytes of type mime
  std::string file;                // or the file to stream from the disk
};
[[nodiscard]] Response frame(const Route& route, commands::Reply reply);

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
