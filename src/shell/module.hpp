#pragma once
// The window's backend is a module of its own (pixmint-shell-gtk.so for GTK), opened with
// dlopen only when the window is about to run, so the command line never loads GTK, WebKit
// or what they pull in. The module holds the backend and the page; the engine, the commands
// and the state stay in the program, which exports their symbols to it (shell/exports.list).
// A second platform is a second module with the same entry.
#include "shell/shell.hpp"

namespace shell::module {

// What the module exports, with C names so that dlsym finds them.
inline constexpr char kEntrySymbol[] = "pixmint_shell_run";
inline constexpr char kVersionSymbol[] = "pixmint_shell_version";

// Runs the window exactly as shell::run does and leaves its outcome in status.
using Entry = void(int argc, char** argv, Hooks& hooks, Result<int>& status);

}  // namespace shell::module
