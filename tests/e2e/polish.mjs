// The page's idle cost and finish, in the real application on a private display: the particle
// field (sized to its area, stopped while the window is unmapped or motion is unwelcome), the
// bundled fonts, the caption and scroll bar styles, tooltips, card texts, drag files written on
// arrival, the dialog backdrop, and the layout at 800x600 and 2560x1440 with 1 and 300 cards.
// Screenshots of every view go to the shots folder.
//   node polish.mjs PIXMINT_BINARY [SHOTS_DIR]
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { startBus, startDisplay } from "./desktop.mjs";
import { openApp, sleep, waitFor } from "./webdriver.mjs";

const binary = process.argv[2];
const shots = process.argv[3] ?? join(tmpdir(), "pixmint-polish-shots");
const data = new URL("data/", import.meta.url).pathname;
if (!binary) {
  console.error("usage: node polish.mjs PIXMINT_BINARY [SHOTS_DIR]");
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

let failures = 0;
function check(ok, what, detail) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok || detail === undefined ? "" : ` (${JSON.stringify(detail)})`}`);
  if (!ok) failures++;
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "latin1");
  let c = 0xffffffff;
  for (const byte of Buffer.concat([head.subarray(4), body])) c = CRC[(c ^ byte) & 255] ^ (c >>> 8);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE((c ^ 0xffffffff) >>> 0, 0);
  return Buffer.concat([head, body, tail]);
}
function noisePng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  // Truly random samples: nothing to gain, so the optimiser tries hard for a while.
  const rows = randomBytes((width * 3 + 1) * height);
  for (let i = 0; i < rows.length; i += width * 3 + 1) rows[i] = 0;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A display of our own, large enough for a 2560x1440 window, and a session bus of our own: the
// app is single-instance per bus, and other window tests may run beside this one.
const { server, display } = await startDisplay("2600x1500x24");
const { bus, address } = await startBus();
const work = mkdtempSync(join(tmpdir(), "pixmint-polish-"));
const pictures = join(work, "pictures");
mkdirSync(pictures);
const sources = ["sunset.png", "leaves.jpg", "tiles.webp"];
// A large noisy picture, first in the batch, keeps the run busy long enough to point at it.
const large = join(pictures, "000-noise.png");
writeFileSync(large, noisePng(2400, 1800));
const batch = Array.from({ length: 300 }, (_, i) => {
  if (i === 0) return large;
  const source = sources[i % sources.length];
  const path = join(pictures, `${String(i).padStart(3, "0")}-${source}`);
  copyFileSync(join(data, source), path);
  return path;
});
// Named like an image, not there at all: its compression fails with the path in the text.
const missing = join(work, "a folder with a rather long name", "and another one inside it", "holiday photo.jpg");

function appEnv(name, gtkSettings) {
  const home = join(work, name);
  mkdirSync(join(home, "config", "gtk-3.0"), { recursive: true });
  mkdirSync(join(home, "tmp"), { recursive: true });
  if (gtkSettings) writeFileSync(join(home, "config", "gtk-3.0", "settings.ini"), `[Settings]\n${gtkSettings}\n`);
  return {
    home,
    env: {
      ...process.env,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      TMPDIR: join(home, "tmp"),
      NO_AT_BRIDGE: "1",
    },
  };
}

const barShown = (app) => app.script(`return !!document.querySelector('button[aria-label="Compress"]');`);
const drop = (app, paths) =>
  app.script(`void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });`, paths);
const statuses = (app) =>
  app.script(`return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => c.dataset.status);`);
const allAre = async (app, count, wanted) => {
  const now = await statuses(app);
  return now.length === count && now.every((s) => wanted.includes(s));
};
const field = (app) =>
  app.script(`
    const box = document.querySelector('[data-testid="drop-zone"] canvas')?.parentElement;
    const canvas = box?.querySelector('canvas');
    return box && { animating: box.dataset.animating, visibility: document.visibilityState,
      box: [box.clientWidth, box.clientHeight], canvas: [canvas.clientWidth, canvas.clientHeight],
      pixels: [canvas.width, canvas.height], ratio: devicePixelRatio };`);
const dotsDrawn = (app) =>
  app.script(`
    const c = document.querySelector('[data-testid="drop-zone"] canvas');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0; for (let i = 3; i < px.length; i += 4) if (px[i]) n++; return n;`);
// Whether the web view draws without a GPU, where the shell keeps the page from moving.
const software = !readdirSync("/dev", { withFileTypes: true }).some((d) => d.name === "dri" && readdirSync("/dev/dri").some((n) => n.startsWith("renderD")))
  || !["", "0", undefined].includes(process.env.LIBGL_ALWAYS_SOFTWARE);
const tooltip = (app) => app.script(`return [...document.querySelectorAll('[role="tooltip"]')].map((t) => t.textContent);`);

// Everything a person must see or reach, measured in the page: overlaps between cards, text cut
// short, controls outside the window, and whether the last card can be scrolled into view.
const LAYOUT = `
  const inside = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
  const cards = [...document.querySelectorAll('[data-testid="file-card"]')];
  const rects = cards.map((c) => c.getBoundingClientRect());
  let overlaps = 0;
  for (let i = 1; i < rects.length; i++) {
    const a = rects[i - 1], b = rects[i];
    if (a.right > b.left + 0.5 && b.right > a.left + 0.5 && a.bottom > b.top + 0.5 && b.bottom > a.top + 0.5) overlaps++;
  }
  // Text cut without its whole being offered: anything narrower than its content, unless it is
  // an ellipsis with the full text as hover text.
  const clipped = [];
  for (const el of document.querySelectorAll('main span:not(.sr-only), main button')) {
    if (!el.childElementCount && el.textContent.trim() && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
      const cut = getComputedStyle(el).textOverflow === "ellipsis" && el.title === el.textContent;
      if (!cut) clipped.push(el.textContent.trim().slice(0, 40));
    }
  }
  const controls = [...document.querySelectorAll('main button')].filter((b) => b.closest('[data-testid="file-card"]') === null);
  const unreachable = controls.filter((b) => !inside(b.getBoundingClientRect())).map((b) => b.getAttribute('aria-label') || b.textContent);
  const zone = document.querySelector('[data-testid="drop-zone"]').getBoundingClientRect();
  const bar = document.querySelector('button[aria-label="Compress"]').getBoundingClientRect();
  const scroller = document.querySelector('[data-testid="drop-zone"] > .overflow-y-auto');
  scroller.scrollTop = scroller.scrollHeight;
  const last = cards.at(-1)?.getBoundingClientRect();
  const viewport = scroller.getBoundingClientRect();
  const lastReachable = !last || (last.bottom <= viewport.bottom + 1 && last.top >= viewport.top - 1);
  return { cards: cards.length, overlaps, clipped: [...new Set(clipped)], unreachable, barBelowZone: bar.top >= zone.bottom - 1,
    lastReachable, scrollbar: scroller.offsetWidth - scroller.clientWidth, overflow: scroller.scrollHeight > scroller.clientHeight,
    page: [document.documentElement.scrollWidth <= innerWidth, document.documentElement.scrollHeight <= innerHeight] };`;

async function layoutAt(app, width, height, label) {
  await app.setSize(width, height);
  await waitFor(`a ${width}x${height} window`, () => app.script(`return innerWidth >= arguments[0] - 40;`, width), 10000).catch(() => {});
  await sleep(700);
  const size = await app.script(`return [innerWidth, innerHeight];`);
  await app.script(`document.querySelector('[data-testid="drop-zone"] > .overflow-y-auto').scrollTop = 0;`);
  await sleep(200);
  await app.shot(join(shots, `${label}-${width}x${height}.png`));
  const layout = await app.script(LAYOUT);
  await sleep(200);
  await app.shot(join(shots, `${label}-${width}x${height}-scrolled.png`));
  const where = `${label} at ${size.join("x")}`;
  check(layout.overlaps === 0, `${where}: no cards overlap`, layout);
  check(layout.clipped.length === 0, `${where}: no text cut short`, layout.clipped);
  check(layout.unreachable.length === 0 && layout.barBelowZone, `${where}: every control of the bar inside the window, below the drop area`, layout);
  check(layout.lastReachable && layout.page.every(Boolean), `${where}: the last card scrolls into view, the page itself does not scroll`, layout);
  if (layout.overflow) check(layout.scrollbar === 8, `${where}: the styled 8 px scroll bar shows`, layout.scrollbar);
  return layout;
}

async function fontsInUse(app) {
  return app.scriptAsync(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => {
      const used = new Map();
      for (const el of document.querySelectorAll('body *')) {
        if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
        const style = getComputedStyle(el);
        const family = style.fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
        used.set(family + ' ' + style.fontWeight, [family, Number(style.fontWeight)]);
      }
      const faces = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => [f.family.replace(/"/g, ''), Number(f.weight)]);
      done({ used: [...used.values()], faces });
    });`);
}

