#pragma once
// Puts the process in a German locale (decimal comma) for a test's scope, as the window's
// toolkit does from the environment. When the system has no such locale it is built with
// localedef into a folder under the temporary directory and found through LOCPATH.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fixtures {

class CommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  CommaLocale() {
    if (!std::setlocale(LC_ALL, kName)) {
      const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pixmint-test-locales";
      if (!std::filesystem::exists(dir / kName)) {
        std::filesystem::create_directories(dir);
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / kName).string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
          why_ = "the locale " + std::string(kName) + " is missing and localedef could not build it";
          return;
        }
      }
      ::setenv("LOCPATH", dir.c_str(), 1);
      locpath_ = dir.string();
      if (!std::setlocale(LC_ALL, kName)) {
        why_ = "the locale " + std::string(kName) + " cannot be set";
        return;
      }
    }
    if (std::string(std::localeconv()->decimal_point) != ",") {
      why_ = "the locale " + std::string(kName) + " has no decimal comma";
      return;
    }
    active_ = true;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }
  const std::string& why_not() const { return why_; }
  // The LOCPATH a child process needs for the locale, or empty when the system has it.
  const std::string& locpath() const { return locpath_; }

 private:
  bool active_ = false;
  std::string why_;
  std::string locpath_;
};

}  // namespace fixtures
