/*
 * Runs child processes on a private X display and drives the app there from outside. Desktop
 * starts Xvfb and, if asked, a session bus, and collects their addresses in one environment that
 * every later child receives. Its window, screenshot and drag helpers run command line tools
 * through run() and parse what they write to files. WebDriver starts WebKitWebDriver in that
 * environment, finds its port through /proc, opens a session that launches the app, and sends JSON
 * over plain loopback HTTP. A Desktop must outlive the processes started in it, since its
 * destructor stops the servers and removes the directory.
 */
#include "support/desktop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "image/decoders/decoders.hpp"

namespace desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern "C" char** environ;

namespace {

// The pointers refer to the strings in v, so v must outlive the result and stay unchanged. The
// closing null ends the array, as exec requires.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads one line from fd (a pipe a child writes its address or display number to).
std::string read_line(int fd, std::chrono::seconds timeout) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + timeout;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // The descriptor is non-blocking, so a silent child cannot hold the loop past the timeout.
  while (std::chrono::steady_clock::now() < end) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (n == 0) {
      // End of file: every write end is closed. Callers close their own copy first, so a child
      // that dies ends the wait early.
      break;
    } else {
      ::usleep(10'000);
    }
  }
  // After a timeout or end of file this is whatever came so far, perhaps nothing.
  return line;
}

// The TCP port a process listens on, read from its own sockets (0 while it listens on none).
// The driver binds port 0 and the system picks, so no other test can take the number between
// a choice and its use.
int listening_port(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string link = fs::read_symlink(e.path(), link_ec).string();
    // The link reads like "socket:[12345]": 8 characters before the inode and 1 after it, so 14 -
    // 9 = 5 characters are kept.
    if (link.starts_with("socket:[")) inodes.insert(link.substr(8, link.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(read_text(table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // local address, state 0A (listening), inode
      if (f.size() > 9 && f[3] == "0A" && inodes.contains(f[9])) {
        // The port follows the colon in hex: "0100007F:1F90" gives 0x1F90 = 8080.
        return std::stoi(f[1].substr(f[1].find(':') + 1), nullptr, 16);
      }
    }
  }
  return 0;
}

// One HTTP/1.1 exchange with a server on the loopback address.
std::optional<std::pair<int, std::string>> http(int port, const std::string& method, const std::string& path,
                                                const std::string& body) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return std::nullopt;
  }
  // "Connection: close" makes the server end the stream after its reply, which is how the receive
  // loop below knows that it has everything.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  req += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  for (std::size_t done = 0; done < req.size();) {
    // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(s, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(s);
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  std::string resp;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    resp.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  const auto head_end = resp.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters, so the status code at offset 9 is there to read.
  if (head_end == std::string::npos || resp.size() < 12) return std::nullopt;
  const int status = std::atoi(resp.c_str() + 9);
  std::string payload = resp.substr(head_end + 4);
  // Chunked replies: join the chunks.
  if (resp.substr(0, head_end).find("chunked") != std::string::npos) {
    std::string joined;
    std::size_t p = 0;
    while (p < payload.size()) {
      const auto eol = payload.find("\r\n", p);
      // Each chunk is a hex size, a line end, the data and another line end. For
      // "5\r\nhello\r\n0\r\n", eol is 1 and n is 5, the data starts at 3, and p moves to 1 + 2 + 5
      // + 2 = 10, where size 0 ends the loop.
      const std::size_t n = std::stoul(payload.substr(p, eol - p), nullptr, 16);
      if (n == 0) break;
      joined += payload.substr(eol + 2, n);
      p = eol + 2 + n + 2;
    }
    payload = joined;
  }
  return std::make_pair(status, payload);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Env& env, const fs::path& out, const fs::path& err,
                 const std::string& cwd) {
  // Copies, because exec takes pointers to mutable characters. The arrays are built before the
  // fork, so the child has no need to allocate for them.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  auto cargs = c_strings(args);
  auto cenv = c_strings(envs);
  pid_ = ::fork();
  // The child leads its own process group, so terminate() can also reach the processes it starts.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Output and errors may go to the same file through two descriptors; O_APPEND keeps one from
    // overwriting the other.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // Exit code 126 means the directory could not be entered, 127 that the program could not be
    // run. _exit() skips the exit handlers and stream buffers inherited from the test program.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvpe(cargs[0], cargs.data(), cenv.data());
    ::_exit(127);
  }
}

