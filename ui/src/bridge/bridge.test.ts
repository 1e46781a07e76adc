import { afterEach, describe, expect, it, vi } from "vitest";
import { cardPicture, invoke, saveFile } from ".";

afterEach(() => vi.unstubAllGlobals());

function answer(status: number, body: BodyInit) {
  const fetch = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

describe("invoke", () => {
  it("posts the arguments, byte buffers as number arrays, and answers the JSON reply", async () => {
    const fetch = answer(200, '{"ok":[1,2],"list":["a"]}');
    const reply = await invoke("prepare_drag_file", { data: new Uint8Array([1, 255]), filename: "a.png", gone: undefined });
    expect(reply).toEqual({ ok: [1, 2], list: ["a"] });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("pixmint://localhost/invoke/prepare_drag_file");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"data":[1,255],"filename":"a.png"}');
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

describe("pictures and files by id", () => {
  it("gets a card picture as bytes, and rejects with the shell's text", async () => {
    const fetch = answer(200, new Uint8Array([82, 73, 70, 70]));
    expect(await cardPicture({ edge: 64, source: "s1" })).toEqual(new Uint8Array([82, 73, 70, 70]));
    expect((fetch.mock.calls[0] as unknown as [string])[0]).toBe("pixmint://localhost/shell/card_picture?edge=64&source=s1");
    answer(500, '"Unknown file: s9"');
    await expect(cardPicture({ edge: 64, source: "s9" })).rejects.toBe("Unknown file: s9");
  });

  it("saves a kept result by id, with no body", async () => {
    const fetch = answer(200, '{"path":"/out/a b.png","bytes":3}');
    expect(await saveFile({ folder: "/out", name: "a b.png", result: "r1", mtimeSource: "s1" })).toEqual({ path: "/out/a b.png", bytes: 3 });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("pixmint://localhost/shell/save_file?folder=%2Fout&name=a+b.png&result=r1&mtime=s1");
    expect(init.body).toBeNull();
  });
});
