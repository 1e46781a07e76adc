#pragma once
// Reading a written file back with an independent reader: exiftool's JSON, tags named by
// their family-1 group ("IFD0:Make", "GPS:GPSLatitude", "XMP-exif:GPSLongitude").
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace exiftool {

inline nlohmann::json read(const std::string& path) {
  const std::string cmd = "exiftool -j -a -G1 -n '" + path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  auto j = nlohmann::json::parse(out, nullptr, false);
  return j.is_array() && !j.empty() ? j[0] : nlohmann::json{{"unreadable", out}};
}

// Tags whose name or group mentions GPS.
inline std::string gps_tags(const nlohmann::json& tags) {
  std::string found;
  for (const auto& [key, value] : tags.items())
    if (key.find("GPS") != std::string::npos) found += key + " ";
  return found;
}

inline bool has(const nlohmann::json& tags, const std::string& key) { return tags.contains(key); }

}  // namespace exiftool
