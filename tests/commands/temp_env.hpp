#pragma once
// Points TMPDIR at a scratch directory for the life of the object.
#include <cstdlib>
#include <optional>
#include <string>

#include "support/fixtures.hpp"

class TempDirEnv {
 public:
  TempDirEnv() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  ~TempDirEnv() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  const std::filesystem::path& path() const { return scratch_.path(); }

 private:
  fixtures::ScratchDir scratch_;
  std::optional<std::string> old_;
};
