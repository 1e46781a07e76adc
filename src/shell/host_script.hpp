#pragma once
// The script the shell puts into the page before the page's own script runs: the host
// object through which the page subscribes to events, and the native side delivers them.
#include <string_view>

namespace shell {

inline constexpr std::string_view kHostScript = R"JS((() => {
  if (window.__PIXMINT__) return;
  const listeners = new Map();
  // Drops that come before the page listens (files named at launch) wait for its listener.
  const early = [];
  let nextId = 1;
  const host = {
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Map()));
      const id = nextId++;
      set.set(id, handler);
      if (event === "drag-drop" && early.length > 0) {
        const waiting = early.splice(0);
        setTimeout(() => { for (const payload of waiting) host.emit(event, payload); }, 0);
      }
      return () => { set.delete(id); };
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set || set.size === 0) {
        if (event === "drag-drop" && payload && payload.type === "drop") early.push(payload);
        return;
      }
      for (const handler of [...set.values()]) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__PIXMINT__", { value: Object.freeze(host) });
})();)JS";

// Where the page lives and where its requests go.
inline constexpr std::string_view kScheme = "pixmint";
inline constexpr std::string_view kOrigin = "pixmint://localhost";
inline constexpr std::string_view kInvokePrefix = "/invoke/";
inline constexpr std::string_view kStartDragPath = "/shell/start_drag";
inline constexpr std::string_view kCancelPath = "/shell/cancel";
inline constexpr std::string_view kChooseFolderPath = "/shell/choose_folder";
inline constexpr std::string_view kSaveFilePath = "/shell/save_file";
inline constexpr std::string_view kCardPicturePath = "/shell/card_picture";
// Only with --automation: a drop of the paths in the body, as if from the desktop.
inline constexpr std::string_view kAutomationDropPath = "/shell/automation_drop";
// GET: a dropped file or a kept result, streamed from the disk.
inline constexpr std::string_view kFilePath = "/file";

}  // namespace shell
