// The page in the real application, driven over WebDriver (WebKitWebDriver + `pixmint --automation`):
// drop three images, see three cards go loading -> idle, compress at level 75, convert to WebP,
// and compare every card with the back end's own answer for the same file. Screenshots of each
// state go to the shots folder.
//   node page.mjs PIXMINT_BINARY [SHOTS_DIR]
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const binary = process.argv[2];
const shots = process.argv[3] ?? join(tmpdir(), "pixmint-e2e-shots");
const data = new URL("data/", import.meta.url).pathname;
const images = ["sunset.png", "leaves.jpg", "tiles.webp"].map((name) => join(data, name));
const LEVEL = 75;

if (!binary) {
  console.error("usage: node page.mjs PIXMINT_BINARY [SHOTS_DIR]");
  process.exit(2);
}
if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
  console.log("SKIP: no display");
  process.exit(0);
}
mkdirSync(shots, { recursive: true });

// The application keeps its statistics and drag files in private folders for this run.
const home = mkdtempSync(join(tmpdir(), "pixmint-e2e-"));
const env = { ...process.env, XDG_DATA_HOME: join(home, "data"), TMPDIR: home };

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failures++;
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

// What the back end answers for one file, asked through its own command line.
function backEnd(path, outputFormat) {
  const args = { path, compressionLevel: outputFormat ? 0 : LEVEL, fileId: "e2e" };
  if (outputFormat) args.outputFormat = outputFormat;
  const run = spawnSync(binary, ["invoke", "compress_image", JSON.stringify(args)], { env, encoding: "utf8", maxBuffer: 1 << 28 });
  const last = run.stdout.trim().split("\n").pop() ?? "";
  const reply = JSON.parse(last);
  return typeof reply === "string" ? { success: false, error: reply } : reply;
}

function formatBytes(bytes) {
  if (bytes === 0) return "0 Bytes";
  const units = ["Bytes", "KB", "MB", "GB", "TB"];
  const i = Math.max(0, Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), 4));
  return `${Number((Math.round((bytes / 1024 ** i + Number.EPSILON) * 100) / 100).toString())} ${units[i]}`;
}

const port = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
const base = `http://127.0.0.1:${port}`;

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

let session;
const script = (source, ...args) => wd("POST", `/session/${session}/execute/sync`, { script: source, args });
// Pictures are for people to look at, not checks: one retry, then a note.
async function shot(name) {
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const png = await wd("GET", `/session/${session}/screenshot`);
      writeFileSync(join(shots, `${name}.png`), Buffer.from(png, "base64"));
      return;
    } catch (error) {
      if (attempt === 1) console.log(`note: no screenshot ${name}: ${error.message}`);
      await sleep(300);
    }
  }
}

async function waitFor(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function click(selector) {
  const element = await wd("POST", `/session/${session}/element`, { using: "css selector", value: selector });
  await wd("POST", `/session/${session}/element/${Object.values(element)[0]}/click`, {});
}

const cards = () =>
  script(`return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => ({
    status: c.getAttribute("data-status"),
    name: c.querySelector("span[title]")?.textContent ?? "",
    text: c.innerText }));`);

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
  const created = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  session = created.sessionId;

  await waitFor("the settings bar", () => script(`return !!document.querySelector('button[aria-label="Compress"]');`));
  await shot("01-empty");

  // Drag events arrive as the shell delivers them during a real desktop drag.
  await script(`window.__PIXMINT__.emit("drag-drop", { type: "enter", paths: arguments[0], position: { x: 400, y: 300 } });`, images);
  await waitFor("the drag highlight", () => script(`return !!document.querySelector('[data-testid="drop-zone"][data-dragging]');`));
  for (let i = 0; i < 20; i++) {
    await script(`window.__PIXMINT__.emit("drag-drop", { type: "over", position: { x: 400, y: 300 } });`);
    await sleep(30);
  }
  await shot("02-dragging");
  check(true, "the drop area lights up while files are dragged over");

  const seen = new Set();
  await script(
    `window.__PIXMINT__.emit("drag-drop", { type: "drop", paths: arguments[0], position: { x: 400, y: 300 } });`,
    images,
  );
  await waitFor("three idle cards", async () => {
    const now = await cards();
    now.forEach((card) => seen.add(card.status));
    return now.length === 3 && now.every((card) => card.status === "idle");
  });
  check(!seen.has("error") && !seen.has("success"), `cards went through ${[...seen].join(", ")} to idle`);
  const names = (await cards()).map((card) => card.name);
  check(JSON.stringify(names) === JSON.stringify(["sunset.png", "leaves.jpg", "tiles.webp"]), `names in drop order: ${names}`);
  await shot("03-dropped");

  const compressed = images.map((path) => backEnd(path));
  await click('button[aria-label="Compress"]');
  await waitFor("compression to settle", async () => (await cards()).every((c) => c.status === "success" || c.status === "error"), 120000);
  await sleep(500);
  await shot("04-compressed");
  const afterCompress = await cards();
  compressed.forEach((expected, i) => {
    const card = afterCompress[i];
    if (!expected.success) {
      const said = expected.error ?? "Compression failed";
      check(card.status === "error" && card.text.toUpperCase().includes(said.toUpperCase()), `${names[i]}: error "${said}" as the back end said`);
      return;
    }
    check(card.status === "success", `${names[i]}: success`);
    if (expected.compressed_size !== expected.original_size) {
      const size = formatBytes(expected.compressed_size);
      check(card.text.toUpperCase().includes(size.toUpperCase()), `${names[i]}: shows the real size ${size}`);
    }
  });

  const converted = images.map((path) => backEnd(path, "webp"));
  await click('button[aria-label="Convert"]');
  await waitFor("the format menu", () => script(`return !!document.querySelector('[role="menuitem"]');`));
  await shot("05-format-menu");
  await script(`[...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent === "WebP").click();`);
  await waitFor("conversion to settle", async () => {
    const now = await cards();
    return now.every((c) => c.status === "success" || c.status === "error") && !now.some((c) => c.status === "processing");
  }, 120000);
  await sleep(500);
  await shot("06-webp");
  const afterConvert = await cards();
  converted.forEach((expected, i) => {
    const card = afterConvert[i];
    if (!expected.success) {
      const said = expected.error ?? "Conversion failed";
      check(card.status === "error" && card.text.toUpperCase().includes(said.toUpperCase()), `${names[i]} to WebP: error "${said}" as the back end said`);
      return;
    }
    const stem = names[i].replace(/\.[^.]+$/, "");
    check(card.status === "success" && card.name === `${stem}.webp`, `${names[i]} to WebP: named ${stem}.webp`);
    check(/WEBP|WebP/.test(card.text), `${names[i]} to WebP: shows the WebP chip`);
  });
} catch (error) {
  console.error(error);
  failures++;
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}

console.log(`screenshots in ${shots}`);
console.log(failures === 0 ? "page end-to-end: passed" : `page end-to-end: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
