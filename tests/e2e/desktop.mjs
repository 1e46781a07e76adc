// A private desktop for the end-to-end scripts: a virtual display and a session bus of their
// own, so that nothing another test runs beside them (windows, single-instance names) reaches in.
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Xvfb's own choice starts at :0 and reuses a number the moment another test's server lets go
// of it, while that server may still be unlinking its socket file: the new server then answers
// on the abstract socket only. A number drawn from a wide range is never one freed a moment ago.
// The same picker as the C++ tests' desktop, and like it the server never resets when its last
// client leaves, so a client connecting at that moment is not turned away.
export async function startDisplay(size = "1280x1024x24") {
  for (let attempt = 1; ; attempt++) {
    const number = 1000 + Math.floor(Math.random() * 30000);
    const server = spawn("Xvfb", [`:${number}`, "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    const reported = await new Promise((resolve) => {
      let text = "";
      const timer = setTimeout(() => resolve(""), 20000);
      server.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      server.once("exit", () => {
        clearTimeout(timer);
        resolve("");
      });
    });
    const display = `:${reported}`;
    let reached = false;
    for (let i = 0; reported && i < 100 && !reached; i++) {
      reached = existsSync(`/tmp/.X11-unix/X${reported}`) &&
        spawnSync("xdotool", ["getdisplaygeometry"], { env: { ...process.env, DISPLAY: display }, timeout: 10000 }).status === 0;
      if (!reached) await sleep(100);
    }
    if (reached) return { server, display };
    server.kill();
    if (attempt === 5) throw new Error("Xvfb did not start");
  }
}

export async function startBus() {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    bus.once("exit", () => reject(new Error("dbus-daemon did not start")));
  });
  return { bus, address };
}