// Weights each family exists in; a heavier request than the family has takes its heaviest face.
const DESIGNED = { "DM Sans": null, "DM Mono": [300, 400, 500], "Instrument Serif": [400] };

async function main() {
  // 1. The empty window, as it opens.
  const plain = appEnv("plain");
  const app = await openApp(binary, plain.env);
  try {
    await waitFor("the settings bar", () => barShown(app));
    const f = await waitFor("the field's set-up", async () => {
      const now = await field(app);
      return now?.animating && now;
    }, 20000).catch(() => field(app));
    await sleep(500);
    await app.shot(join(shots, "01-empty-800x600.png"));
    if (software) {
      const dots = await dotsDrawn(app);
      check(f?.animating === "false" && dots > 0, "without a GPU the particle field stands still and shows its dots", { f, dots });
    } else {
      check(f?.animating === "true", "the particle field runs while the window is shown", f);
    }
    check(
      f && f.canvas[0] === f.box[0] && f.canvas[1] === f.box[1] && f.pixels[0] === Math.round(f.box[0] * f.ratio),
      "the particle canvas takes the size its area has once the settings bar is laid out",
      f,
    );

    const caption = await app.script(`
      const el = [...document.querySelectorAll('span')].find((s) => /^v\\d/.test(s.textContent));
      const s = getComputedStyle(el);
      return { text: el.innerText, transform: s.textTransform, spacing: s.letterSpacing, size: s.fontSize, family: s.fontFamily };`);
    check(
      caption.transform === "uppercase" && caption.spacing === "1.35px" && caption.family.startsWith('"DM Mono"'),
      "the version caption has the caption style (DM Mono, upper case, 0.15em)",
      caption,
    );

    // 2. Unmapped (what a minimised window is to X) the page is hidden and the field stops; mapped
    // again it goes on (without a GPU it stands still throughout).
    const running = software ? "false" : "true";
    const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Pixmint$"], { env: plain.env, encoding: "utf8" })
      .trim()
      .split("\n");
    for (const id of ids) execFileSync("xdotool", ["windowunmap", id], { env: plain.env });
    const hidden = await waitFor("the stopped field", async () => {
      const now = await field(app);
      return now?.visibility === "hidden" && now.animating === "false" && now;
    }, 10000).catch(() => field(app));
    check(hidden?.visibility === "hidden" && hidden.animating === "false", "the particle loop stops while the window is unmapped",
      { hidden, ids });
    for (const id of ids) execFileSync("xdotool", ["windowmap", id], { env: plain.env });
    const shownAgain = await waitFor("the running field", async () => {
      const now = await field(app);
      return now?.visibility === "visible" && now.animating === running && now;
    }, 10000).catch(() => field(app));
    check(shownAgain?.visibility === "visible" && shownAgain.animating === running,
      software ? "and is shown again, still, once the window is mapped" : "and runs again once the window is mapped", shownAgain);

    // 3. One card, which fails (its file is gone): its text whole as hover text and to a screen reader.
    await drop(app, [missing]);
    await waitFor("the error card", () => allAre(app, 1, ["error"]), 30000);
    await sleep(400);
    await app.shot(join(shots, "02-error-card-800x600.png"));
    const error = await app.script(`
      const overlay = document.querySelector('[data-status="error"] [class*="bg-destructive/85"]');
      const spoken = [...overlay.querySelectorAll('*')].filter((el) => !el.closest('[aria-hidden="true"]'));
      return { title: overlay.title, spoken: spoken.map((el) => el.textContent), transform: spoken.map((el) => getComputedStyle(el).textTransform) };`);
    const text = error.title;
    check(text.includes(missing), "the error card's hover text is the whole message, path and all", text);
    check(error.spoken.length === 1 && error.spoken[0] === text && error.transform[0] !== "uppercase",
      "a screen reader gets the whole message as written", error);
    await layoutAt(app, 800, 600, "03-one-card");

    // With a card on screen every kind of text is laid out, its Remove cross included.
    const fonts = await fontsInUse(app);
    const missingFaces = fonts.used.filter(([family, weight]) => {
      if (!(family in DESIGNED)) return false;
      const designed = DESIGNED[family];
      const want = designed ? designed.reduce((best, w) => (w <= weight || best === undefined ? w : best), undefined) : weight;
      return !fonts.faces.some(([f, w]) => f === family && w === want);
    });
    check(missingFaces.length === 0, "every family and weight the page sets has its bundled face loaded", { missingFaces, used: fonts.used });


    // 4. 300 cards; tooltips while they compress.
    await app.script(`document.querySelector('button[aria-label="Clear"]').click();`);
    await drop(app, batch);
    await waitFor("300 idle cards", () => allAre(app, 300, ["idle"]), 180000);
    await app.hover('button[aria-label="Convert"]');
    await waitFor("the Convert tooltip", async () => (await tooltip(app)).includes("Convert"), 5000).catch(() => {});
    await app.click('button[aria-label="Convert"]');
    await waitFor("the format menu", () => app.script(`return !!document.querySelector('[role="menuitem"]');`), 10000);
    await sleep(400);
    await app.shot(join(shots, "04-format-menu.png"));
    const behindMenu = await tooltip(app);
    check(behindMenu.length === 0, "no tooltip stays behind the open format menu", behindMenu);
    await app.key("\uE00C");
    await waitFor("the menu to close", () => app.script(`return !document.querySelector('[role="menuitem"]');`), 5000).catch(() => {});

    await app.pointerTo(5, 5);
    await app.script(`document.querySelector('button[aria-label="Compress"]').click();`);
    await waitFor("processing", () => app.script(`return !!document.querySelector('[data-status="processing"]');`), 10000);
    await app.hover('button[aria-label="Compress"]');
    // A script call may fail while results pour in; only the tooltip's text decides.
    let lastError = null;
    const processingTip = await waitFor("the Processing tooltip", async () => {
      const now = await tooltip(app).catch((error) => ((lastError = error.message), []));
      return now.includes("Processing...") && now;
    }, 10000).catch(async () => ({ tooltip: await tooltip(app), processing: await statuses(app).then((s) => s.filter((x) => x === "processing").length), lastError }));
    await app.shot(join(shots, "05-processing-tooltip.png"));
    check(processingTip.includes?.("Processing..."), "the locked Compress button shows \"Processing...\" under the pointer", processingTip);
    await waitFor("300 finished cards", () => allAre(app, 300, ["success", "error"]), 600000);
    await sleep(1000);

    const connectors = await app.script(`
      return [...document.querySelectorAll('[data-testid="size-connector"]')].slice(0, 40).map((c) => c.getBoundingClientRect().width);`);
    check(connectors.length > 0 && connectors.every((w) => w >= 11.5), "the size connector keeps its length in narrow cards", connectors.slice(0, 8));

    // One file per finished card (results of one name share theirs), written without a drag.
    const expected = new Set(
      await app.script(`return [...document.querySelectorAll('[data-status="success"] [title^="Drag to save: "], [data-status="success"][title^="Drag to save: "]')]
        .map((el) => el.title.slice("Drag to save: ".length).replace(/(\.[^.]+)$/, "-compressed$1"));`),
    );
    // In the run's own drag folder under the temporary directory.
    const onDisk = () => readdirSync(plain.env.TMPDIR).filter((dir) => dir.startsWith("pixmint-drag-"))
      .flatMap((dir) => readdirSync(join(plain.env.TMPDIR, dir))).filter((name) => expected.has(name));
    await waitFor("the drag files", () => onDisk().length === expected.size, 120000).catch(() => {});
    check(expected.size > 0 && onDisk().length === expected.size, "drag files are on disk once results arrive, before any drag",
      [onDisk().length, expected.size]);

    // Without a GPU the shell drops backdrop blurs, each redrawn over its area with every frame.
    const badgeBlur = await app.script(`const b = document.querySelector('[data-testid="savings-badge"]'); return b && getComputedStyle(b).backdropFilter;`);
    check(software ? badgeBlur === "none" : /blur/.test(badgeBlur ?? ""),
      `the savings badge is ${software ? "not blurred without a GPU" : "blurred with a GPU"}`, badgeBlur);

    await layoutAt(app, 800, 600, "06-300-cards");
    await layoutAt(app, 2560, 1440, "07-300-cards");

    // 5. The comparison: its backdrop fades in over 0.2 s (without a GPU nothing moves: every
    // animation and transition is cut to nothing, as each frame costs the compressions a share).
    await app.script(`document.querySelector('[data-testid="drop-zone"] > .overflow-y-auto').scrollTop = 0;`);
    await app.script(`const card = document.querySelector('[data-status="success"]');
      (card.querySelector('button[aria-label="Compare"]') ?? card.querySelector('[data-testid="card-picture"]')).click();`);
    const backdrop = await waitFor("the dialog", () =>
      app.script(`const o = document.querySelector('[data-state="open"].fixed.inset-0'); return o && getComputedStyle(o).animationDuration;`), 10000);
    await sleep(500);
    await app.shot(join(shots, "08-comparison-2560x1440.png"));
    check(backdrop === (software ? "0s" : "0.2s"),
      `the dialog backdrop ${software ? "shows at once without a GPU" : "fades in over 0.2 s"}`, backdrop);
    await app.key("\uE00C");
    await sleep(300);

    await app.script(`document.querySelector('button[aria-label="Clear"]').click();`);
    await drop(app, [batch[0]]);
    await waitFor("one card", () => allAre(app, 1, ["idle"]), 30000);
    await layoutAt(app, 2560, 1440, "09-one-card");
  } finally {
    await app.close();
  }

  // 6. Motion switched off in the desktop's settings: the field stands still, its dots drawn.
  const still = appEnv("still", "gtk-enable-animations=0");
  const calm = await openApp(binary, still.env);
  try {
    await waitFor("the settings bar", () => barShown(calm));
    const f = await waitFor("the field's set-up", async () => {
      const now = await field(calm);
      return now?.animating && now;
    }, 20000).catch(() => field(calm));
    const dots = await dotsDrawn(calm);
    await calm.shot(join(shots, "10-reduced-motion.png"));
    check(f?.animating === "false" && dots > 0, "with reduced motion the field stands still and shows its dots", { f, dots });
  } finally {
    await calm.close();
  }
}

try {
  await main();
} catch (error) {
  console.error(error);
  failures++;
} finally {
  server.kill();
  bus.kill();
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch (error) {
    console.log(`note: ${work} left behind: ${error.message}`);
  }
}
console.log(`screenshots in ${shots}`);
console.log(failures === 0 ? "page polish end-to-end: passed" : `page polish end-to-end: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
