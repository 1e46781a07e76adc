// Scales a picture down off the page's thread: the full-size decode lives here only for as long
// as one request takes. Answers { id, blob } with a picture whose short side is `edge` pixels
// (never larger than the source), a JPEG for a JPEG and a PNG otherwise (it may have alpha), or
// { id, error }.
interface Request {
  id: number;
  source: Blob;
  edge: number;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Request>) => void) | null;
  postMessage(message: unknown): void;
};

async function scale({ source, edge }: Request): Promise<Blob> {
  const bitmap = await createImageBitmap(source);
  try {
    const factor = Math.min(1, edge / Math.min(bitmap.width, bitmap.height));
    const width = Math.max(1, Math.round(bitmap.width * factor));
    const height = Math.max(1, Math.round(bitmap.height * factor));
    const canvas = new OffscreenCanvas(width, height);
    // A canvas in memory: an accelerated one would have to be read back to be encoded.
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) throw new Error("no 2d context");
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, width, height);
    const jpeg = source.type === "image/jpeg";
    return await canvas.convertToBlob(jpeg ? { type: "image/jpeg", quality: 0.85 } : { type: "image/png" });
  } finally {
    bitmap.close();
  }
}

scope.onmessage = (event) => {
  const { id } = event.data;
  scale(event.data).then(
    (blob) => scope.postMessage({ id, blob }),
    (error: unknown) => scope.postMessage({ id, error: String(error) }),
  );
};
