#pragma once
// Puts the process in a German locale (decimal comma) for a test's scope, as the window's
// toolkit does from the environment. When the system has no such locale it is built with
// localedef into the build tree (PIXMINT_TEST_LOCALES) and found through LOCPATH. Parallel
// tests may build it at once: each builds in a folder of its own and renames the finished
// locale into place, so a locale found there is always whole.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fixtures {

class CommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  CommaLocale() {
    if (!std::setlocale(LC_ALL, kName)) {
      namespace fs = std::filesystem;
      const fs::path dir = PIXMINT_TEST_LOCALES;
      if (!fs::exists(dir / kName)) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        std::string work = (dir / ".building-XXXXXX").string();
        if (ec || !::mkdtemp(work.data())) {
          why_ = "cannot make a folder for the locale under " + dir.string();
          return;
        }
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (fs::path(work) / kName).string() + "' >/dev/null 2>&1";
        const bool built = std::system(cmd.c_str()) == 0;
        // Another test may have put its own in place meanwhile; either is whole.
        if (built) fs::rename(fs::path(work) / kName, dir / kName, ec);
        fs::remove_all(work, ec);
        if (!fs::exists(dir / kName)) {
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
