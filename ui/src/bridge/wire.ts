// The bridge's JSON, made fast for byte sequences. Requests are written straight into bytes,
// with byte arrays (Uint8Array, or arrays of integers 0 to 255) written digit by digit instead
// of through Array.from + JSON.stringify. Replies are parsed from bytes, and every non-empty
// array of integers 0 to 255 becomes a Uint8Array without a JavaScript array in between.

const COMMA = 0x2c;
const LBRACKET = 0x5b;
const RBRACKET = 0x5d;
const LBRACE = 0x7b;
const RBRACE = 0x7d;

const encoder = new TextEncoder();

// ASCII digits of 0..255, packed: length in the low byte, then up to three digits.
const DIGITS = (() => {
  const t = new Uint32Array(256);
  for (let v = 0; v < 256; v++) {
    const s = String(v);
    let packed = s.length;
    for (let i = 0; i < s.length; i++) packed |= s.charCodeAt(i) << (8 * (i + 1));
    t[v] = packed;
  }
  return t;
})();

function isByteArrayLike(value: unknown): value is ArrayLike<number> {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return true;
  if (!Array.isArray(value) || value.length === 0) return false;
  for (let i = 0; i < value.length; i++) {
    const v = value[i];
    if (typeof v !== "number" || !(v >= 0 && v <= 255) || (v | 0) !== v) return false;
  }
  return true;
}

// Writes [b0,b1,...] into out at pos; returns the new position. out needs 4 * n + 2 bytes.
function writeBytes(out: Uint8Array, pos: number, bytes: ArrayLike<number>): number {
  out[pos++] = LBRACKET;
  const n = bytes.length;
  for (let i = 0; i < n; i++) {
    const d = DIGITS[bytes[i]];
    const len = d & 0xff;
    out[pos] = (d >>> 8) & 0xff;
    if (len > 1) out[pos + 1] = (d >>> 16) & 0xff;
    if (len > 2) out[pos + 2] = d >>> 24;
    pos += len;
    out[pos++] = COMMA;
  }
  if (n > 0) pos--;  // the last comma
  out[pos++] = RBRACKET;
  return pos;
}

type Part = { text: Uint8Array } | { bytes: ArrayLike<number> };

// The JSON object of args as UTF-8 bytes; keys whose value is undefined are left out.
export function encodeArgs(args?: Record<string, unknown>): Uint8Array {
  const parts: Part[] = [];
  let size = 2;
  let first = true;
  for (const [key, value] of Object.entries(args ?? {})) {
    if (value === undefined) continue;
    const head = encoder.encode(`${first ? "" : ","}${JSON.stringify(key)}:`);
    parts.push({ text: head });
    size += head.length;
    first = false;
    if (isByteArrayLike(value)) {
      parts.push({ bytes: value });
      size += 4 * value.length + 2;
    } else {
      const text = encoder.encode(JSON.stringify(value) ?? "null");
      parts.push({ text });
      size += text.length;
    }
  }
  const out = new Uint8Array(size);
  let pos = 0;
  out[pos++] = LBRACE;
  for (const part of parts) {
    if ("bytes" in part) {
      pos = writeBytes(out, pos, part.bytes);
    } else {
      out.set(part.text, pos);
      pos += part.text.length;
    }
  }
  out[pos++] = RBRACE;
  return out.subarray(0, pos);
}

