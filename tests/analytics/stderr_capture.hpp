#pragma once
// Sends this process's standard error to a file for the capture's lifetime; the text so far
// can be read at any moment (the writer thread prints while a test waits for it).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fixtures.hpp"

class StderrCapture {
 public:
  StderrCapture() : path_((dir_.path() / "stderr").string()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

  std::string text() const {
    std::fflush(stderr);
    std::ifstream f(path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Waits (up to a generous limit) until the text contains `needle`.
  bool wait_for(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  fixtures::ScratchDir dir_;
  std::string path_;
  int saved_ = -1;
};
