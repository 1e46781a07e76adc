import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from ".";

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

  // Large replies never cross as message strings; the page collects them by ticket.
  it.each([
    [200, "[1,2,3]", { ok: true, value: new Uint8Array([1, 2, 3]) }],
    [500, '"Compression cancelled"', { ok: false, value: "Compression cancelled" }],
  ])("fetches a ticketed reply (status %d)", async (status, body, expected) => {
    shell("217");
    const fetch = answer(status, body);
    const call = invoke("compress_image", { path: "/a.jpg", fileId: "f1" });
    if (expected.ok) expect(await call).toEqual(expected.value);
    else await expect(call).rejects.toBe(expected.value);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("pixmint://localhost/shell/reply/17");
    expect(init.method).toBe("POST");
  });
});
