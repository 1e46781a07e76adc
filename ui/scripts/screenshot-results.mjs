// Screenshots of result cards, the before/after comparison and the statistics dialog, from the
// built page (dist/) in headless Chromium inside a stand-in shell. The stand-in reads real files,
// re-encodes them with the browser's own encoders (so before and after differ), accepts drags and
// answers the statistics reads with the figures given in STATS below.
//   node scripts/screenshot-results.mjs [OUT_DIR]
import { mkdir, readFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";

const dist = new URL("../dist/", import.meta.url);
const out = process.argv[2] ?? "/tmp/pixmint-results-shots";
// Real images beside the checkout unless PIXMINT_CORPUS_DIR names them.
const corpus = process.env.PIXMINT_CORPUS_DIR ?? new URL("../../../shared/corpus", import.meta.url).pathname;
const images = [`${corpus}/png_kodim03.png`, `${corpus}/jpg_ladybird.jpg`, `${corpus}/webp_wood_d.webp`, `${corpus}/png_diagram_bw.png`];
const gif = `${corpus}/gif_rotating_squares.gif`;
await mkdir(out, { recursive: true });

const STATS = {
  get_file_type_stats: [
    { file_type: "jpeg", count: 812 },
    { file_type: "png", count: 301 },
    { file_type: "webp", count: 88 },
    { file_type: "avif", count: 29 },
    { file_type: "gif", count: 4 },
  ],
  get_total_compressions: 1234,
  get_total_memory_saved: 734003200,
  get_average_compression_percent: 37.5,
};

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".woff2": "font/woff2" };

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});

