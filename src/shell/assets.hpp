#pragma once
// The page's files, stored in the program Brotli-compressed at build time and served from
// memory; "/" is index.html.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace shell::assets {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
  std::span<const std::uint8_t> brotli;
  std::size_t size;  // uncompressed
};

// Every stored file (generated at build time).
std::span<const Asset> all();

// The file for a request path ("/" and "" mean index.html); nothing when there is none.
std::optional<Asset> find(std::string_view request_path);

[[nodiscard]] Result<std::vector<std::uint8_t>> decompress(const Asset& asset);

// Content type by extension; text types carry charset=utf-8.
std::string_view mime_type(std::string_view path);

}  // namespace shell::assets
