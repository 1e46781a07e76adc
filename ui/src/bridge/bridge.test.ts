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
