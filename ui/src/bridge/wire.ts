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

type Part = { text: Uint8Array } | { bytes: ArrayLike<number> };

// A request's body: an upper bound of its length, and its bytes in pieces of at most `piece`
// bytes each (the last may be shorter), each written when it is asked for.
export interface Body {
  bound: number;
  pieces(piece: number): Iterable<Uint8Array>;
}

// Bytes as they are, as a body.
export function rawBody(bytes: Uint8Array): Body {
  return {
    bound: bytes.length,
    *pieces(piece) {
      for (let at = 0; at < bytes.length; at += piece) yield bytes.subarray(at, at + piece);
    },
  };
}

// Writes elements [from, to) of a byte array into out at pos; returns the new position. Each
// element is a comma (but the first) and up to three digits: four bytes of room each, written
// whole and advanced by its true length, so the loop has no branches. A plain function, not
// part of the generator below, so that the engine compiles it fully.
function writeElements(out: Uint8Array, pos: number, bytes: ArrayLike<number>, from: number, to: number): number {
  let i = from;
  if (i === 0 && i < to) {
    const d = DIGITS[bytes[i++]];
    out[pos] = (d >>> 8) & 0xff;
    out[pos + 1] = (d >>> 16) & 0xff;
    out[pos + 2] = d >>> 24;
    pos += d & 0xff;
  }
  for (; i < to; i++) {
    const d = DIGITS[bytes[i]];
    out[pos] = COMMA;
    out[pos + 1] = (d >>> 8) & 0xff;
    out[pos + 2] = (d >>> 16) & 0xff;
    out[pos + 3] = d >>> 24;
    pos += 1 + (d & 0xff);
  }
  return pos;
}

// The pieces of the JSON object made of parts.
function* writeParts(parts: Part[], piece: number): Generator<Uint8Array> {
  let out = new Uint8Array(piece);
  let pos = 0;
  // Room for at least `need` more bytes, the full piece given away when there is not.
  const room = function* (need: number) {
    if (pos + need <= piece) return;
    yield out.subarray(0, pos);
    out = new Uint8Array(piece);
    pos = 0;
  };
  yield* room(1);
  out[pos++] = LBRACE;
  for (const part of parts) {
    if ("text" in part) {
      for (let at = 0; at < part.text.length; ) {
        yield* room(1);
        const n = Math.min(part.text.length - at, piece - pos);
        out.set(part.text.subarray(at, at + n), pos);
        pos += n;
        at += n;
      }
      continue;
    }
    const bytes = part.bytes;
    const n = bytes.length;
    yield* room(1);
    out[pos++] = LBRACKET;
    for (let i = 0; i < n; ) {
      yield* room(4);
      const end = Math.min(n, i + ((piece - pos) >> 2));
      pos = writeElements(out, pos, bytes, i, end);
      i = end;
    }
    yield* room(1);
    out[pos++] = RBRACKET;
  }
  yield* room(1);
  out[pos++] = RBRACE;
  yield out.subarray(0, pos);
}

// The JSON object of args as a body; keys whose value is undefined are left out.
export function argsBody(args?: Record<string, unknown>): Body {
  const parts: Part[] = [];
  let bound = 2;
  let first = true;
  for (const [key, value] of Object.entries(args ?? {})) {
    if (value === undefined) continue;
    const head = encoder.encode(`${first ? "" : ","}${JSON.stringify(key)}:`);
    parts.push({ text: head });
    bound += head.length;
    first = false;
    if (isByteArrayLike(value)) {
      parts.push({ bytes: value });
      bound += 4 * value.length + 2;
    } else {
      const text = encoder.encode(JSON.stringify(value) ?? "null");
      parts.push({ text });
      bound += text.length;
    }
  }
  return { bound, pieces: (piece) => writeParts(parts, piece) };
}

