// One large reply through the real window by the page's own bridge, timed, with the page thread's
// longest busy stretch (a 20 ms timer's lateness) meanwhile; then several such replies at once.
// Run by hand under a virtual display and a private session bus:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/window_reply_bench.mjs BUILD_DIR [--megabytes 8] [--runs 3]
//
// The reply is read_file of a file of random bytes: about 3.6 bytes of JSON per byte of file.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const args = process.argv.slice(2);
const build = args[0];
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at > 0 ? args[at + 1] : fallback;
};
const MEGABYTES = Number(option("megabytes", "8"));
const RUNS = Number(option("runs", "3"));
// The page's bridge module as the real-window tests use it (target pixmint_bridge_js).
const bridge = join(build ?? "", "tests", "pixmint-bridge.js");
if (!build || !existsSync(join(build, "pixmint")) || !existsSync(bridge) || !process.env.DISPLAY) {
  console.error("usage (under xvfb-run): node bench/window_reply_bench.mjs BUILD_DIR [--megabytes N] [--runs N]");
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const home = mkdtempSync(join(tmpdir(), "pixmint-reply-bench-"));
const file = join(home, "random.bin");
const bytes = Buffer.alloc(MEGABYTES << 20);
let seed = 7;
for (let i = 0; i < bytes.length; i++) {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  bytes[i] = seed >>> 24;
}
writeFileSync(file, bytes);

const env = { ...process.env, XDG_DATA_HOME: join(home, "data"), TMPDIR: home };
const port = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", process.env.PIXMINT_BENCH_LOG ? "inherit" : "ignore"] });
const base = `http://127.0.0.1:${port}`;
let session;
async function wd(method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
  return reply.value;
}
const script = (source, ...a) => wd("POST", `/session/${session}/execute/sync`, { script: source, args: a });

// Each way of asking: calls done with [milliseconds, bytes read, longest busy stretch of the page].
// Started by a script that returns at once, and polled: a long asynchronous script's result is
// sometimes lost by the driver under load.
const ROADS = {
  "the page's bridge (read_file)": `
    const [path] = arguments;
    window.__result = undefined;
    const done = (r) => { window.__result = r; };
    const t0 = performance.now();
    window.__lag.max = 0;
    PixmintBridge.invoke("read_file", { path })
      .then((b) => done([performance.now() - t0, b.length, window.__lag.max]), (e) => done(String(e)));`,
  "six at once (read_file)": `
    const [path] = arguments;
    window.__result = undefined;
    const done = (r) => { window.__result = r; };
    const t0 = performance.now();
    window.__lag.max = 0;
    Promise.all(Array.from({ length: 6 }, () => PixmintBridge.invoke("read_file", { path })))
      .then((all) => done([performance.now() - t0, all[5].length, window.__lag.max]), (e) => done(String(e)));`,
};

let failed = false;
try {
  for (let tries = 0; ; tries++) {
    try {
      await wd("GET", "/status");
      break;
    } catch (error) {
      if (tries > 100) throw error;
      await sleep(100);
    }
  }
  session = (
    await wd("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: join(build, "pixmint"), args: ["--automation"] } } },
    })
  ).sessionId;
  for (let i = 0; !(await script(`return !!document.querySelector('button[aria-label="Compress"]');`)); i++) {
    if (i > 200) throw new Error("no settings bar");
    await sleep(100);
  }
  await script(`${readFileSync(bridge, "utf8")}\nwindow.PixmintBridge = PixmintBridge;`);
  await script(`window.__lag = { max: 0, last: performance.now() };
    setInterval(() => { const now = performance.now(); window.__lag.max = Math.max(window.__lag.max, now - window.__lag.last - 20); window.__lag.last = now; }, 20);`);
  console.log(`read_file of ${MEGABYTES} MiB (${((bytes.length * 3.56) / 1e6).toFixed(0)} MB of JSON), best and worst of ${RUNS}`);
  for (const [road, source] of Object.entries(ROADS)) {
    const times = [];
    let lag = 0;
    for (let r = 0; r < RUNS; r++) {
      await script(source, file);
      let out;
      while ((out = await script("return window.__result;")) === null) await sleep(100);
      if (!Array.isArray(out)) throw new Error(`${road}: ${out}`);
      times.push(out[0]);
      lag = Math.max(lag, out[2]);
    }
    console.log(`  ${road.padEnd(32)} ${Math.min(...times).toFixed(0)} .. ${Math.max(...times).toFixed(0)} ms, page thread busy at most ${lag.toFixed(0)} ms`);
  }
} catch (error) {
  console.error(error);
  failed = true;
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
