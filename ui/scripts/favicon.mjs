// Renders icon.svg to public/favicon.png (32 × 32) with the system's Chromium.
import { readFile, writeFile } from "node:fs/promises";
import { chromium } from "playwright-core";

const here = new URL("..", import.meta.url);
const svg = await readFile(new URL("icon.svg", here), "utf8");
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage({ viewport: { width: 32, height: 32 }, deviceScaleFactor: 1 });
await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
const png = await page.locator("svg").screenshot({ omitBackground: true });
await writeFile(new URL("public/favicon.png", here), png);
await browser.close();
