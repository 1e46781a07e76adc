// The page's way to the bytes without holding them: dropped files and finished results are
// named by id (see state/references.hpp), and only their names, sizes and types cross.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "commands/temp_files.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "image/format.hpp"
#include "image/sniff.hpp"

namespace commands {

namespace {

void append_member(std::string& out, std::string_view key, std::string_view value) {
  json::append_string(out, key);
  out += ':';
  json::append_string(out, value);
}

// An HEIF file whose file type box names an HEVC brand is HEIC (the card says so).
bool hevc_brand(std::span<const std::uint8_t> head) {
  if (head.size() < 12) return false;
  const std::size_t box = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (head[2] << 8) | head[3];
  // As the detector reads the box: 0 runs to the end, 1 (a 64-bit size) leaves only the major brand.
  const std::size_t end = box == 1 ? 12 : box == 0 ? head.size() : std::min(box, head.size());
  const std::string_view text(reinterpret_cast<const char*>(head.data()), end);
  for (std::string_view brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"}) {
    for (std::size_t at = 8; at + 4 <= text.size(); at += 4) {
      if (at != 12 && text.substr(at, 4) == brand) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view mime_type(image::SourceFormat f) {
  using image::SourceFormat;
  switch (f) {
    case SourceFormat::Png: return "image/png";
    case SourceFormat::Jpeg: return "image/jpeg";
    case SourceFormat::Gif: return "image/gif";
    case SourceFormat::WebP: return "image/webp";
    case SourceFormat::Tiff: return "image/tiff";
    case SourceFormat::Dds: return "image/vnd-ms.dds";
    case SourceFormat::Bmp: return "image/bmp";
    case SourceFormat::Ico: return "image/x-icon";
    case SourceFormat::Hdr: return "image/vnd.radiance";
    case SourceFormat::Avif: return "image/avif";
    case SourceFormat::OpenExr: return "image/x-exr";
    case SourceFormat::Qoi: return "image/qoi";
    case SourceFormat::Pnm: return "image/x-portable-anymap";
    case SourceFormat::Farbfeld: return "image/x-farbfeld";
    case SourceFormat::Heif: return "image/heif";
  }
  return "application/octet-stream";
}

Result<std::string_view> sniff_file(const std::string& path) {
  using Kind = image::SniffFailure::Kind;
  auto sniffed = image::sniff_file(path, false);
  if (!sniffed) {
    const image::SniffFailure& f = sniffed.error();
    if (f.kind == Kind::Open) return fail("File not found: " + path);
    if (f.kind == Kind::NotAnImage) return fail("Failed to detect image format: " + f.text);
    return fail("Failed to read image: " + f.text);
  }
  if (sniffed->format == image::SourceFormat::Heif && hevc_brand(sniffed->head)) return "image/heic";
  return mime_type(sniffed->format);
}

// {"ids": [id, ...]} -> [{"id", "name", "size", "type"} or {"id", "name", "size", "error"}, ...]
// in the same order. The type is read from the file's leading bytes, never from its name; a
// file that is no image gets the error compressing it would give.
void probe_sources(const Context& ctx, const std::string& body, ReplyFn reply) {
  auto state = require_state(ctx, "probe_sources");
  if (!state) return reply(error_reply(state.error()));
  const Args args("probe_sources", body);
  auto ids = args.required_strings("ids");
  if (!ids) return reply(error_reply(ids.error()));
  std::string out = "[";
  for (const auto& id : *ids) {
    if (out.size() > 1) out += ',';
    out += '{';
    append_member(out, "id", id);
    const auto path = (*state)->sources.path(id);
    if (!path) {
      out += ',';
      append_member(out, "error", "Unknown file: " + id);
      out += '}';
      continue;
    }
    out += ',';
    append_member(out, "name", std::filesystem::path(*path).filename().string());
    struct stat st{};
    if (::stat(path->c_str(), &st) == 0) out += ",\"size\":" + std::to_string(st.st_size);
    out += ',';
    if (auto type = sniff_file(*path)) append_member(out, "type", *type);
    else append_member(out, "error", type.error());
    out += '}';
  }
  out += ']';
  reply(ok_json(std::move(out)));
}

// {"ids": [id, ...]} -> how many results were deleted with their drag links.
void release_results(const Context& ctx, const std::string& body, ReplyFn reply) {
  auto state = require_state(ctx, "release_results");
  if (!state) return reply(error_reply(state.error()));
  const Args args("release_results", body);
  auto ids = args.required_strings("ids");
  if (!ids) return reply(error_reply(ids.error()));
  std::size_t removed = 0;
  for (const auto& id : *ids) removed += (*state)->results.remove(id) ? 1 : 0;
  reply(ok_json(std::to_string(removed)));
}

Result<std::string> keep_result(state::AppState& state, std::span<const std::uint8_t> bytes, const std::string& source) {
  auto dir = state.drag_dirs.under(temp_dir().string());
  if (!dir) return fail("Failed to keep the result: " + dir.error());
  // Drag names always hold "-compressed", so a hidden ".result-" file never meets one.
  std::string id = state.results.next_id();
  const std::string path = (std::filesystem::path(*dir) / (".result-" + id)).string();
  if (auto failed = file_io::write_file_atomically(path, bytes, true)) {
    return fail("Failed to keep the result: " + text::os_error(failed->error));
  }
  // Dragged out, the file (a link to this one) is dated as its source, so a folder sorted by
  // date puts it where the source is. A source gone by now leaves the time of writing.
  struct stat st{};
  if (::stat(source.c_str(), &st) == 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  state.results.add(id, path);
  return id;
}

}  // namespace commands
