/*
 * Serves the page's stored files: a request path is matched to an asset, its Brotli data is
 * unpacked, and a MIME type is chosen from the extension. The three steps share no state, and
 * unpacking relies on the size recorded with the asset.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace shell::assets {

// The match is exact, including case and the leading slash; only an empty path or "/" is mapped to
// the index page.
std::optional<Asset> find(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const auto& a : all()) {
    if (a.path == request_path) return a;
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> decompress(const Asset& asset) {
  std::vector<std::uint8_t> out(asset.size);
  // Goes in as the buffer's capacity and comes back as the bytes written. Longer data fails in the
  // decoder; shorter data is caught by the size comparison.
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded, out.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail("stored page file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view mime_type(std::string_view path) {
  // Only the text after the last dot counts: "app.js.map" gives "map", and a path without a dot
  // falls through to the generic type.
  const auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"map", "application/json"},
  };
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace shell::assets
