import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from ".";

afterEach(() => vi.unstubAllGlobals());

function answer(status: number, body: string) {
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status }));
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

describe("invoke", () => {
  it("posts the arguments, byte buffers as number arrays, and answers the JSON reply", async () => {
    const fetch = answer(200, '{"ok":[1,2]}');
    const reply = await invoke<{ ok: ArrayLike<number> }>("prepare_drag_file", {
      data: new Uint8Array([1, 255]),
      filename: "a.png",
      gone: undefined,
    });
    expect(Array.from(reply.ok)).toEqual([1, 2]);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("pixmint://localhost/invoke/prepare_drag_file");
    expect(init?.method).toBe("POST");
    expect(JSON.parse(await new Response(init?.body).text())).toEqual({ data: [1, 255], filename: "a.png" });
  });

  it.each([
    ['"Failed to read file /a.png: No such file"', "Failed to read file /a.png: No such file"],
    ['{"not":"a string"}', '{"not":"a string"}'],
  ])("rejects an error reply %s with the text %s", async (body, text) => {
    answer(500, body);
    await expect(invoke("read_file", { path: "/a.png" })).rejects.toBe(text);
  });
});
