// The page in the real application, driven over WebDriver (WebKitWebDriver + `pixmint --automation`)
// on a display and session bus of its own: drop three images, see three cards go loading -> idle,
// compress at level 75, convert to WebP. Each card is checked against facts that do not come
// from the page: the files' sizes on disk, what the command line answers for the same file,
// and the result files the run writes (their type and size). Screenshots of each state go to
// the shots folder.
//   node page.mjs PIXMINT_BINARY [SHOTS_DIR]
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBus, startDisplay } from "./desktop.mjs";
import { openApp, sleep, waitFor } from "./webdriver.mjs";

const binary = process.argv[2];
const shots = process.argv[3] ?? join(tmpdir(), "pixmint-e2e-shots");
const data = new URL("data/", import.meta.url).pathname;
const images = ["sunset.png", "leaves.jpg", "tiles.webp"].map((name) => join(data, name));
const LEVEL = 75;

if (!binary) {
  console.error("usage: node page.mjs PIXMINT_BINARY [SHOTS_DIR]");
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

// The application keeps its statistics and drag files in private folders for this run.
const home = mkdtempSync(join(tmpdir(), "pixmint-e2e-"));
const { server, display } = await startDisplay();
const { bus, address } = await startBus();
const env = {
  ...process.env,
  DISPLAY: display,
  DBUS_SESSION_BUS_ADDRESS: address,
  XDG_DATA_HOME: join(home, "data"),
  TMPDIR: home,
  NO_AT_BRIDGE: "1",
};

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failures++;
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

let app;
const script = (source, ...args) => app.script(source, ...args);
const shot = (name) => app.shot(join(shots, `${name}.png`));
const click = (selector) => app.click(selector);

// The run's result files (in its drag folder under TMPDIR), by name.
function resultFiles() {
  const found = new Map();
  for (const dir of readdirSync(home).filter((name) => name.startsWith("pixmint-drag-"))) {
    for (const name of readdirSync(join(home, dir))) found.set(name, readFileSync(join(home, dir, name)));
  }
  return found;
}
const SIGNATURES = {
  png: (b) => b.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])),
  jpg: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  webp: (b) => b.toString("latin1", 0, 4) === "RIFF" && b.toString("latin1", 8, 12) === "WEBP",
};

const cards = () =>
  script(`return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => ({
    status: c.getAttribute("data-status"),
    name: c.querySelector("span[title]")?.textContent ?? "",
    text: c.innerText }));`);

try {
  app = await openApp(binary, env);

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
  check(
    await script(`return !!document.querySelector('[data-testid="drop-zone"][data-dragging]');`),
    "the drop area stays lit while files are dragged over",
  );

  const seen = new Set();
  await script(
    `void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });`,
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

  // The command line must compress each fixture (never growing it), and the cards must show the
  // same sizes and the sizes on disk.
  const originals = images.map((path) => statSync(path).size);
  const compressed = images.map((path) => backEnd(path));
  compressed.forEach((expected, i) =>
    check(expected.success && expected.original_size === originals[i] && expected.compressed_size <= originals[i],
      `${names[i]}: the command line compresses it (${expected.error ?? `${expected.original_size} -> ${expected.compressed_size}`})`));
  await click('button[aria-label="Compress"]');
  await waitFor("compression to settle", async () => (await cards()).every((c) => c.status === "success" || c.status === "error"), 120000);
  await sleep(500);
  await shot("04-compressed");
  const afterCompress = await cards();
  afterCompress.forEach((card, i) => {
    check(card.status === "success", `${names[i]}: success (${card.status}: ${card.text.replace(/\s+/g, " ")})`);
    const before = formatBytes(originals[i]);
    check(card.text.toUpperCase().includes(before.toUpperCase()), `${names[i]}: shows its size on disk ${before}`);
    if (compressed[i].success) {
      const size = formatBytes(compressed[i].compressed_size);
      check(card.text.toUpperCase().includes(size.toUpperCase()), `${names[i]}: shows the compressed size ${size}`);
    }
  });
  // The results the run wrote: one per card, of the card's type, smaller than its source or,
  // when nothing could be saved, the source itself.
  await waitFor("the compressed files", () => resultFiles().size >= 3, 30000).catch(() => {});
  const written = resultFiles();
  names.forEach((name, i) => {
    const file = name.replace(/(\.[^.]+)$/, "-compressed$1");
    const bytes = written.get(file);
    const type = name.split(".").pop();
    const kept = !!bytes && bytes.equals(readFileSync(images[i]));
    check(!!bytes && SIGNATURES[type](bytes) && (bytes.length < originals[i] || kept),
      `${name}: the result ${file} is a ${type} file, ${kept ? "the source kept" : "smaller than its source"} (${bytes?.length ?? "missing"} of ${originals[i]})`);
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
  const writtenWebp = await waitFor("the WebP files", () => {
    const files = resultFiles();
    return names.every((n) => files.has(n.replace(/\.[^.]+$/, "-compressed.webp"))) && files;
  }, 30000).catch(() => resultFiles());
  converted.forEach((expected, i) => {
    check(expected.success, `${names[i]} to WebP: the command line converts it (${expected.error ?? "ok"})`);
    const card = afterConvert[i];
    const stem = names[i].replace(/\.[^.]+$/, "");
    check(card.status === "success" && card.name === `${stem}.webp`, `${names[i]} to WebP: named ${stem}.webp`);
    check(/WEBP|WebP/.test(card.text), `${names[i]} to WebP: shows the WebP chip`);
    const bytes = writtenWebp.get(`${stem}-compressed.webp`);
    check(!!bytes && SIGNATURES.webp(bytes), `${names[i]} to WebP: the result ${stem}-compressed.webp is a WebP file`);
    if (bytes) {
      const size = formatBytes(bytes.length);
      check(card.text.toUpperCase().includes(size.toUpperCase()), `${names[i]} to WebP: shows the size of its file ${size}`);
    }
  });
} catch (error) {
  console.error(error);
  failures++;
} finally {
  if (app) await app.close();
  bus.kill();
  server.kill();
  rmSync(home, { recursive: true, force: true });
}

console.log(`screenshots in ${shots}`);
console.log(failures === 0 ? "page end-to-end: passed" : `page end-to-end: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
