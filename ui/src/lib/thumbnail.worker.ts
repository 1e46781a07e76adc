// Scales a picture down off the page's thread: the full-size decode lives here only for as long
// as one request takes. Answers { id, blob } with a PNG whose short side is `edge` pixels (never
// larger than the source), or { id, error }.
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
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2d context");
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, width, height);
    return await canvas.convertToBlob({ type: "image/png" });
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
