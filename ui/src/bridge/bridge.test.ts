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
    const fetch = answer(200, '{"ok":[1,2]}');
    expect(await invoke("prepare_drag_file", { data: new Uint8Array([1, 255]), filename: "a.png", gone: undefined })).toEqual({
      ok: [1, 2],
    });
    expect(fetch).toHaveBeenCalledWith("pixmint://localhost/invoke/prepare_drag_file", {
      method: "POST",
      body: '{"data":[1,255],"filename":"a.png"}',
    });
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