// The reply parser, made by a function that refers to nothing outside itself, so that the same
// code also runs in a worker built from its source text (./decodeWorker). `decode` parses one
// whole JSON document; every Uint8Array it makes is also pushed on `made`, when given, so that
// a worker can hand their buffers over without copying them.
export function makeJsonDecoder(): (bytes: Uint8Array, made?: Uint8Array[]) => unknown {
  const QUOTE = 0x22;
  const COMMA = 0x2c;
  const MINUS = 0x2d;
  const ZERO = 0x30;
  const NINE = 0x39;
  const COLON = 0x3a;
  const LBRACKET = 0x5b;
  const BACKSLASH = 0x5c;
  const RBRACKET = 0x5d;
  const LBRACE = 0x7b;
  const RBRACE = 0x7d;
  const NUMBER = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$/;
  const decoder = new TextDecoder();

  return (b: Uint8Array, made?: Uint8Array[]): unknown => {
    let pos = 0;

    const fail = (what: string): never => {
      throw new SyntaxError(`Bad JSON from the shell at byte ${pos}: ${what}`);
    };

    const ws = () => {
      let p = pos;
      while (p < b.length) {
        const c = b[p];
        if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) break;
        p++;
      }
      pos = p;
    };

    const word = (w: string): boolean => {
      for (let i = 0; i < w.length; i++) if (b[pos + i] !== w.charCodeAt(i)) return false;
      pos += w.length;
      return true;
    };

    const number = (): number => {
      const start = pos;
      let p = start;
      while (p < b.length) {
        const c = b[p];
        if ((c >= ZERO && c <= NINE) || c === MINUS || c === 0x2b || c === 0x2e || c === 0x65 || c === 0x45) p++;
        else break;
      }
      pos = p;
      const t = decoder.decode(b.subarray(start, p));
      if (!NUMBER.test(t)) fail("bad number");
      return Number(t);
    };

    const string = (): string => {
      const start = pos;
      let p = start + 1;
      let escaped = false;
      while (p < b.length && b[p] !== QUOTE) {
        if (b[p] === BACKSLASH) {
          escaped = true;
          p++;
        }
        p++;
      }
      if (p >= b.length) fail("unterminated string");
      pos = p + 1;
      if (!escaped) return decoder.decode(b.subarray(start + 1, p));
      return JSON.parse(decoder.decode(b.subarray(start, p + 1))) as string;
    };

    const object = (): Record<string, unknown> => {
      const out: Record<string, unknown> = {};
      pos++;
      ws();
      if (b[pos] === RBRACE) {
        pos++;
        return out;
      }
      for (;;) {
        ws();
        if (b[pos] !== QUOTE) fail("expected a key");
        const key = string();
        ws();
        if (b[pos] !== COLON) fail("expected :");
        pos++;
        out[key] = value();
        ws();
        const c = b[pos++];
        if (c === COMMA) continue;
        if (c === RBRACE) return out;
        fail("expected , or }");
      }
    };

    // An array of integers 0..255 straight into bytes; null when it turns out to be something else.
    const bytes = (): Uint8Array | null => {
      const end = b.indexOf(RBRACKET, pos);
      if (end < 0) return null;
      const out = new Uint8Array(((end - pos) >> 1) + 1);
      let n = 0;
      let p = pos + 1;
      for (;;) {
        while (b[p] === 0x20 || b[p] === 0x0a || b[p] === 0x0d || b[p] === 0x09) p++;
        let c = b[p];
        if (c < ZERO || c > NINE) return null;
        let v = c - ZERO;
        p++;
        c = b[p];
        if (c >= ZERO && c <= NINE) {
          if (v === 0) return null;  // leading zero: not for us
          v = v * 10 + (c - ZERO);
          p++;
          c = b[p];
          if (c >= ZERO && c <= NINE) {
            v = v * 10 + (c - ZERO);
            p++;
            c = b[p];
            if (v > 255) return null;
          }
        }
        out[n++] = v;
        while (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) c = b[++p];
        if (c === COMMA) {
          p++;
          continue;
        }
        if (c === RBRACKET) {
          pos = p + 1;
          const exact = out.slice(0, n);
          made?.push(exact);
          return exact;
        }
        return null;
      }
    };

    const array = (): unknown[] | Uint8Array => {
      const start = pos;
      pos++;
      ws();
      const c = b[pos];
      if (c === RBRACKET) {
        pos++;
        return [];
      }
      if (c >= ZERO && c <= NINE) {
        pos = start;
        const got = bytes();
        if (got) return got;
        pos = start + 1;
      }
      const out: unknown[] = [];
      for (;;) {
        out.push(value());
        ws();
        const d = b[pos++];
        if (d === COMMA) continue;
        if (d === RBRACKET) return out;
        fail("expected , or ]");
      }
    };

    const value = (): unknown => {
      ws();
      const c = b[pos];
      if (c === LBRACE) return object();
      if (c === LBRACKET) return array();
      if (c === QUOTE) return string();
      if (c === MINUS || (c >= ZERO && c <= NINE)) return number();
      if (word("true")) return true;
      if (word("false")) return false;
      if (word("null")) return null;
      return fail("unexpected character");
    };

    const v = value();
    ws();
    if (pos !== b.length) fail("trailing characters");
    return v;
  };
}

// One whole JSON document from bytes.
export const decodeJson: (bytes: Uint8Array) => unknown = makeJsonDecoder();
