// Writes the page's copy of the output format table (ui/src/lib/outputFormats.generated.ts)
// from the back end's, or with --check tells whether the file on disk still matches it.
//   write_format_table [--check] FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "compression/output_format.hpp"

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

template <typename Words>
std::string list(const Words& words) {
  std::string out = "[";
  for (std::string_view w : words) {
    if (w.empty()) continue;
    if (out.size() > 1) out += ", ";
    out += quoted(w);
  }
  return out + "]";
}

std::string module_text() {
  std::ostringstream out;
  out << "// Written from the back end's table of output formats (src/compression/output_format.cpp) by\n"
         "// tests/compression/write_format_table.cpp; a test fails when the two differ. Do not edit:\n"
         "// rewrite it with `cmake --build build --target ui_format_table`.\n\n"
         "// Every format the back end writes, in the order of the format menu. `requested` holds the\n"
         "// words a request may use (none for GIF, written only for an animated GIF kept a GIF);\n"
         "// `losslessUpTo` is the highest level written losslessly, -1 for none.\n"
         "export const WRITTEN_FORMATS = [\n";
  for (const auto& f : compression::written_formats()) {
    out << "  {\n    word: " << quoted(f.word) << ",\n    label: " << quoted(f.label) << ",\n    mime: " << quoted(f.mime)
        << ",\n    extensions: " << list(f.extensions) << ",\n    requested: " << list(f.requested)
        << ",\n    losslessUpTo: " << f.lossless_up_to << ",\n  },\n";
  }
  out << "] as const;\n\n"
         "// The formats a request may name, by the page's key (the first word a request may use).\n"
         "export const REQUESTED_FORMATS = {\n";
  for (const auto& f : compression::written_formats()) {
    if (f.requested[0].empty()) continue;
    out << "  " << f.requested[0] << ": { label: " << quoted(f.label) << ", extension: " << quoted(f.extensions[0])
        << " },\n";
  }
  out << "} as const;\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: write_format_table [--check] FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = module_text();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream disk;
    disk << in.rdbuf();
    if (disk.str() == text) return 0;
    std::cerr << path << " differs from the back end's table of output formats; rewrite it with "
              << "`cmake --build build --target ui_format_table`\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
