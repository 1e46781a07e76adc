// Screenshots of the built page (dist/) in headless Chromium, outside the shell and inside a
// stand-in shell that reads real files and answers compressions with made-up sizes.
//   node scripts/screenshot.mjs [OUT_DIR] [IMAGE...]
import { readFile, mkdir } from "node:fs/promises";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";

const dist = new URL("../dist/", import.meta.url);
const out = process.argv[2] ?? "/tmp/pixmint-shots";
// Real images beside the checkout unless PIXMINT_CORPUS_DIR names them.
const corpus = process.env.PIXMINT_CORPUS_DIR ?? new URL("../../../shared/corpus", import.meta.url).pathname;
const images = process.argv.length > 3 ? process.argv.slice(3) : [
  `${corpus}/png_kodim03.png`,
  `${corpus}/jpg_ladybird.jpg`,
  `${corpus}/webp_wood_d.webp`,
];
await mkdir(out, { recursive: true });

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".woff2": "font/woff2" };

async function answer(command, args) {
  if (command === "read_file") return [...(await readFile(args.path))];
  if (command === "compress_image") {
    // Slow enough to photograph the processing state.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const bytes = await readFile(args.path);
    const compressed = Math.round(bytes.length * (args.outputFormat ? 0.71 : 0.58));
    return {
      success: true,
      original_size: bytes.length,
      compressed_size: compressed,
      savings_bytes: bytes.length - compressed,
      savings_percent: 0,
      message: "",
      compressed_bytes: [...bytes],
      output_format: args.outputFormat ?? extname(args.path).slice(1),
    };
  }
  throw `unknown command ${command}`;
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});

async function open(withShell) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on("console", (m) => console.log(`[page] ${m.text()}`));
  page.on("pageerror", (e) => console.log(`[page error] ${e.message}`));
  await page.route("http://pixmint.test/**", async (route) => {
    const path = new URL(route.request().url()).pathname.replace(/^\/$/, "/index.html");
    try {
      const body = await readFile(new URL(`.${path}`, dist));
      await route.fulfill({ body, contentType: TYPES[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
  if (withShell) {
    await page.exposeFunction("__shotInvoke", async (command, body) => {
      try {
        return { ok: true, value: await answer(command, JSON.parse(body)) };
      } catch (e) {
        return { ok: false, value: String(e) };
      }
    });
    await page.addInitScript(() => {
      const handlers = new Map();
      window.__shotEmit = (event, payload) => handlers.get(event)?.forEach((h) => h(payload));
      window.__PIXMINT__ = {
        listen(event, handler) {
          if (!handlers.has(event)) handlers.set(event, new Set());
          handlers.get(event).add(handler);
          return () => handlers.get(event).delete(handler);
        },
      };
      const realFetch = window.fetch.bind(window);
      window.fetch = async (url, init) => {
        const match = /^pixmint:\/\/localhost\/invoke\/(\w+)$/.exec(String(url));
        if (!match) return realFetch(url, init);
        const reply = await window.__shotInvoke(match[1], init?.body ?? "{}");
        return new Response(reply.ok ? JSON.stringify(reply.value) : reply.value, { status: reply.ok ? 200 : 400 });
      };
    });
  }
  await page.goto("http://pixmint.test/");
  await page.waitForTimeout(900);
  return page;
}

const shot = (page, name) => page.screenshot({ path: join(out, `${name}.png`) });
const emit = (page, payload) => page.evaluate((p) => window.__shotEmit("drag-drop", p), payload);

const outside = await open(false);
await shot(outside, "01-outside-shell");

const page = await open(true);
await shot(page, "02-empty");
await emit(page, { type: "enter", paths: images, position: { x: 400, y: 300 } });
for (let i = 0; i < 40; i++) {
  await emit(page, { type: "over", position: { x: 400, y: 300 } });
  await page.waitForTimeout(25);
}
await shot(page, "03-dragging");
await emit(page, { type: "drop", paths: images, position: { x: 400, y: 300 } });
await page.waitForSelector('[data-status="idle"]');
await page.waitForTimeout(600);
await shot(page, "04-dropped");
await page.hover('button[aria-label="Compress"]');
await page.waitForTimeout(300);
await shot(page, "05-compress-tooltip");
await page.click('button[aria-label="Compress"]');
await page.mouse.move(10, 10);
await page.waitForTimeout(500);
await shot(page, "06a-processing");
await page.waitForSelector('[data-status="success"]');
await page.mouse.move(10, 10);
await page.waitForTimeout(3000);
await shot(page, "06-compressed");
await page.click('button[aria-label="Convert"]');
await page.waitForTimeout(300);
await shot(page, "07-format-menu");
await page.click('text="WebP"');
await page.waitForTimeout(800);
await shot(page, "08-webp");
await page.fill('input[aria-label="Level"]', "90");
await page.waitForTimeout(200);
await page.locator(".slider").screenshot({ path: join(out, "09-slider-90.png") });
await shot(page, "10-level-90");
await emit(page, { type: "drop", paths: [`${corpus}/gif_rotating_squares.gif`], position: { x: 1, y: 1 } });
await page.waitForSelector('[data-status="idle"]');
await page.hover('button[aria-label="Convert"]');
await page.waitForTimeout(300);
await shot(page, "11-gif-only");
await browser.close();
console.log(`screenshots in ${out}`);
