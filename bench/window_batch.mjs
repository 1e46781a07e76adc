// A large drop in the real window: files dragged in from another X client, then Compress. Reports
// the time until every card is shown, until every card has its picture, until every result is in,
// the web process's and the application's peak RSS, and how long the page takes to answer a
// trivial script call (every ~200 ms over WebDriver) and its longest busy stretch (a 20 ms timer's
// lateness inside the page). Run by hand under a virtual display and a private session bus:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/window_batch.mjs BUILD_DIR [--files 300] [--photos 60] [--shots DIR]
//
// The batch is made once under /tmp (photos of 24 megapixels upscaled from the corpus with
// ImageMagick, with grain; the other files copies of corpus images under distinct names) and reused.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, extname, join } from "node:path";

const args = process.argv.slice(2);
const build = args[0];
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at > 0 ? args[at + 1] : fallback;
};
const FILES = Number(option("files", "300"));
const PHOTOS = Number(option("photos", "60"));
const shots = option("shots", join(tmpdir(), "pixmint-window-batch-shots"));
const corpus = option("corpus", new URL("../../shared/corpus/", import.meta.url).pathname);
if (!build || !existsSync(join(build, "pixmint"))) {
  console.error("usage: node bench/window_batch.mjs BUILD_DIR [--files N] [--photos N] [--shots DIR] [--corpus DIR]");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error("needs a display: run under xvfb-run (see the top of this file)");
  process.exit(2);
}
const binary = join(build, "pixmint");
const helper = join(build, "tests", "pixmint_dnd_helper");
if (!existsSync(helper)) {
  console.error(`no ${helper}: build the pixmint_dnd_helper target`);
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const run = (cmd, argv) => {
  const r = spawnSync(cmd, argv, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} ${argv.join(" ")}: ${r.stderr}`);
  return r.stdout;
};

// Film grain, so that an upscaled photo weighs what a real one does (7 to 10 MB).
const GRAIN = ["-attenuate", "0.4", "+noise", "Gaussian"];

// The batch: PHOTOS photos of 6000 x 4000, then copies of the corpus's other images.
function makeBatch() {
  const dir = join(tmpdir(), `pixmint-batch-${FILES}-${PHOTOS}`);
  const paths = [];
  mkdirSync(dir, { recursive: true });
  const jpegs = readdirSync(corpus).filter((n) => n.startsWith("jpg_")).sort();
  const others = readdirSync(corpus).filter((n) => /\.(png|jpe?g|webp|gif)$/i.test(n)).sort();
  const bigSources = [];
  for (const name of jpegs.slice(0, Math.min(PHOTOS, 5))) {
    const out = join(dir, `.big-${basename(name)}`);
    if (!existsSync(out)) run("convert", [join(corpus, name), "-resize", "6000x4000!", ...GRAIN, "-quality", "90", out]);
    bigSources.push(out);
  }
  for (let i = 0; i < PHOTOS; i++) {
    const out = join(dir, `photo-${String(i).padStart(3, "0")}.jpg`);
    if (!existsSync(out)) copyFileSync(bigSources[i % bigSources.length], out);
    paths.push(out);
  }
  for (let i = 0; paths.length < FILES; i++) {
    const name = others[i % others.length];
    const out = join(dir, `copy-${String(i).padStart(3, "0")}-${basename(name, extname(name))}${extname(name)}`);
    if (!existsSync(out)) copyFileSync(join(corpus, name), out);
    paths.push(out);
  }
  // Interleave so the photos are spread through the list, as in a real folder.
  return paths.sort((a, b) => basename(a).localeCompare(basename(b)));
}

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

// Resident set and its peak (VmHWM), in KiB, of the processes whose parent is `parent`.
function childrenOf(parent) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      if (/^PPid:\s+(\d+)$/m.exec(status)?.[1] !== String(parent)) continue;
      out.push({
        pid,
        name: /^Name:\s+(.*)$/m.exec(status)?.[1] ?? "",
        rss: Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0),
        hwm: Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? 0),
      });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const paths = makeBatch();
const home = mkdtempSync(join(tmpdir(), "pixmint-bench-"));
const env = { ...process.env, XDG_DATA_HOME: join(home, "data"), TMPDIR: home };
const port = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "ignore"] });
const base = `http://127.0.0.1:${port}`;
let session;
let source;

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
async function shot(name) {
  try {
    const png = await wd("GET", `/session/${session}/screenshot`);
    writeFileSync(join(shots, `${name}.png`), Buffer.from(png, "base64"));
  } catch (error) {
    console.log(`note: no screenshot ${name}: ${error.message}`);
  }
}

function windowGeometry(title) {
  // (search fails while no window matches)
  const found = spawnSync("xdotool", ["search", "--name", `^${title}$`], { encoding: "utf8" });
  const ids = (found.stdout ?? "").split("\n").filter(Boolean);
  for (const id of ids) {
    const g = Object.fromEntries(
      run("xdotool", ["getwindowgeometry", "--shell", id])
        .split("\n")
        .filter((l) => l.includes("="))
        .map((l) => l.split("=")),
    );
    if (Number(g.WIDTH) > 50) return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
  }
  return undefined;
}

async function dragFromHelper(to) {
  const from = { x: 1000, y: 200 };
  const step = (x, y) => run("xdotool", ["mousemove", String(x), String(y)]);
  step(from.x, from.y);
  await sleep(200);
  run("xdotool", ["mousedown", "1"]);
  await sleep(200);
  for (let i = 1; i <= 24; i++) {
    step(from.x + ((to.x - from.x) * i) / 24, from.y + ((to.y - from.y) * i) / 24);
    await sleep(40);
  }
  await sleep(400);
  run("xdotool", ["mouseup", "1"]);
}

const state = () =>
  script(`const cards = [...document.querySelectorAll('[data-testid="file-card"]')];
    const count = (s) => cards.filter((c) => c.getAttribute("data-status") === s).length;
    return { total: cards.length, loading: count("loading"), idle: count("idle"), processing: count("processing"),
      success: count("success"), error: count("error"),
      pictures: cards.filter((c) => c.querySelector('[data-testid="card-picture"] img')).length,
      lag: window.__lag ? window.__lag.max : -1 };`);

// Polls the page every ~200 ms until `done`, timing each call and sampling memory meanwhile.
const pings = [];
let webPeak = 0;
let appPeak = 0;
let netPeak = 0;
// The application is the driver's child; the web and network processes are the application's.
function sampleMemory() {
  for (const app of childrenOf(driver.pid)) {
    appPeak = Math.max(appPeak, app.hwm);
    for (const child of childrenOf(app.pid)) {
      if (child.name.startsWith("WebKitWebProces")) webPeak = Math.max(webPeak, child.hwm);
      if (child.name.startsWith("WebKitNetworkPr")) netPeak = Math.max(netPeak, child.hwm);
    }
  }
}
// CPU seconds (user + system) so far of the application and of its web process.
function cpuSoFar() {
  const seconds = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      return (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      return 0;
    }
  };
  const out = { app: 0, web: 0 };
  for (const app of childrenOf(driver.pid)) {
    out.app += seconds(app.pid);
    for (const child of childrenOf(app.pid)) if (child.name.startsWith("WebKitWebProces")) out.web += seconds(child.pid);
  }
  return out;
}
const cpuSince = (from) => {
  const now = cpuSoFar();
  return `application ${(now.app - from.app).toFixed(1)} s, web process ${(now.web - from.web).toFixed(1)} s`;
};

async function pollUntil(what, done, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const t = performance.now();
    const now = await state();
    pings.push(performance.now() - t);
    sampleMemory();
    if (done(now)) return now;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(now)}`);
    await sleep(200);
  }
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))] ?? 0;
};
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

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
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
    })
  ).sessionId;
  for (let i = 0; !(await script(`return !!document.querySelector('button[aria-label="Compress"]');`)); i++) {
    if (i > 200) throw new Error("no settings bar");
    await sleep(100);
  }
  // Inside the page: a 20 ms timer whose lateness is how long the thread was busy.
  // Stretches over 300 ms are kept with the number of finished cards at their end, to place them.
  await script(`window.__lag = { max: 0, last: performance.now(), long: [] };
    setInterval(() => { const now = performance.now(); const busy = now - window.__lag.last - 20;
      window.__lag.max = Math.max(window.__lag.max, busy); window.__lag.last = now;
      if (busy > 300) window.__lag.long.push([Math.round(busy), document.querySelectorAll('[data-status="success"], [data-status="error"]').length]); }, 20);`);

  source = spawn(helper, ["source", "900", "100", ...paths], { env, stdio: "ignore" });
  for (let i = 0; !windowGeometry("dnd-source"); i++) {
    if (i > 100) throw new Error("no drag source window");
    await sleep(100);
  }
  const app = windowGeometry("Pixmint");
  console.log(`${paths.length} files (${PHOTOS} photos of 24 megapixels), ${(paths.reduce((s, p) => s + readFileSync(p).length, 0) / 2 ** 20).toFixed(0)} MiB`);

  const beforeDrop = cpuSoFar();
  await dragFromHelper({ x: app.x + 400, y: app.y + 300 });
  const dropped = performance.now();
  // The pointer leaves the cards, as a hand does after a drop: a GIF's card plays under it.
  run("xdotool", ["mousemove", String(app.x + app.w - 8), String(app.y + app.h - 8)]);
  await pollUntil("the cards", (s) => s.total === paths.length && s.loading === 0, 600000);
  const cardsAt = performance.now() - dropped;
  const intakeLag = (await state()).lag;
  console.log(`cards shown:            ${(cardsAt / 1000).toFixed(1)} s after the drop (web process peak so far ${mib(webPeak)})`);
  await shot("01-cards");
  await pollUntil("the card pictures", (s) => s.pictures === paths.length, 1800000);
  const picturesAt = performance.now() - dropped;
  console.log(`card pictures shown:    ${(picturesAt / 1000).toFixed(1)} s after the drop (web process peak so far ${mib(webPeak)})`);
  await shot("02-pictures");
  const intakePings = pings.splice(0);
  const intakeCpu = cpuSince(beforeDrop);

  await script(`window.__lag.max = 0; window.__lag.long = [];`);
  const beforeCompress = cpuSoFar();
  const pressed = performance.now();
  await script(`document.querySelector('button[aria-label="Compress"]').click();`);
  const final = await pollUntil("the results", (s) => s.processing === 0 && s.success + s.error === paths.length, 3600000);
  const resultsAt = performance.now() - pressed;
  const compressCpu = cpuSince(beforeCompress);
  const compressLag = final.lag;
  await sleep(500);
  await shot("03-results");
  const all = [...intakePings, ...pings];

  console.log(`results in:             ${(resultsAt / 1000).toFixed(1)} s after Compress (${final.success} success, ${final.error} error)`);
  console.log(`CPU time, intake:       ${intakeCpu}`);
  console.log(`CPU time, compression:  ${compressCpu}`);
  console.log(`web process peak RSS:   ${mib(webPeak)}`);
  console.log(`application peak RSS:   ${mib(appPeak)}`);
  console.log(`network process peak:   ${mib(netPeak)}`);
  console.log(`script call round trip: median ${percentile(all, 0.5).toFixed(0)} ms, p95 ${percentile(all, 0.95).toFixed(0)} ms, worst ${Math.max(...all).toFixed(0)} ms (${all.length} calls)`);
  console.log(`  during intake:        median ${percentile(intakePings, 0.5).toFixed(0)} ms, worst ${Math.max(...intakePings).toFixed(0)} ms`);
  console.log(`  during compression:   median ${percentile(pings, 0.5).toFixed(0)} ms, worst ${Math.max(...pings).toFixed(0)} ms`);
  console.log(`page thread longest busy stretch: intake ${intakeLag.toFixed(0)} ms, compression ${compressLag.toFixed(0)} ms`);
  const long = await script(`return window.__lag.long;`);
  if (long.length) console.log(`  compression stretches over 300 ms [ms, cards finished]: ${JSON.stringify(long.slice(0, 12))}`);
  if (final.error > 0) {
    const errors = await script(`return [...document.querySelectorAll('[data-testid="file-card"][data-status="error"]')].slice(0, 5).map((c) => c.innerText.replace(/\\s+/g, " "));`);
    console.log(`errors, first few: ${JSON.stringify(errors)}`);
  }
  // The same files through the command line, right after, on the same machine: the window's
  // results should take at most a little longer than this.
  const cliOut = join(home, "cli-out");
  const cliStart = performance.now();
  const cli = spawnSync(binary, ["compress", "--quiet", "--out", cliOut, ...paths], { env, encoding: "utf8" });
  if (cli.status !== 0) throw new Error(`command line: ${cli.stderr}`);
  const cliAt = performance.now() - cliStart;
  console.log(`command line, same files: ${(cliAt / 1000).toFixed(1)} s (window / command line ${(resultsAt / cliAt).toFixed(2)})`);
} catch (error) {
  console.error(error);
  failed = true;
} finally {
  source?.kill();
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}
console.log(`screenshots in ${shots}`);
process.exit(failed ? 1 : 0);
