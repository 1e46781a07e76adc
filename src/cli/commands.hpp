#pragma once
#include <string>
#include <vector>

namespace cli {

int run_compress(const std::vector<std::string>& args);
int run_invoke(const std::vector<std::string>& args);
int run_stats(const std::vector<std::string>& args);

}  // namespace cli
