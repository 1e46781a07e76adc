// Byte sequences may come back from the shell as a typed buffer or as a JSON array of numbers.
export type ByteSource = Uint8Array | ArrayBuffer | readonly number[];

export function toBytes(value: ByteSource): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return Uint8Array.from(value);
}