// May block while the child shuts down: up to 10 s after SIGTERM, then up to 5 s after SIGKILL.
Process::~Process() { terminate(); }

// Polls without blocking and returns nothing on timeout. The status is stored because a child can
// be reaped just once; later calls return the stored value.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported the way a shell does it: SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    ::usleep(20'000);
  }
}

void Process::terminate() {
  // A reaped child's number may belong to another process by now, and after a failed fork pid_ is
  // -1, which kill() would take as every process it may signal.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait(10s)) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so that it does not stay behind as a zombie.
    wait(5s);
  }
}

// A file that cannot be opened reads as empty text, so callers can poll for output before the file
// exists.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Desktop::Desktop(bool with_bus) {
  // mkdtemp() replaces the X's in place, so the string must be writable and holds the real name
  // afterwards.
  std::string tmpl = (fs::temp_directory_path() / "pixmint-desktop-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "tmp");

  int pipe_fd[2];
  // Only PATH is taken over, so the runner's own display, bus and home directory do not reach the
  // children.
  const Env base = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  // Xvfb's own choice starts at :0 and reuses a number the moment another test's server lets go
  // of it, while that server may still be unlinking its socket file: the new server then answers
  // on the abstract socket only, and a sandboxed client finds no display. A number drawn from a
  // wide range is never one that was freed a moment ago. Without -noreset the server resets each
  // time its last client leaves (the probe below, then every short-lived xdotool), and a client
  // that connects during a reset under load can be turned away.
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> number(1000, 30999);
  for (int attempt = 1;; ++attempt) {
    if (::pipe(pipe_fd) != 0) throw std::runtime_error("pipe failed");
    const std::string wanted = std::to_string(number(pick));
    // The server writes its display number to the descriptor given with -displayfd once it is
    // ready. The pipe has no close-on-exec flag, so the descriptor survives exec.
    xvfb_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", ":" + wanted, "-displayfd", std::to_string(pipe_fd[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        base, dir_ / "xvfb.log", dir_ / "xvfb.log");
    ::close(pipe_fd[1]);
    const std::string display = read_line(pipe_fd[0], std::chrono::seconds(20));
    ::close(pipe_fd[0]);
    env_ = base;
    env_["DISPLAY"] = ":" + display;
    // A reported number is not enough: the socket file must exist and a real client must get an
    // answer.
    const bool reached = !display.empty() && eventually([&] {
      if (!fs::exists("/tmp/.X11-unix/X" + display)) return false;
      Process probe({"xdotool", "getdisplaygeometry"}, env_, dir_ / "probe.out", dir_ / "probe.err");
      return probe.wait(10s) == std::optional<int>(0);
    }, 10s);
    if (reached) break;
    if (attempt == 5) throw std::runtime_error("Xvfb did not start: " + read_text(dir_ / "xvfb.log"));
    // Stops this server before the next attempt draws another number.
    xvfb_.reset();
  }

  env_["HOME"] = (dir_ / "home").string();
  env_["TMPDIR"] = (dir_ / "tmp").string();
  env_["XDG_DATA_HOME"] = (dir_ / "home" / ".local" / "share").string();
  env_["XDG_CACHE_HOME"] = (dir_ / "home" / ".cache").string();
  env_["XDG_CONFIG_HOME"] = (dir_ / "home" / ".config").string();
  env_["XDG_RUNTIME_DIR"] = (dir_ / "tmp").string();
  env_["NO_AT_BRIDGE"] = "1";
  env_["LANG"] = "C.UTF-8";
  if (with_bus) {
    if (::pipe(pipe_fd) != 0) throw std::runtime_error("pipe failed");
    bus_ = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(pipe_fd[1])},
        env_, dir_ / "bus.log", dir_ / "bus.log");
    ::close(pipe_fd[1]);
    const std::string address = read_line(pipe_fd[0], std::chrono::seconds(20));
    ::close(pipe_fd[0]);
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start: " + read_text(dir_ / "bus.log"));
    env_["DBUS_SESSION_BUS_ADDRESS"] = address;
  } else {
    // An address where nothing listens. With the variable unset, a client could look for a bus
    // elsewhere.
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
  }
}

