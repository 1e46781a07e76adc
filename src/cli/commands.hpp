#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace cli {

// Each command word: its arguments after the word; `out` is where its results go.
// Statuses: 0 success, 1 failure, 2 usage error.
int run_compress(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup, const RuntimeFn& engine);
int run_invoke(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup, const RuntimeFn& engine);
int run_stats(const std::vector<std::string>& args, std::FILE* out, const SetupFn& setup);

// "pixmint WORD: TEXT" and the pointer to --help, on standard error; returns 2.
int usage_error(const char* word, const std::string& text);

}  // namespace cli
