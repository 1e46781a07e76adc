#pragma once
// Write faults on demand: a child process under a file-size limit, so writes past it fail
// with EFBIG (SIGXFSZ ignored, as the program itself does), and noise that does not compress.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace write_faults {

// Runs body in a forked child under the limit and returns its exit status, or 128 + signal.
inline int in_child_with_file_size_limit(rlim_t bytes, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(125);
    ::_exit(body());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A binary PPM of random pixels: a valid image whose encodings stay about as large as it is.
inline std::vector<std::uint8_t> noise_ppm(unsigned width, unsigned height, unsigned seed = 1) {
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < std::size_t{width} * height * 3; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
  return out;
}

// Every entry of a folder, recursively, relative to it (hidden ones included).
inline std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace write_faults
