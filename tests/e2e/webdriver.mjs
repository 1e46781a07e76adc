// A WebDriver session on the real application (WebKitWebDriver + `pixmint --automation`), for the
// end-to-end scripts: run scripts in the page, move the pointer, size the window, take pictures.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The port a process listens on, read from its own sockets: the driver binds port 0 and the
// system picks, so no other test can take the number between a choice and its use.
export function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of safe(() => readdirSync(`/proc/${pid}/fd`), [])) {
    const link = safe(() => readlinkSync(`/proc/${pid}/fd/${fd}`), "");
    const m = /^socket:\[(\d+)\]$/.exec(link);
    if (m) inodes.add(m[1]);
  }
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of safe(() => readFileSync(table, "utf8"), "").split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      // local address, state 0A (listening), inode
      if (f.length > 9 && f[3] === "0A" && inodes.has(f[9])) return parseInt(f[1].split(":")[1], 16);
    }
  }
  return 0;
}

// WebKitWebDriver on a port of its own choosing; its port once it listens.
export async function startDriver(env) {
  const driver = spawn("WebKitWebDriver", ["--port=0"], { env, stdio: ["ignore", "inherit", "inherit"] });
  for (let tries = 0; tries < 200; tries++) {
    const port = listeningPort(driver.pid);
    if (port) return { driver, port };
    if (driver.exitCode !== null) break;
    await sleep(100);
  }
  driver.kill();
  throw new Error("WebKitWebDriver did not start listening");
}

export async function waitFor(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The processes of a running app, found by name among the driver's descendants.
function descendants(pid) {
  const found = [];
  const visit = (p) => {
    for (const task of safe(() => readdirSync(`/proc/${p}/task`), [])) {
      const children = safe(() => readFileSync(`/proc/${p}/task/${task}/children`, "utf8"), "");
      for (const child of children.split(" ").filter(Boolean)) {
        found.push(Number(child));
        visit(child);
      }
    }
  };
  visit(pid);
  return found;
}

function safe(read, fallback) {
  try {
    return read();
  } catch {
    return fallback;
  }
}

export async function openApp(binary, env) {
  const { driver, port } = await startDriver(env);
  const base = `http://127.0.0.1:${port}`;

  const wd = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  };

  for (let tries = 0; ; tries++) {
    try {
      await wd("GET", "/status");
      break;
    } catch (error) {
      if (tries > 100) {
        driver.kill();
        throw error;
      }
      await sleep(100);
    }
  }
  let session;
  try {
    session = (
      await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
      })
    ).sessionId;
  } catch (error) {
    driver.kill();
    throw error;
  }
  const at = (path) => `/session/${session}${path}`;

  const app = {
    script: (source, ...args) => wd("POST", at("/execute/sync"), { script: source, args }),
    scriptAsync: (source, ...args) => wd("POST", at("/execute/async"), { script: source, args }),
    // Pictures are for people to look at, not checks: one retry, then a note.
    async shot(path) {
      for (let attempt = 0; attempt < 2; attempt++) {
        try {
          writeFileSync(path, Buffer.from(await wd("GET", at("/screenshot")), "base64"));
          return;
        } catch (error) {
          if (attempt === 1) console.log(`note: no screenshot ${path}: ${error.message}`);
          await sleep(300);
        }
      }
    },
    setSize: (width, height) => wd("POST", at("/window/rect"), { width, height }),
    windowRect: () => wd("GET", at("/window/rect")),
    // Real pointer input, to the centre of the first element that matches (found by its box, so
    // that a disabled control the pointer passes through can be reached too).
    async hover(selector) {
      const [x, y] = await app.script(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect();
         return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
        selector,
      );
      await app.pointerTo(x, y);
    },
    async pointerTo(x, y) {
      await wd("POST", at("/actions"), {
        actions: [
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [{ type: "pointerMove", duration: 50, origin: "viewport", x, y }],
          },
        ],
      });
    },
    // A key pressed and released, as the keyboard would (WebDriver key codes: "\uE00C" is Escape).
    async key(value) {
      await wd("POST", at("/actions"), {
        actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }],
      });
    },
    async click(selector) {
      const element = await wd("POST", at("/element"), { using: "css selector", value: selector });
      await wd("POST", at(`/element/${Object.values(element)[0]}/click`), {});
    },
    // The application and its web process, by pid.
    processes() {
      return descendants(driver.pid)
        .map((pid) => ({ pid, name: safe(() => readFileSync(`/proc/${pid}/comm`, "utf8").trim(), "") }))
        .filter(({ name }) => name.startsWith("pixmint") || name.startsWith("WebKitWebProces"));
    },
    async close() {
      await wd("DELETE", at("")).catch(() => {});
      driver.kill();
    },
  };
  return app;
}

// CPU time (user + system) of processes, in seconds.
export function cpuSeconds(pids) {
  const hz = 100;
  let ticks = 0;
  for (const pid of pids) {
    const stat = safe(() => readFileSync(`/proc/${pid}/stat`, "utf8"), "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    ticks += Number(fields[11] ?? 0) + Number(fields[12] ?? 0);
  }
  return ticks / hz;
}

export function loadAverage() {
  return safe(() => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" "), "?");
}

export { join };
