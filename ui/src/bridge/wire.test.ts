import { describe, expect, it } from "vitest";

import { argsBody, decodeJson, encodeArgs, jsonReader, parseJson } from "./wire";

const text = (b: Uint8Array) => new TextDecoder().decode(b);
const bytes = (s: string) => new TextEncoder().encode(s);

describe("encodeArgs", () => {
  it("writes byte arrays digit by digit and everything else as JSON", () => {
    const data = new Uint8Array([0, 9, 10, 99, 100, 255]);
    expect(text(encodeArgs({ data, filename: "a \"b\"\u00e9.png" }))).toBe(
      '{"data":[0,9,10,99,100,255],"filename":"a \\"b\\"\u00e9.png"}',
    );
    expect(text(encodeArgs({ data: [1, 2, 3], n: 4.5, nested: { a: [1] } }))).toBe(
      '{"data":[1,2,3],"n":4.5,"nested":{"a":[1]}}',
    );
  });

  it("leaves out undefined values and keeps null", () => {
    expect(text(encodeArgs({ a: undefined, b: null, c: "x" }))).toBe('{"b":null,"c":"x"}');
    expect(text(encodeArgs())).toBe("{}");
    expect(text(encodeArgs({ e: new Uint8Array(0), l: [] }))).toBe('{"e":[],"l":[]}');
  });

  it("keeps arrays that are not bytes as they are", () => {
    expect(text(encodeArgs({ a: [1, 256], b: [1.5], c: [-1], d: ["x"] }))).toBe(
      '{"a":[1,256],"b":[1.5],"c":[-1],"d":["x"]}',
    );
  });

  it("writes the same text in pieces of any size, within its bound", () => {
    const args = { a: "x".repeat(40), data: Uint8Array.from({ length: 300 }, (_, i) => (i * 37) % 256), b: [1, 2], e: [] };
    const whole = text(encodeArgs(args));
    const body = argsBody(args);
    expect(whole.length).toBeLessThanOrEqual(body.bound);
    for (const size of [4, 5, 7, 64, 1000]) {
      const pieces = [...body.pieces(size)];
      expect(pieces.every((p) => p.length <= size)).toBe(true);
      expect(pieces.map(text).join("")).toBe(whole);
    }
  });

  it("round-trips every byte value", () => {
    const all = Uint8Array.from({ length: 256 * 3 }, (_, i) => i % 256);
    const parsed = JSON.parse(text(encodeArgs({ all })));
    expect(parsed.all).toEqual(Array.from(all));
  });
});

describe("decodeJson", () => {
  it("parses integer arrays of bytes into Uint8Array", () => {
    const v = decodeJson(bytes('{"compressed_bytes":[255,216, 255 ,0],"output_format":"jpg"}')) as {
      compressed_bytes: Uint8Array;
      output_format: string;
    };
    expect(v.compressed_bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(v.compressed_bytes)).toEqual([255, 216, 255, 0]);
    expect(v.output_format).toBe("jpg");
  });

  it("keeps other arrays as arrays", () => {
    const cases: [string, unknown][] = [
      ["[]", []],
      ["[256]", [256]],
      ["[1,2,300]", [1, 2, 300]],
      ["[1,-2]", [1, -2]],
      ["[1.5,2]", [1.5, 2]],
      ["[1e2]", [100]],
      ["[01]", null],
      ["[1,[2]]", [1, new Uint8Array([2])]],
      ['["a","b"]', ["a", "b"]],
      ['[{"file_type":"png","count":3}]', [{ file_type: "png", count: 3 }]],
    ];
    for (const [json, want] of cases) {
      if (want === null) {
        expect(() => decodeJson(bytes(json))).toThrow();
        continue;
      }
      expect(decodeJson(bytes(json))).toEqual(want);
    }
  });

  it("reads every JSON value the commands send", () => {
    const json =
      '{"success":true,"original_size":1234,"savings_bytes":-5,"savings_percent":12.5,' +
      '"message":"caf\\u00e9 \\"ok\\"\\n","none":null,"f":false,"u":"\u00fc\u2713"}';
    expect(decodeJson(bytes(json))).toEqual(JSON.parse(json));
    expect(decodeJson(bytes("null"))).toBeNull();
    expect(decodeJson(bytes('"Failed to read file /x: No such file or directory"'))).toBe(
      "Failed to read file /x: No such file or directory",
    );
    expect(decodeJson(bytes(" 42 "))).toBe(42);
  });

  it("rejects broken input", () => {
    for (const bad of ["", "{", '{"a" 1}', "[1,2", '"abc', "tru", "1 2", "[1,]"]) {
      expect(() => decodeJson(bytes(bad)), bad).toThrow();
    }
  });

  it("agrees with the encoder on large arrays", () => {
    const data = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7919) % 256);
    const v = decodeJson(encodeArgs({ data })) as { data: Uint8Array };
    expect(v.data).toBeInstanceOf(Uint8Array);
    expect(v.data.length).toBe(data.length);
    expect(v.data.every((b, i) => b === data[i])).toBe(true);
  });
});

// Large replies reach the reader in pieces cut anywhere: inside numbers, strings, words and
// byte arrays, between a key and its colon.
describe("jsonReader", () => {
  const read = (pieces: string[], hint = 0) => {
    const reader = jsonReader(hint);
    for (const piece of pieces) reader.push(piece);
    return reader.end();
  };

  it("reads a document cut at any two places as it reads it whole", () => {
    const json =
      '{"a":[1,22,255],"b":[[3],"x\\u00e9 \\"q\\"",[1,300],[0,-1],[2, 7 ]],"c":-1.5e2,' +
      '"d":[true,false,null],"e":{},"f":[] ,"g":"\u6771"}';
    const want = {
      a: new Uint8Array([1, 22, 255]),
      b: [new Uint8Array([3]), 'x\u00e9 "q"', [1, 300], [0, -1], new Uint8Array([2, 7])],
      c: -150,
      d: [true, false, null],
      e: {},
      f: [],
      g: "\u6771",
    };
    expect(parseJson(json)).toEqual(want);
    for (let i = 0; i <= json.length; i++) {
      for (let j = i; j <= json.length; j += 3) {
        expect(read([json.slice(0, i), json.slice(i, j), json.slice(j)], json.length)).toEqual(want);
      }
    }
  });

  it("reads a large byte array from pieces of many sizes, with and without a size hint", () => {
    const data = Uint8Array.from({ length: 50_000 }, (_, i) => (i * 7919) % 256);
    const json = `{"data":[${Array.from(data).join(",")}],"n":1}`;
    const pieces: string[] = [];
    for (let at = 0, k = 0; at < json.length; k++) {
      const size = [1, 2, 3, 5, 7, 4096][k % 6];
      pieces.push(json.slice(at, at + size));
      at += size;
    }
    for (const hint of [json.length, 0]) {
      const v = read(pieces, hint) as { data: Uint8Array; n: number };
      expect(v.data).toBeInstanceOf(Uint8Array);
      expect(v.data).toEqual(data);
      expect(v.n).toBe(1);
    }
  });

  it("rejects a document that stops early or goes on", () => {
    for (const pieces of [["[1,2"], ["{\"a\":[1,", "2"], ['{"a"', ":"], ['"ab', "c"], ["tr", "u"], ["[1", "]", "]"], ["1", " 2"]]) {
      expect(() => read(pieces), pieces.join("|")).toThrow(SyntaxError);
    }
  });
});
