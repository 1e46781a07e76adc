// shell::load and shell::run: the window's backend module, opened on demand.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "shell/module.hpp"
#include "shell/shell.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

module::Entry* g_entry = nullptr;  // set once by load(), on the main thread before the window

std::string dl_error() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

}  // namespace

Status load() {
  if (g_entry) return {};
  const std::string prefix = "Failed to load the window: ";
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(prefix + "cannot find the program's own file: " + ec.message());
  // Beside the program first, so a build tree uses its own module even where another
  // version is installed.
  const fs::path beside = self.parent_path() / PIXMINT_SHELL_MODULE;
  const fs::path installed = (self.parent_path() / PIXMINT_SHELL_MODULE_DIR).lexically_normal() / PIXMINT_SHELL_MODULE;
  fs::path path;
  for (const auto& candidate : {beside, installed}) {
    if (fs::exists(candidate, ec)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    return fail(prefix + "no " PIXMINT_SHELL_MODULE " beside the program or in " + installed.parent_path().string());
  }
  // Bound at once, so a module that does not fit this program fails here with the loader's
  // text rather than later in the middle of a call. It is never closed: GTK cannot unload.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(prefix + dl_error());
  const auto* version = static_cast<const char*>(dlsym(handle, module::kVersionSymbol));
  if (!version) return fail(prefix + dl_error());
  if (std::strcmp(version, PIXMINT_VERSION) != 0) {
    return fail(prefix + path.string() + " is version " + version + ", the program " PIXMINT_VERSION);
  }
  auto* entry = reinterpret_cast<module::Entry*>(dlsym(handle, module::kEntrySymbol));
  if (!entry) return fail(prefix + dl_error());
  g_entry = entry;
  return {};
}

Result<int> run(int argc, char** argv, Hooks hooks) {
  if (auto loaded = load(); !loaded) return fail(loaded.error());
  Result<int> status = fail("the window's module returned no status");
  g_entry(argc, argv, hooks, status);
  return status;
}

}  // namespace shell
