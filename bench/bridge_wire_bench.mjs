// The page's bridge JSON (ui/src/bridge/wire.ts) on a large byte array, beside the built-in
// way (JSON.stringify of an array of numbers, JSON.parse, then Uint8Array.from), in Node.
// Times are CPU time of this process (steadier than wall clock on a busy machine). Run from
// ui/ (it loads the TypeScript through the page's own dev dependency):
//   node ../bench/bridge_wire_bench.mjs [MEGABYTES]
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.cwd(), "package.json"));
const { createJiti } = require("jiti");
const jiti = createJiti(import.meta.url);
const wire = await jiti.import(path.join(process.cwd(), "src/bridge/wire.ts"));

const mb = Number(process.argv[2] ?? 8);
const n = mb << 20;
const data = new Uint8Array(n);
let seed = 7;
for (let i = 0; i < n; i++) {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  data[i] = seed >>> 24;
}

const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
const best = (f) => {
  let ms = Infinity;
  let value;
  for (let r = 0; r < 3; r++) {
    const t = cpuMs();
    value = f();
    ms = Math.min(ms, cpuMs() - t);
  }
  return [ms, value];
};

const [encodeMs, body] = best(() => wire.encodeArgs({ data }));
const [decodeMs, parsed] = best(() => wire.decodeJson(body));
if (parsed.data.length !== n || parsed.data.some((b, i) => b !== data[i])) throw new Error("round trip differs");
const text = new TextDecoder().decode(body);
const [refEncodeMs] = best(() => new TextEncoder().encode(JSON.stringify({ data: Array.from(data) })));
const [refDecodeMs] = best(() => Uint8Array.from(JSON.parse(text).data));

const mbps = (ms) => (body.length / 1e3 / ms).toFixed(0);
console.log(`${mb} MiB of bytes = ${(body.length / 1e6).toFixed(0)} MB of JSON (best of 3)`);
console.log(`write  ours ${encodeMs.toFixed(0)} ms (${mbps(encodeMs)} MB/s)  built-in ${refEncodeMs.toFixed(0)} ms (${mbps(refEncodeMs)} MB/s)`);
console.log(`read   ours ${decodeMs.toFixed(0)} ms (${mbps(decodeMs)} MB/s)  built-in ${refDecodeMs.toFixed(0)} ms (${mbps(refDecodeMs)} MB/s)`);
