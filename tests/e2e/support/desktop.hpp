#pragma once
// A private desktop for real-window tests: a virtual X server, a session bus, processes
// started in it, WebDriver sessions on the real app, screenshots and pointer moves.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using Env = std::map<std::string, std::string>;

// A child process with its output in files; killed (and reaped) by the destructor.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::string& cwd = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();  // SIGTERM, then wait

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string read_text(const std::filesystem::path& p);

// True once the file (a helper's standard error) holds the line, `times` times.
inline std::function<bool()> says(const std::filesystem::path& file, const std::string& line, int times = 1) {
  return [file, line, times] {
    const std::string text = "\n" + read_text(file);
    int seen = 0;
    for (auto at = text.find("\n" + line + "\n"); at != std::string::npos; at = text.find("\n" + line + "\n", at + 1)) ++seen;
    return seen >= times;
  };
}

// Polls until pred() holds; false on timeout.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(50'000);
  }
}

// Xvfb and a session bus of its own, a scratch HOME and TMPDIR, and the environment that
// puts a child into them.
class Desktop {
 public:
  explicit Desktop(bool with_bus = true);
  ~Desktop();

  const Env& env() const { return env_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }

  // Runs a short command in this desktop; its standard output.
  std::string run(const std::vector<std::string>& argv);
  // X window ids whose title matches exactly.
  std::vector<std::string> windows_named(const std::string& title);
  struct Geometry {
    int x, y, width, height;
  };
  Geometry geometry(const std::string& window_id);
  // The whole screen as 8-bit RGB rows.
  struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const;
  };
  Screenshot screenshot();
  // Presses button 1 at from, moves in small steps to to, and releases it there. A drag waits
  // for where it stands rather than for a time: begun (the drag has started: the source or the
  // page says so) after the first steps, over (the target has seen it) before the release, each
  // within a bound, nudging the pointer meanwhile. Returns false when one never came.
  struct DragWaits {
    std::function<bool()> begun;
    std::function<bool()> over;
  };
  bool drag(int fx, int fy, int tx, int ty, const DragWaits& waits = {});

 private:
  std::filesystem::path dir_;
  Env env_;
  std::unique_ptr<Process> xvfb_;
  std::unique_ptr<Process> bus_;
};

// WebKitWebDriver driving the real app started with --automation.
class WebDriver {
 public:
  // extra_args follow --automation on the app's command line.
  WebDriver(Desktop& desktop, const std::string& binary, const std::filesystem::path& app_log,
            const std::vector<std::string>& extra_args = {});
  ~WebDriver();

  // Runs script as a function body with arguments; its return value.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Same, for a script that calls arguments[arguments.length - 1] with its result.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Waits until the page has loaded and the shell's host object is there.
  void wait_for_page();
  // Performs W3C input actions (keys, pointer) on the page; the driver turns them into the web
  // view's own input events. Then releases whatever is still held, unless told to keep it.
  void actions(const nlohmann::json& sources, bool release = true);
  // The window's contents as PNG, written to png.
  void screenshot(const std::filesystem::path& png);
  // Closes the page's window the way the browser would (the web view's close request).
  void close_window();
  void end_session();

 private:
  nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body);
  int port_ = 0;
  std::string session_;
  std::unique_ptr<Process> driver_;
};

// The bridge module compiled for the browser: defines window.PixmintBridge.
std::string bridge_script();

}  // namespace desktop
