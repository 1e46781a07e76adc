import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from ".";
import { encodeArgs } from "./wire";

afterEach(() => vi.unstubAllGlobals());

function answer(status: number, body: string) {
  const fetch = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

describe("invoke", () => {
  it("posts the arguments, byte buffers as number arrays, and answers the JSON reply", async () => {
    const fetch = answer(200, '{"ok":[1,2],"list":["a"]}');
    const reply = await invoke("prepare_drag_file", { data: new Uint8Array([1, 255]), filename: "a.png", gone: undefined });
    // Byte arrays in replies arrive as Uint8Array.
    expect(reply).toEqual({ ok: new Uint8Array([1, 2]), list: ["a"] });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("pixmint://localhost/invoke/prepare_drag_file");
    expect(init.method).toBe("POST");
    expect(new TextDecoder().decode(init.body as Uint8Array)).toBe('{"data":[1,255],"filename":"a.png"}');
  });

  it.each([
    ['"Failed to read file /a.png: No such file"', "Failed to read file /a.png: No such file"],
    ["plain text", "plain text"],
    ['{"not":"a string"}', '{"not":"a string"}'],
  ])("rejects an error reply %s with the text %s", async (body, text) => {
    answer(500, body);
    await expect(invoke("read_file", { path: "/a.png" })).rejects.toBe(text);
  });
});

describe("invoke with a large body", () => {
  function shell(refuse = "") {
    const fetch = vi.fn(async (url: string) => {
      if (!url.includes("/shell/upload")) return new Response('["/tmp/a.bin"]', { status: 200 });
      return refuse ? new Response(refuse, { status: 500 }) : new Response("null", { status: 200 });
    });
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it("sends the body ahead in pieces, which put back where they belong are the request", async () => {
    const fetch = shell();
    const data = Uint8Array.from({ length: 1_000_000 }, (_, i) => (i * 7) % 256);
    expect(await invoke("prepare_drag_file", { data, filename: "a.bin" })).toEqual(["/tmp/a.bin"]);
    const calls = fetch.mock.calls as unknown as [string, RequestInit][];
    const [url, init] = calls[calls.length - 1];
    const [, id, length] = /^pixmint:\/\/localhost\/invoke\/prepare_drag_file\?upload=(\w+)&length=(\d+)$/.exec(url) ?? [];
    expect((init.body as Uint8Array).length).toBe(0);
    const want = encodeArgs({ data, filename: "a.bin" });
    expect(Number(length)).toBe(want.length);
    const got = new Uint8Array(want.length);
    expect(calls.length - 1).toBe(Math.ceil(want.length / (1 << 20)));
    for (const [piece, { body }] of calls.slice(0, -1)) {
      const query = new URL(piece).searchParams;
      // The size is room for the body, known before it is written.
      expect(query.get("id")).toBe(id);
      expect(Number(query.get("size"))).toBeGreaterThanOrEqual(want.length);
      got.set(body as Uint8Array, Number(query.get("at")));
    }
    expect(got.every((b, i) => b === want[i])).toBe(true);
  });

  it("rejects with the shell's text when a piece is refused, and sends no request", async () => {
    const fetch = shell('"invalid upload: larger than 1 GiB"');
    await expect(invoke("prepare_drag_file", { data: new Uint8Array(3_000_000) })).rejects.toBe("invalid upload: larger than 1 GiB");
    expect((fetch.mock.calls as unknown as [string][]).every(([url]) => url.includes("/shell/upload"))).toBe(true);
  });
});

describe("invoke over script messages", () => {
  function shell(reply: string) {
    const postMessage = vi.fn(async () => reply);
    vi.stubGlobal("window", { webkit: { messageHandlers: { pixmint: { postMessage } } } });
    return postMessage;
  }

  it("reads a small reply from the message itself", async () => {
    const postMessage = shell('1{"bytes":[255,216]}');
    const fetch = answer(200, "unused");
    expect(await invoke("read_file", { path: "/a.jpg" })).toEqual({ bytes: new Uint8Array([255, 216]) });
    expect(postMessage).toHaveBeenCalledWith({ c: "read_file", b: '{"path":"/a.jpg"}' });
    expect(fetch).not.toHaveBeenCalled();
  });

  it("rejects a small error reply with its text", async () => {
    shell('0"Failed to read file /a.jpg: No such file"');
    await expect(invoke("read_file", { path: "/a.jpg" })).rejects.toBe("Failed to read file /a.jpg: No such file");
  });

  // A large reply never crosses as one message string: the page asks for its pieces, out of
  // order and several at once, and puts their UTF-8 bytes back where they belong.
  function parked(json: string, ok: boolean) {
    // Small pieces, so that a small reply has many.
    const piece = 4096;
    const bytes = new TextEncoder().encode(json);
    const start = (k: number) => {
      let at = Math.min(bytes.length, k * piece);
      while (at < bytes.length && (bytes[at] & 0xc0) === 0x80) at++;
      return at;
    };
    const asked: number[] = [];
    const postMessage = vi.fn(async (m: { c?: string; r?: string; k?: string }) => {
      if (m.c) return `${ok ? "2" : "3"}17 ${bytes.length} ${Math.ceil(bytes.length / piece)}`;
      if (m.r !== "17") return '0"no such reply: 9 0"';
      const k = Number(m.k);
      asked.push(k);
      // Later pieces answer first.
      await new Promise((resolve) => setTimeout(resolve, 5 - (k % 5)));
      return `${start(k)}:${new TextDecoder().decode(bytes.subarray(start(k), start(k + 1)))}`;
    });
    vi.stubGlobal("window", { webkit: { messageHandlers: { pixmint: { postMessage } } } });
    return asked;
  }

  it("puts a large reply together from its pieces, multi-byte text across their edges", async () => {
    const data = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 7) % 256);
    // Names of three- and four-byte characters placed so that piece edges fall inside them.
    const name = "\u6771\u{1F600}".repeat(3_000);
    const json = `{"data":[${Array.from(data).join(",")}],"name":"${name}"}`;
    const asked = parked(json, true);
    const reply = (await invoke("compress_image", { path: "/a.jpg", fileId: "f1" })) as { data: Uint8Array; name: string };
    expect(reply.data).toEqual(data);
    expect(reply.name).toBe(name);
    expect(new Set(asked).size).toBe(Math.ceil(new TextEncoder().encode(json).length / 4096));
  });

  it("rejects a large error reply with its text", async () => {
    parked(JSON.stringify(`Failed: ${"x".repeat(9_000)}`), false);
    await expect(invoke("compress_image", { path: "/a.jpg", fileId: "f1" })).rejects.toBe(`Failed: ${"x".repeat(9_000)}`);
  });

  it("rejects with the shell's text when a piece is refused", async () => {
    const postMessage = vi.fn(async (m: { c?: string }) => (m.c ? "25 100000 1" : '0"no such reply: 5 0"'));
    vi.stubGlobal("window", { webkit: { messageHandlers: { pixmint: { postMessage } } } });
    await expect(invoke("read_file", { path: "/a.jpg" })).rejects.toBe("no such reply: 5 0");
  });
});
