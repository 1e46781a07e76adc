// Bytes across the bridge with the real web view: the app runs in its own virtual display,
// and the page's bridge module (the one the page ships) moves a 30 MB file each way. Timed in
// the page, from the call to the settled promise.
//   bridge_webview_bench [MEGABYTES] [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "support/app.hpp"

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::size_t size = mb << 20;
  desktop::App app;
  const auto path = app.desk().tmp() / "input.bin";
  {
    std::mt19937 rng(7);
    std::vector<char> bytes(size);
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Reading a file: native JSON writing, the reply read as bytes and parsed into a Uint8Array.
  // Writing: a Uint8Array written into the request body and parsed natively. Each step is a
  // script call of its own (what it keeps lives on window.bench), so that a slow machine
  // stays within the driver's script timeout; the best of the rounds is kept. The reference
  // is the browser's own JSON on the same text.
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"read", R"JS(window.bench = { bytes: await PixmintBridge.invoke("read_file", { path }) };)JS"},
      {"write", R"JS(await PixmintBridge.invoke("prepare_drag_file", { data: window.bench.bytes, filename: "bench.bin" });)JS"},
      // The transport alone: the same request and reply without the page's parsing.
      {"transport", R"JS(window.bench.raw = await (await fetch("pixmint://localhost/invoke/read_file", {
          method: "POST", body: JSON.stringify({ path }) })).arrayBuffer();)JS"},
      {"upload", R"JS(await (await fetch("pixmint://localhost/invoke/prepare_drag_file", {
          method: "POST", body: new Uint8Array(window.bench.raw.byteLength + 30) })).arrayBuffer();)JS"},
      {"text", "window.bench.text = new TextDecoder().decode(window.bench.raw); window.bench.raw = null;"},
      // Reference: the engine's JSON.parse of the same reply text, then its bytes.
      {"ref_parse", R"JS(let v = JSON.parse(window.bench.text);
          if (!Array.isArray(v)) v = Object.values(v).find(Array.isArray);
          window.bench.parsed = new Uint8Array(v); window.bench.text = null;)JS"},
      // Reference for the other way: JSON.stringify of the bytes as an array of numbers.
      {"ref_stringify", R"JS(JSON.stringify({ data: Array.from(window.bench.parsed), filename: "bench.bin" });
          window.bench.parsed = null;)JS"},
  };
  std::map<std::string, double> best;
  for (int round = 0; round < rounds; round++) {
    for (const auto& [name, body] : steps) {
      const auto one = app.driver().execute_async(std::string(R"JS(
        const [path, done] = arguments;
        (async () => {
          const t = performance.now();
          )JS") + body + R"JS(
          done({ ms: performance.now() - t });
        })().catch((e) => done({ error: String(e) }));)JS",
                                                  nlohmann::json::array({path.string()}));
      if (one.contains("error")) {
        std::fprintf(stderr, "bench failed at %s: %s\n", name, one.dump().c_str());
        return 1;
      }
      const double ms = one["ms"].get<double>();
      if (!best.count(name) || ms < best[name]) best[name] = ms;
    }
  }
  const auto counted = app.driver().execute_async(R"JS(
    const [done] = arguments;
    const bytes = window.bench.bytes;
    let json = 2 + bytes.length;
    for (let i = 0; i < bytes.length; i++) json += bytes[i] >= 100 ? 3 : bytes[i] >= 10 ? 2 : 1;
    window.bench = null;
    done({ json });
  )JS");
  nlohmann::json r = best;
  r["json"] = counted["json"];
  const double json_mb = r["json"].get<double>() / 1e6;
  const double read_s = r["read"].get<double>() / 1000, write_s = r["write"].get<double>() / 1000;
  std::printf("file: %zu MiB, JSON each way: %.0f MB (best of %d)\n", mb, json_mb, rounds);
  std::printf("read_file (native -> page Uint8Array): %.2f s, %.0f MB/s of JSON\n", read_s, json_mb / read_s);
  std::printf("  the reply text (%.0f MB) decoded from the scheme response's bytes: %.2f s\n", json_mb,
              r["text"].get<double>() / 1000);
  std::printf("  (the same reply as a scheme response read to an ArrayBuffer: %.2f s)\n",
              r["transport"].get<double>() / 1000);
  std::printf("  a body of that size sent to the native side (rejected unparsed): %.2f s\n",
              r["upload"].get<double>() / 1000);
  std::printf("prepare_drag_file (page Uint8Array -> native file): %.2f s, %.0f MB/s of JSON\n", write_s,
              json_mb / write_s);
  const double ref_parse_s = r["ref_parse"].get<double>() / 1000, ref_stringify_s = r["ref_stringify"].get<double>() / 1000;
  std::printf("reference, in the page: JSON.parse of the reply text to a Uint8Array %.2f s (%.0f MB/s of JSON); "
              "JSON.stringify of the bytes as an array %.2f s (%.0f MB/s)\n",
              ref_parse_s, json_mb / ref_parse_s, ref_stringify_s, json_mb / ref_stringify_s);
  std::printf("file bytes: %.0f MB/s towards the page, %.0f MB/s back (reference parse alone: %.0f MB/s)\n",
              size / 1e6 / read_s, size / 1e6 / write_s, size / 1e6 / ref_parse_s);
  return 0;
}