Desktop::~Desktop() {
  // Both servers stop before the directory goes, as their logs are in it.
  bus_.reset();
  xvfb_.reset();
  if (std::getenv("PIXMINT_KEEP_DESKTOP")) return;  // for looking at logs after a failure
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Each call gets its own output file, since the files are opened for appending and an earlier
// run's text would be mixed in. The exit code is ignored; after 30 s the text written so far is
// returned and p's destructor ends the program.
std::string Desktop::run(const std::vector<std::string>& argv) {
  static int counter = 0;
  const auto out = dir_ / ("run-" + std::to_string(++counter) + ".out");
  Process p(argv, env_, out, dir_ / "run.err");
  p.wait(30s);
  return read_text(out);
}

// The title is used as a regular expression, anchored so that longer titles do not match. No match
// gives an empty list.
std::vector<std::string> Desktop::windows_named(const std::string& title) {
  std::istringstream in(run({"xdotool", "search", "--name", "^" + title + "$"}));
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  // Only windows that are shown.
  std::vector<std::string> visible;
  for (const auto& id : ids) {
    const auto g = geometry(id);
    if (g.width > 50 && g.height > 50) visible.push_back(id);  // not GTK's small helper windows
  }
  return visible;
}

// Parses lines such as "WIDTH=800" and skips the rest. A window that is gone prints none, so all
// fields stay 0 and windows_named() drops it.
Desktop::Geometry Desktop::geometry(const std::string& id) {
  std::istringstream in(run({"xdotool", "getwindowgeometry", "--shell", id}));
  Geometry g{0, 0, 0, 0};
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

// Three bytes per pixel, row by row: at width 1280, pixel (2, 1) starts at (1280 + 2) * 3 = 3846.
// The point must lie inside the image.
std::array<int, 3> Desktop::Screenshot::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Desktop::Screenshot Desktop::screenshot() {
  const auto path = dir_ / "screen.png";
  // The options ask for 8-bit RGB, as a screen with few colours might otherwise be saved with a
  // palette or in grey.
  run({"import", "-window", "root", "-depth", "8", "-type", "TrueColor", "-define", "png:color-type=2",
       path.string()});
  const std::string bytes = read_text(path);
  auto img = image::decoders::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!img) throw std::runtime_error("screenshot unreadable: " + img.error());
  Screenshot s;
  s.width = static_cast<int>(img->width);
  s.height = static_cast<int>(img->height);
  s.rgb = image::to_rgb8(*img);
  return s;
}

// Returns false if a wait ran out, but still finishes the path and releases the button, so that no
// later step starts with it held down.
bool Desktop::drag(int fx, int fy, int tx, int ty, const DragWaits& waits) {
  const auto move = [&](int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); };
  // Waits for a state while the pointer twitches a pixel, so that a drag that started late still
  // gets the motion it needs to find its target.
  const auto wait_nudging = [&](const std::function<bool()>& state, int x, int y) {
    int nudge = 0;
    return eventually([&] {
      if (state()) return true;
      move(x + (++nudge % 2), y);
      return state();
    }, 20s);
  };
  move(fx, fy);
  run({"xdotool", "mousedown", "1"});
  bool ok = true;
  const int steps = 24;
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing keeps the steps even and ends exactly on the target: from 100 to
    // 220, step 2 gives 100 + 240 / 24 = 110.
    const int x = fx + (tx - fx) * i / steps, y = fy + (ty - fy) * i / steps;
    move(x, y);
    // Past the toolkit's threshold after two steps: the drag starts there.
    if (i == 2 && waits.begun) ok = wait_nudging(waits.begun, x, y) && ok;
  }
  // The wait stands left of && so that it runs even when an earlier one failed.
  if (waits.over) ok = wait_nudging(waits.over, tx, ty) && ok;
  run({"xdotool", "mouseup", "1"});
  return ok;
}

