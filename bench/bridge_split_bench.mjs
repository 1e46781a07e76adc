// Where the time of a large file across the bridge goes, in the real window: each stage of
// read_file and prepare_drag_file on its own, with wall time in the page and the CPU time of
// the shell's process and the web process meanwhile (steadier than wall time on a busy
// machine). The drop area's dots stand still (no animations), as they do while a drop's files
// are read, so software rendering does not take a core beside the bridge. Run by hand:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/bridge_split_bench.mjs BUILD_DIR [--megabytes 30] [--rounds 3]
//
// BUILD_DIR needs the targets pixmint and pixmint_bridge_js.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const args = process.argv.slice(2);
const build = args[0];
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at > 0 ? args[at + 1] : fallback;
};
const MEGABYTES = Number(option("megabytes", "30"));
const ROUNDS = Number(option("rounds", "3"));
const ui = join(dirname(fileURLToPath(import.meta.url)), "..", "ui");
const bridge = join(build ?? "", "tests", "pixmint-bridge.js");
if (!build || !existsSync(join(build, "pixmint")) || !existsSync(bridge) || !process.env.DISPLAY) {
  console.error("usage (under xvfb-run): node bench/bridge_split_bench.mjs BUILD_DIR [--megabytes N] [--rounds N]");
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), "pixmint-split-bench-"));
// The page's JSON module on its own, for the parse stage.
const wire = join(home, "wire.js");
const bundled = spawnSync(join(ui, "node_modules/.bin/rolldown"), ["src/bridge/wire.ts", "-f", "iife", "-n", "PixmintWire", "-o", wire], { cwd: ui });
if (bundled.status !== 0) {
  console.error(String(bundled.stderr));
  process.exit(1);
}
const file = join(home, "random.bin");
const bytes = Buffer.alloc(MEGABYTES << 20);
let seed = 7;
for (let i = 0; i < bytes.length; i++) {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  bytes[i] = seed >>> 24;
}
writeFileSync(file, bytes);
mkdirSync(join(home, "config", "gtk-3.0"), { recursive: true });
writeFileSync(join(home, "config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=0\n");

// Each stage is a script of its own; what it keeps lives on window.bench.
const STAGES = [
  ["read_file, whole", `window.bench.bytes = await PixmintBridge.invoke("read_file", { path });`],
  ["  pieces as texts", `
    const h = window.webkit.messageHandlers.pixmint;
    const head = String(await h.postMessage({ c: "read_file", b: JSON.stringify({ path }) }));
    const [ticket, size, count] = head.slice(1).split(" ").map(Number);
    const pieces = new Array(count);
    let next = 0;
    await Promise.all(Array.from({ length: 6 }, async () => {
      while (next < count) {
        const k = next++;
        const piece = String(await h.postMessage({ r: String(ticket), k: String(k) }));
        pieces[k] = piece.slice(piece.indexOf(":") + 1);
      }
    }));
    window.bench.pieces = pieces;
    window.bench.size = size;`],
  ["  pieces read (page's thread)", `
    const reader = PixmintWire.jsonReader(window.bench.size);
    for (const piece of window.bench.pieces) reader.push(piece);
    reader.end();`],
  ["  JSON.parse (reference)", `new Uint8Array(JSON.parse(window.bench.pieces.join("")));`],
  ["  as a scheme response", `await (await fetch("pixmint://localhost/invoke/read_file", { method: "POST", body: JSON.stringify({ path }) })).arrayBuffer();`],
  ["prepare_drag_file, whole", `await PixmintBridge.invoke("prepare_drag_file", { data: window.bench.bytes, filename: "bench.bin" });`],
  ["  request written", `window.bench.body = PixmintWire.encodeArgs({ data: window.bench.bytes, filename: "bench.bin" });`],
  ["  request written in pieces", `for (const piece of PixmintWire.argsBody({ data: window.bench.bytes, filename: "bench.bin" }).pieces(1 << 20)) window.bench.last = piece;`],
  ["  request sent whole, read", `await (await fetch("pixmint://localhost/invoke/prepare_drag_file", { method: "POST", body: window.bench.body })).arrayBuffer();`],
  ["  request sent in pieces", `
    const body = window.bench.body, P = 1 << 20, count = Math.ceil(body.length / P), id = "bench" + Math.random();
    let next = 0;
    await Promise.all(Array.from({ length: 4 }, async () => {
      while (next < count) {
        const at = P * next++;
        const r = await fetch(\`pixmint://localhost/shell/upload?id=\${id}&at=\${at}&size=\${body.length}\`, { method: "POST", body: body.subarray(at, at + P) });
        if (!r.ok) throw new Error(await r.text());
      }
    }));
    window.bench.upload = \`upload=\${id}&length=\${body.length}\`;`],
  ["  request read", `await (await fetch("pixmint://localhost/invoke/prepare_drag_file?" + window.bench.upload, { method: "POST" })).arrayBuffer();
    window.bench.body = null;`],
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const port = await new Promise((resolve, reject) => {
  const server = createServer();
  server.once("error", reject);
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});
const env = { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"), TMPDIR: home };
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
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
const children = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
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
    if (i > 300) throw new Error("no settings bar");
    await sleep(100);
  }
  await script(`${readFileSync(bridge, "utf8")}\n${readFileSync(wire, "utf8")}
    window.PixmintBridge = PixmintBridge; window.PixmintWire = PixmintWire; window.bench = {};`);
  const shell = children(driver.pid).find((pid) => comm(pid).startsWith("pixmint"));
  const web = children(shell).find((pid) => comm(pid).startsWith("WebKitWebProc"));
  const best = new Map();
  for (let round = 0; round < ROUNDS; round++) {
    for (const [stage, body] of STAGES) {
      const before = [cpuSeconds(shell), cpuSeconds(web)];
      // Started by a script that returns at once, and polled: a long asynchronous script's
      // result is sometimes lost by the driver under load.
      await script(`const [path] = arguments; window.__result = undefined;
        (async () => { const t = performance.now(); ${body}; window.__result = performance.now() - t; })()
          .catch((e) => { window.__result = String(e); });`, file);
      let ms;
      while ((ms = await script("return window.__result === undefined ? null : window.__result;")) === null) await sleep(20);
      if (typeof ms !== "number") throw new Error(`${stage}: ${ms}`);
      const cpu = [cpuSeconds(shell) - before[0], cpuSeconds(web) - before[1]];
      if (!best.has(stage) || ms < best.get(stage).ms) best.set(stage, { ms, cpu });
    }
  }
  const json = (bytes.length * 3.57) / 1e6;
  console.log(`${MEGABYTES} MiB of file, about ${json.toFixed(0)} MB of JSON each way; best of ${ROUNDS}`);
  console.log(`${"stage".padEnd(28)} ${"wall s".padStart(7)} ${"shell cpu".padStart(10)} ${"web cpu".padStart(8)}`);
  for (const [stage, { ms, cpu }] of best) {
    console.log(`${stage.padEnd(28)} ${(ms / 1000).toFixed(2).padStart(7)} ${cpu[0].toFixed(2).padStart(10)} ${cpu[1].toFixed(2).padStart(8)}`);
  }
  const mbps = (stage) => (bytes.length / 1e6 / (best.get(stage).ms / 1000)).toFixed(0);
  console.log(`file bytes: ${mbps("read_file, whole")} MB/s towards the page, ${mbps("prepare_drag_file, whole")} MB/s back`);
} catch (error) {
  console.error(error);
  failed = true;
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
