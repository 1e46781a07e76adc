#pragma once
// Checks that file permissions decide, run where permissions bind. Root reads and writes
// through any mode bits, and CI runs as root; so there the current test is run again in a
// fresh process of this binary as the unprivileged user "nobody", and its outcome is the
// test's. Use as the first line of such a test:
//   if (unprivileged::ran_as_nobody()) return;
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace unprivileged {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// False when the caller may run the body itself (not root). Otherwise runs the current test
// as nobody, records a failure unless it ran and passed, and returns true.
inline bool ran_as_nobody() {
  if (::geteuid() != 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  // A temporary folder the child owns; the binary is opened here, so its path need not be
  // reachable by nobody.
  std::string tmpl = (std::filesystem::temp_directory_path() / "pixmint-nobody-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return true;
  }
  if (::chown(tmpl.c_str(), kNobody, kNoGroup) != 0) {
    ADD_FAILURE() << "cannot give " << tmpl << " to nobody";
    std::filesystem::remove_all(tmpl);
    return true;
  }
  const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  int out[2];
  if (exe < 0 || ::pipe(out) != 0) {
    ADD_FAILURE() << "cannot open this binary";
    std::filesystem::remove_all(tmpl);
    return true;
  }
  const std::string tmpdir = "TMPDIR=" + tmpl;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(125);
    }
    char* argv[] = {const_cast<char*>("unprivileged"), const_cast<char*>(filter.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(tmpdir.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::fexecve(exe, argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(exe);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove_all(tmpl);
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("[  PASSED  ] 1 test") != std::string::npos &&
                      text.find("[  SKIPPED ]") == std::string::npos;
  EXPECT_TRUE(passed) << "as nobody (status " << status << "):\n" << text;
  return true;
}

}  // namespace unprivileged