async function open(stats) {
  const page = await browser.newPage({ viewport: { width: 960, height: 640 } });
  page.on("console", (m) => console.log(`[page] ${m.text()}`));
  page.on("pageerror", (e) => console.log(`[page error] ${e.message}`));
  await page.route("http://pixmint.test/**", async (route) => {
    const path = new URL(route.request().url()).pathname.replace(/^\/$/, "/index.html");
    try {
      await route.fulfill({ body: await readFile(new URL(`.${path}`, dist)), contentType: TYPES[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
  // Base64 crosses into the page far faster than an array of numbers.
  await page.exposeFunction("__shotRead64", async (path) => (await readFile(path)).toString("base64"));
  await page.addInitScript((stats) => {
    const handlers = new Map();
    window.__shotEmit = (event, payload) => handlers.get(event)?.forEach((h) => h(payload));
    window.__shotDrags = [];
    const readBytes = async (path) => Uint8Array.from(atob(await window.__shotRead64(path)), (c) => c.charCodeAt(0));
    window.__PIXMINT__ = {
      listen(event, handler) {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event).add(handler);
        return () => handlers.get(event).delete(handler);
      },
    };
    const MIME = { jpg: "image/jpeg", png: "image/png", webp: "image/webp", avif: "image/avif" };
    const sourceMime = (path) => MIME[path.split(".").pop().toLowerCase().replace("jpeg", "jpg")] ?? "image/png";
    // A coarse re-encode so that the comparison has something to show.
    async function compress({ path, compressionLevel, outputFormat }) {
      const source = await readBytes(path);
      let bytes = source;
      if (!path.endsWith(".gif")) {
        const bitmap = await createImageBitmap(new Blob([source]));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        canvas.getContext("2d").drawImage(bitmap, 0, 0);
        const type = outputFormat ? MIME[outputFormat] : sourceMime(path);
        const quality = compressionLevel === 0 ? 0.9 : Math.max(0.02, (100 - compressionLevel) / 400);
        const blob = await canvas.convertToBlob({ type: type === "image/png" || type === "image/avif" ? "image/webp" : type, quality });
        bytes = new Uint8Array(await blob.arrayBuffer());
      }
      return {
        success: true,
        original_size: source.length,
        compressed_size: bytes.length,
        savings_bytes: source.length - bytes.length,
        savings_percent: 0,
        message: "",
        compressed_bytes: [...bytes],
        output_format: outputFormat ?? "",
      };
    }
    const answer = async (command, args) => {
      if (command === "read_file") return [...(await readBytes(args.path))];
      if (command === "compress_image") {
        if (stats.failPaths?.includes(args.path)) throw "Failed to decode image: corrupt data";
        if (stats.holdPaths?.includes(args.path)) return new Promise(() => {});
        return compress(args);
      }
      if (command === "prepare_drag_file") return [`/tmp/${args.filename}`, `/tmp/icon_${args.filename}`];
      if (command in stats) {
        if (stats[command] instanceof Error) throw stats[command].message;
        return stats[command];
      }
      throw `unknown command ${command}`;
    };
    const realFetch = window.fetch.bind(window);
    window.fetch = async (url, init) => {
      const text = String(url);
      if (text === "pixmint://localhost/shell/start_drag") {
        window.__shotDrags.push(JSON.parse(init.body));
        return new Response("{}");
      }
      const match = /^pixmint:\/\/localhost\/invoke\/(\w+)$/.exec(text);
      if (!match) return realFetch(url, init);
      try {
        return new Response(JSON.stringify(await answer(match[1], JSON.parse(init?.body ?? "{}"))));
      } catch (e) {
        return new Response(String(e), { status: 500 });
      }
    };
  }, stats);
  await page.goto("http://pixmint.test/");
  await page.waitForSelector('button[aria-label="Compress"]');
  return page;
}

const shot = (page, name) => page.screenshot({ path: join(out, `${name}.png`) });
const drop = (page, paths) =>
  page.evaluate((p) => window.__shotEmit("drag-drop", { type: "drop", paths: p, position: { x: 10, y: 10 } }), paths);

// Every card has an answer; the stand-in's file reads are slow, so allow time.
async function settled(page) {
  await page.waitForTimeout(300);
  await page.waitForFunction(() => !document.querySelector('[data-status="processing"], [data-status="idle"], [data-status="loading"]'), null, { timeout: 120000 });
  console.log("cards:", await page.evaluate(() => [...document.querySelectorAll("[data-status]")].map((e) => `${e.dataset.status} ${e.textContent}`)));
}

const page = await open(STATS);
await drop(page, images);
await page.waitForFunction((n) => document.querySelectorAll('[data-status="idle"]').length === n, images.length, { timeout: 120000 });
await page.click('button[aria-label="Compress"]');
await settled(page);
await page.waitForTimeout(900);
await page.hover('[data-testid="file-card"] >> nth=1');
await page.waitForTimeout(400);
await shot(page, "01-cards-compressed");

// A conversion to WebP: chips, no badge.
await page.click('button[aria-label="Convert"]');
await page.click('text="WebP"');
await settled(page);
await page.mouse.move(5, 5);
await page.waitForTimeout(900);
await shot(page, "02-cards-converted");
await page.locator('[data-testid="file-card"] >> nth=0').screenshot({ path: join(out, "03-card-close-up.png") });

// Drag-out from the first card: the page sends the file and starts the shell's drag.
const card = page.locator('[data-testid="file-card"] >> nth=0');
await card.dragTo(page.locator('[data-testid="drop-zone"]'), { targetPosition: { x: 600, y: 400 } });
await page.waitForTimeout(300);
console.log("drags:", JSON.stringify(await page.evaluate(() => window.__shotDrags)));

// Comparison with the divider moved to a third.
await page.click('[data-testid="card-picture"] >> nth=0');
await page.waitForSelector('[data-testid="comparison-picture"]');
await page.waitForTimeout(500);
await shot(page, "04-comparison");
const picture = await page.locator('[data-testid="comparison-picture"]').boundingBox();
const divider = await page.locator('[data-testid="comparison-divider"]').boundingBox();
await page.mouse.move(divider.x + divider.width / 2, divider.y + divider.height / 2);
await page.mouse.down();
await page.mouse.move(picture.x + picture.width * 0.3, picture.y + 40, { steps: 8 });
await page.mouse.up();
await page.waitForTimeout(200);
console.log("divider at", await page.locator('[data-testid="comparison-picture"]').getAttribute("data-position"));
await shot(page, "05-comparison-divider-30");
await page.keyboard.press("Escape");
await page.waitForTimeout(400);

// Statistics: content, then empty, loading and error in stand-ins of their own.
await page.click('button[aria-label="Analytics"]');
await page.waitForSelector("text=Format Breakdown");
await page.waitForTimeout(1800);
await shot(page, "07-analytics");
await page.keyboard.press("Escape");

// A GIF in a window of its own: compressed, then its view-mode dialog.
const gifPage = await open(STATS);
await drop(gifPage, [gif]);
await gifPage.waitForSelector('[data-status="idle"]', { timeout: 120000 });
await gifPage.click('button[aria-label="Compress"]');
await settled(gifPage);
await gifPage.waitForTimeout(600);
await gifPage.click('[data-testid="card-picture"]');
await gifPage.waitForTimeout(500);
await shot(gifPage, "06-comparison-gif");

// Mixed states: one result, one still running, one failed, one still loading its preview.
const mixed = await open({ ...STATS, failPaths: [images[1]], holdPaths: [images[2]] });
await drop(mixed, images.slice(0, 3));
await mixed.waitForFunction(() => document.querySelectorAll('[data-status="idle"]').length === 3, null, { timeout: 120000 });
await mixed.click('button[aria-label="Compress"]');
await mixed.waitForSelector('[data-status="error"]', { timeout: 120000 });
await mixed.waitForSelector('[data-status="success"]', { timeout: 120000 });
await mixed.waitForTimeout(800);
await shot(mixed, "11-cards-mixed");

const empty = await open({
  get_file_type_stats: [],
  get_total_compressions: 0,
  get_total_memory_saved: 0,
  get_average_compression_percent: 0,
});
await empty.click('button[aria-label="Analytics"]');
await empty.waitForSelector("text=No data yet");
await empty.waitForTimeout(400);
await shot(empty, "08-analytics-empty");

const broken = await open({ ...STATS, get_file_type_stats: [{ count: 3 }] });
await broken.click('button[aria-label="Analytics"]');
await broken.waitForSelector('[role="alert"]');
await broken.waitForTimeout(400);
await shot(broken, "09-analytics-error");

const noRows = await open({ ...STATS, get_file_type_stats: [] });
await noRows.click('button[aria-label="Analytics"]');
await noRows.waitForSelector("text=Format Breakdown");
await noRows.waitForTimeout(600);
await shot(noRows, "10-analytics-no-rows");

await browser.close();
console.log(`screenshots in ${out}`);
