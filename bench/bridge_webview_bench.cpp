// Bytes across the bridge with the real web view: the app runs in its own virtual display,
// and the page's bridge module (the one the page ships) moves a 30 MB file each way. Timed in
// the page, from the call to the settled promise.
//   bridge_webview_bench [MEGABYTES]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "support/app.hpp"

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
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
  // Writing: a Uint8Array written into the request body and parsed natively.
  const auto r = app.driver().execute_async(R"JS(
    const [path, done] = arguments;
    (async () => {
      const out = {};
      for (let round = 0; round < 3; round++) {
        let t = performance.now();
        const bytes = await PixmintBridge.invoke("read_file", { path });
        const read = performance.now() - t;
        t = performance.now();
        await PixmintBridge.invoke("prepare_drag_file", { data: bytes, filename: "bench.bin" });
        const write = performance.now() - t;
        // The transport alone: the same request and reply without the page's parsing.
        t = performance.now();
        const raw = await (await fetch("pixmint://localhost/invoke/read_file", {
          method: "POST", body: JSON.stringify({ path }) })).arrayBuffer();
        const transport = performance.now() - t;
        t = performance.now();
        await (await fetch("pixmint://localhost/invoke/prepare_drag_file", {
          method: "POST", body: new Uint8Array(raw.byteLength + 30) })).arrayBuffer();
        const upload = performance.now() - t;
        t = performance.now();
        const text = await window.webkit.messageHandlers.pixmint.postMessage({ c: "read_file", b: JSON.stringify({ path }) });
        const message = performance.now() - t;
        t = performance.now();
        new TextEncoder().encode(text);
        const encode = performance.now() - t;
        if (!out.message || message < out.message) out.message = message;
        if (!out.encode || encode < out.encode) out.encode = encode;
        if (!out.transport || transport < out.transport) out.transport = transport;
        if (!out.upload || upload < out.upload) out.upload = upload;
        if (!out.read || read < out.read) out.read = read;
        if (!out.write || write < out.write) out.write = write;
        out.length = bytes.length;
        let json = 2 + bytes.length;
        for (let i = 0; i < bytes.length; i++) json += bytes[i] >= 100 ? 3 : bytes[i] >= 10 ? 2 : 1;
        out.json = json;
      }
      done(out);
    })().catch((e) => done({ error: String(e) }));
  )JS", nlohmann::json::array({path.string()}));
  if (r.contains("error")) {
    std::fprintf(stderr, "bench failed: %s\n", r.dump().c_str());
    return 1;
  }
  const double json_mb = r["json"].get<double>() / 1e6;
  const double read_s = r["read"].get<double>() / 1000, write_s = r["write"].get<double>() / 1000;
  std::printf("file: %zu MiB, JSON each way: %.0f MB (best of 3)\n", mb, json_mb);
  std::printf("read_file (native -> page Uint8Array): %.2f s, %.0f MB/s of JSON\n", read_s, json_mb / read_s);
  std::printf("  message road alone (native read and JSON, reply text in the page): %.2f s; text to bytes: %.2f s\n",
              r["message"].get<double>() / 1000, r["encode"].get<double>() / 1000);
  std::printf("  (the same reply as a scheme response read to an ArrayBuffer: %.2f s)\n",
              r["transport"].get<double>() / 1000);
  std::printf("  a body of that size sent to the native side (rejected unparsed): %.2f s\n",
              r["upload"].get<double>() / 1000);
  std::printf("prepare_drag_file (page Uint8Array -> native file): %.2f s, %.0f MB/s of JSON\n", write_s,
              json_mb / write_s);
  return 0;
}
