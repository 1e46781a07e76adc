// The module's entry: what the program's loader (shell/loader.cpp) looks up after dlopen.
#include <type_traits>
#include <utility>

#include "shell/gtk/backend.hpp"
#include "shell/module.hpp"

extern "C" {

// The program refuses a module of another version: both sides are built from one tree and
// share their types' layouts.
[[gnu::visibility("default")]] extern const char pixmint_shell_version[] = PIXMINT_VERSION;

[[gnu::visibility("default")]] void pixmint_shell_run(int argc, char** argv, shell::Hooks& hooks,
                                                      Result<int>& status) {
  status = shell::gtk::run(argc, argv, std::move(hooks));
}

}  // extern "C"

static_assert(std::is_same_v<decltype(pixmint_shell_run), shell::module::Entry>);
