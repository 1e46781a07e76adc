import { describe, expect, it } from "vitest";

import { decodeJson, encodeArgs, makeJsonDecoder } from "./wire";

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

// The reply worker runs the parser from its source text alone: it must refer to nothing outside.
describe("makeJsonDecoder from its source text", () => {
  it("parses on its own and lists the byte arrays it made", () => {
    const decode = new Function(`return (${makeJsonDecoder.toString()})();`)() as ReturnType<typeof makeJsonDecoder>;
    const made: Uint8Array[] = [];
    const v = decode(bytes('{"a":[1,2,255],"b":[[3],"x\\u00e9"],"c":-1.5e2}'), made) as { a: Uint8Array; b: unknown[] };
    expect(v).toEqual({ a: new Uint8Array([1, 2, 255]), b: [new Uint8Array([3]), "x\u00e9"], c: -150 });
    expect(made).toEqual([v.a, v.b[0]]);
    expect(() => decode(bytes("[1,"))).toThrow(SyntaxError);
  });
});