// A body's bytes in one piece.
export function wholeBody(body: Body): Uint8Array {
  // A byte array's last element may write three bytes past its end.
  const pieces = [...body.pieces(body.bound + 4)];
  if (pieces.length === 1) return pieces[0];
  const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// The JSON object of args as UTF-8 bytes, whole.
export function encodeArgs(args?: Record<string, unknown>): Uint8Array {
  return wholeBody(argsBody(args));
}

// The reply parser. It reads the reply's text as it comes, in pieces of any size cut anywhere,
// so a large reply is parsed while its later pieces are still on their way and never needs
// to be whole in one string or buffer. Every non-empty array of integers 0 to 255 becomes a
// Uint8Array as it is read; `sizeHint`, an upper bound of the whole text's length, sizes it.
export interface JsonReader {
  // Reads one more piece; throws a SyntaxError on text that cannot be JSON.
  push(text: string): void;
  // The value, once every piece has been pushed; throws a SyntaxError when it is incomplete.
  end(): unknown;
}

type Frame = { array: unknown[]; object?: undefined } | { object: Record<string, unknown>; array?: undefined; key: string };

const QUOTE = 0x22;
const MINUS = 0x2d;
const ZERO = 0x30;
const NINE = 0x39;
const COLON = 0x3a;
const BACKSLASH = 0x5c;
const NUMBER = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$/;

// What the reader looks for next.
const Want = { Value: 0, FirstKey: 1, Key: 2, Colon: 3, After: 4, Bytes: 5 } as const;

const isWs = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const isDigit = (c: number) => c >= ZERO && c <= NINE;

export function jsonReader(sizeHint = 0): JsonReader {
  let text = "";  // what is left to read: the unfinished token's start, then the newest piece
  let base = 0;  // where text starts in the whole reply
  let p = 0;
  let want: number = Want.Value;
  const stack: Frame[] = [];
  let done = false;
  let result: unknown;
  // The byte array being read.
  let out = new Uint8Array(0);
  let n = 0;

  const fail = (what: string, at = p): never => {
    throw new SyntaxError(`Bad JSON from the shell at character ${base + at}: ${what}`);
  };

  const put = (value: unknown) => {
    const top = stack[stack.length - 1];
    if (!top) {
      result = value;
      done = true;
    } else if (top.array) {
      top.array.push(value);
    } else {
      top.object[top.key] = value;
    }
    want = Want.After;
  };

  // The array so far as plain numbers: the array was no byte array after all.
  const unbytes = () => {
    stack.push({ array: Array.from(out.subarray(0, n)) });
    out = new Uint8Array(0);
    want = Want.Value;
  };

  // Reads elements of a byte array from p; returns false when the text ends before the array.
  const bytes = (final: boolean): boolean => {
    const s = text;
    const len = s.length;
    // Room for every element this text can hold: each takes two characters or more.
    if (out.length < n + ((len - p) >> 1) + 1) {
      const grown = new Uint8Array(Math.max(2 * out.length, n + ((len - p) >> 1) + 1));
      grown.set(out.subarray(0, n));
      out = grown;
    }
    // The hot loop works on locals, which the engine keeps in registers.
    const o = out;
    let at = p;
    let count = n;
    for (;;) {
      // Fast path: one to three digits and a comma, as the shell writes them.
      while (at + 4 <= len) {
        const d0 = s.charCodeAt(at) - ZERO;
        if (d0 >>> 0 > 9) break;
        const c1 = s.charCodeAt(at + 1);
        if (c1 === COMMA) {
          o[count++] = d0;
          at += 2;
          continue;
        }
        const d1 = c1 - ZERO;
        if (d1 >>> 0 > 9 || d0 === 0) break;
        const c2 = s.charCodeAt(at + 2);
        if (c2 === COMMA) {
          o[count++] = d0 * 10 + d1;
          at += 3;
          continue;
        }
        const d2 = c2 - ZERO;
        const v = d0 * 100 + d1 * 10 + d2;
        if (d2 >>> 0 > 9 || v > 255 || s.charCodeAt(at + 3) !== COMMA) break;
        o[count++] = v;
        at += 4;
      }
      // One element the careful way: whitespace, the last one, the end of the text, and
      // anything that is no byte (the array then goes on as a plain one from that element).
      let q = at;
      while (q < len && isWs(s.charCodeAt(q))) q++;
      const start = q;
      let v = 0;
      while (q < len && q - start < 4 && isDigit(s.charCodeAt(q))) v = v * 10 + s.charCodeAt(q++) - ZERO;
      const digits = q - start;
      while (q < len && isWs(s.charCodeAt(q))) q++;
      n = count;
      if (q >= len && !final) {
        p = at;
        return false;
      }
      const c = q < len ? s.charCodeAt(q) : -1;
      if (digits === 0 || digits > 3 || v > 255 || (digits > 1 && s.charCodeAt(start) === ZERO) || (c !== COMMA && c !== RBRACKET)) {
        p = start;
        unbytes();
        return true;
      }
      o[count++] = v;
      at = q + 1;
      if (c === RBRACKET) {
        p = at;
        const exact = o.slice(0, count);
        out = new Uint8Array(0);
        put(exact);
        return true;
      }
    }
  };

  // The end of the string token at p (past its closing quote), or -1 when the text ends first.
  const stringEnd = (s: string, from: number): number => {
    for (let q = from + 1; q < s.length; q++) {
      const c = s.charCodeAt(q);
      if (c === QUOTE) return q + 1;
      if (c === BACKSLASH) q++;
    }
    return -1;
  };

  const stringAt = (s: string, from: number, to: number): string => {
    const raw = s.slice(from, to);
    if (raw.indexOf("\\") < 0) return raw.slice(1, -1);
    try {
      return JSON.parse(raw) as string;
    } catch {
      return fail("bad string", from);
    }
  };

  // Reads as far as the text allows; with final, the text is all there is.
  const run = (final: boolean) => {
    const s = text;
    const len = s.length;
    while (true) {
      if (want === Want.Bytes) {
        if (!bytes(final)) break;
        continue;
      }
      while (p < len && isWs(s.charCodeAt(p))) p++;
      if (p >= len) break;
      const c = s.charCodeAt(p);
      if (done) fail("trailing characters");
      switch (want) {
        case Want.Value: {
          if (c === LBRACE) {
            stack.push({ object: {}, key: "" });
            p++;
            want = Want.FirstKey;
          } else if (c === LBRACKET) {
            let q = p + 1;
            while (q < len && isWs(s.charCodeAt(q))) q++;
            if (q >= len) {
              if (final) fail("unterminated array");
              return;
            }
            const d = s.charCodeAt(q);
            if (d === RBRACKET) {
              p = q + 1;
              put([]);
            } else if (isDigit(d)) {
              const room = Math.max(sizeHint - base - p, len - p);
              out = new Uint8Array((room >> 1) + 1);
              n = 0;
              p = q;
              want = Want.Bytes;
            } else {
              stack.push({ array: [] });
              p = q;
            }
          } else if (c === QUOTE) {
            const end = stringEnd(s, p);
            if (end < 0) {
              if (final) fail("unterminated string");
              return;
            }
            const value = stringAt(s, p, end);
            p = end;
            put(value);
          } else if (c === MINUS || isDigit(c)) {
            let q = p;
            while (q < len) {
              const d = s.charCodeAt(q);
              if (isDigit(d) || d === MINUS || d === 0x2b || d === 0x2e || d === 0x65 || d === 0x45) q++;
              else break;
            }
            if (q >= len && !final) return;
            const token = s.slice(p, q);
            if (!NUMBER.test(token)) fail("bad number");
            p = q;
            put(Number(token));
          } else {
            const word = c === 0x74 ? "true" : c === 0x66 ? "false" : c === 0x6e ? "null" : "";
            const got = s.slice(p, p + word.length);
            if (!word || !word.startsWith(got)) fail("unexpected character");
            if (got.length < word.length) {
              if (final) fail("unexpected end");
              return;
            }
            p += word.length;
            put(word === "true" ? true : word === "false" ? false : null);
          }
          break;
        }
        case Want.FirstKey:
        case Want.Key: {
          if (c === RBRACE && want === Want.FirstKey) {
            p++;
            put((stack.pop() as { object: Record<string, unknown> }).object);
            break;
          }
          if (c !== QUOTE) fail("expected a key");
          const end = stringEnd(s, p);
          if (end < 0) {
            if (final) fail("unterminated string");
            return;
          }
          (stack[stack.length - 1] as { key: string }).key = stringAt(s, p, end);
          p = end;
          want = Want.Colon;
          break;
        }
        case Want.Colon:
          if (c !== COLON) fail("expected :");
          p++;
          want = Want.Value;
          break;
        case Want.After: {
          const top = stack[stack.length - 1];
          p++;
          if (c === COMMA) {
            want = top.array ? Want.Value : Want.Key;
          } else if (top.array && c === RBRACKET) {
            stack.pop();
            put(top.array);
          } else if (top.object && c === RBRACE) {
            stack.pop();
            put(top.object);
          } else {
            fail(top.array ? "expected , or ]" : "expected , or }", p - 1);
          }
          break;
        }
      }
    }
  };

  // Keeps what was not read (at most an unfinished token) for the next piece.
  const keep = () => {
    if (p > 0) {
      base += p;
      text = p < text.length ? text.slice(p) : "";
      p = 0;
    }
  };

  // An unfinished token left by the last piece is finished on a short join with the start of
  // the next one: joining whole pieces would copy every character once more.
  const JOIN = 64;

  return {
    push(piece) {
      if (text.length > 0) {
        const carried = text.length;
        text += piece.slice(0, JOIN);
        run(false);
        if (p < carried) {
          // A token longer than the join (a long text): the whole piece it is.
          text = text.slice(0, carried) + piece;
          run(false);
          keep();
          return;
        }
        base += carried;
        p -= carried;
      }
      text = piece;
      run(false);
      keep();
    },
    end() {
      run(true);
      keep();
      if (!done || want === Want.Bytes) fail("unexpected end");
      return result;
    },
  };
}

// One whole JSON document from its text.
export function parseJson(text: string): unknown {
  const reader = jsonReader(text.length);
  reader.push(text);
  return reader.end();
}

// One whole JSON document from its UTF-8 bytes.
export function decodeJson(bytes: Uint8Array): unknown {
  return parseJson(new TextDecoder().decode(bytes));
}
