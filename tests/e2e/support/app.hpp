#pragma once
// The real app in a private desktop, driven through WebDriver, with the page's bridge module
// available to scripts as window.PixmintBridge.
#include <filesystem>
#include <string>
#include <vector>

#include "support/desktop.hpp"

namespace desktop {

class App {
 public:
  // args follow --automation on the app's command line (files to open, say).
  explicit App(const std::vector<std::string>& args = {}) : driver_(desk_, PIXMINT_BINARY, desk_.dir() / "app.log", args) {
    driver_.wait_for_page();
    driver_.execute(bridge_script() + "\nwindow.PixmintBridge = PixmintBridge;");
  }

  Desktop& desk() { return desk_; }
  WebDriver& driver() { return driver_; }
  std::string log() const { return read_text(desk_.dir() / "app.log"); }

  // The app's one window.
  std::string window() {
    std::vector<std::string> ids;
    eventually([&] { return !(ids = desk_.windows_named("Pixmint")).empty(); });
    return ids.empty() ? "" : ids.front();
  }

  // invoke() in the page: {"ok": true, "value": ...} or {"ok": false, "error": text}; byte
  // arrays come back as {"bytes": [...]} so that their type is visible.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
    return driver_.execute_async(R"JS(
      const [command, args, done] = arguments;
      const plain = (v) => v instanceof Uint8Array ? { bytes: Array.from(v) } : v;
      PixmintBridge.invoke(command, args).then(
        (v) => done({ ok: true, value: plain(v) }),
        (e) => done({ ok: false, error: e, type: typeof e }));
    )JS", {command, args});
  }

  // Starts collecting a page event into window.__events[event].
  void collect(const std::string& event) {
    driver_.execute(R"JS(
      const [event] = arguments;
      window.__events = window.__events || {};
      window.__events[event] = [];
      PixmintBridge.listen(event, (p) => window.__events[event].push(p));
    )JS", {event});
  }
  nlohmann::json events(const std::string& event) {
    return driver_.execute("return (window.__events || {})[arguments[0]] || [];", {event});
  }

  // Drops paths on the window as the desktop would (the shell's automation door) and returns
  // the drop event the page got: the paths found and the shell's id for each.
  nlohmann::json drop(const std::vector<std::string>& paths) {
    collect("drag-drop");
    driver_.execute(
        R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
        {paths});
    nlohmann::json seen;
    eventually([&] {
      seen = events("drag-drop");
      return !seen.empty();
    });
    return seen.empty() ? nlohmann::json() : seen.back();
  }

 private:
  Desktop desk_;
  WebDriver driver_;
};

}  // namespace desktop