WebDriver::WebDriver(Desktop& desktop, const std::string& binary, const fs::path& app_log,
                     const std::vector<std::string>& extra_args) {
  driver_ = std::make_unique<Process>(std::vector<std::string>{"WebKitWebDriver", "--port=0"}, desktop.env(), app_log,
                                      app_log);
  // Two waits: first for a listening port, which is 0 until there is one, then for an answer to a
  // request on it.
  if (!eventually([&] { return (port_ = listening_port(driver_->pid())) != 0; }) ||
      !eventually([&] { return http(port_, "GET", "/status", "").has_value(); })) {
    throw std::runtime_error("WebKitWebDriver did not start: " + read_text(app_log));
  }
  std::vector<std::string> args = {"--automation"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const nlohmann::json caps = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  const auto reply = request("POST", "/session", caps);
  // Later requests build their paths from this id, so it must be set before the timeouts call.
  session_ = reply.at("sessionId").get<std::string>();
  // The session's answers take as long as they take; scripts get a generous limit.
  request("POST", "/session/" + session_ + "/timeouts", {{"script", 120000}});
}

WebDriver::~WebDriver() {
  try {
    end_session();
  } catch (...) {
  }
}

// Uses http() rather than request(), so an error reply or a dropped connection does not throw.
void WebDriver::close_window() { http(port_, "DELETE", "/session/" + session_ + "/window", ""); }

// The id is cleared before the request, so a second call, such as the destructor's after an
// explicit one, does nothing.
void WebDriver::end_session() {
  if (session_.empty()) return;
  const std::string id = session_;
  session_.clear();
  http(port_, "DELETE", "/session/" + id, "");
}

nlohmann::json WebDriver::request(const std::string& method, const std::string& path, const nlohmann::json& body) {
  auto r = http(port_, method, path, body.is_null() ? "" : body.dump());
  if (!r) throw std::runtime_error("WebDriver request failed: " + method + " " + path);
  // Parsing without exceptions lets an error reply that is not JSON reach the status check, which
  // reports its text.
  auto j = nlohmann::json::parse(r->second, nullptr, false);
  if (r->first != 200) throw std::runtime_error("WebDriver " + path + ": " + r->second.substr(0, 2000));
  if (j.is_discarded() || !j.contains("value")) throw std::runtime_error("WebDriver: bad reply " + r->second);
  if (path == "/session") return j.at("value");
  return j.at("value");
}

nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

nlohmann::json WebDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  return request("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

void WebDriver::actions(const nlohmann::json& sources, bool release) {
  request("POST", "/session/" + session_ + "/actions", {{"actions", sources}});
  // Releases keys and buttons still held; without it they stay down for the next call.
  if (release) http(port_, "DELETE", "/session/" + session_ + "/actions", "");
}

void WebDriver::screenshot(const fs::path& png) {
  const auto encoded = request("GET", "/session/" + session_ + "/screenshot", nullptr).get<std::string>();
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : encoded) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;  // padding, line breaks
    // Each character adds 6 bits, and a byte is taken once 8 are there. "TW" is 19 and 22: 19 * 64
    // + 22 = 1238 with 12 bits, and 1238 >> 4 = 77, the letter M, leaving 4 bits. Older bits shift
    // out of the unsigned value harmlessly.
    bits = (bits << 6) | static_cast<unsigned>(at);
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  fs::create_directories(png.parent_path());
  std::ofstream(png, std::ios::binary) << bytes;
}

void WebDriver::wait_for_page() {
  const bool ready = eventually(
      [&] {
        try {
          // The address is checked too, because a blank starting page can also be "complete". A
          // script that fails during loading throws, which counts as not ready yet.
          return execute("return document.readyState === 'complete' && !!window.__PIXMINT__ && "
                         "location.href.startsWith('pixmint:')")
              .get<bool>();
        } catch (...) {
          return false;
        }
      },
      std::chrono::seconds(60));
  if (!ready) throw std::runtime_error("the page did not load");
}

std::string bridge_script() { return read_text(PIXMINT_BRIDGE_JS); }

}  // namespace desktop
