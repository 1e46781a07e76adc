// Written from the back end's table of output formats (src/compression/output_format.cpp) by
// tests/compression/write_format_table.cpp; a test fails when the two differ. Do not edit:
// rewrite it with `cmake --build build --target ui_format_table`.

// Every format the back end writes, in the order of the format menu. `requested` holds the
// words a request may use (none for GIF, written only for an animated GIF kept a GIF);
// `losslessUpTo` is the highest level written losslessly, -1 for none.
export const WRITTEN_FORMATS = [
  {
    word: "jpeg",
    label: "JPEG",
    mime: "image/jpeg",
    extensions: [".jpg", ".jpeg", ".jpe", ".jfif"],
    requested: ["jpg", "jpeg"],
    losslessUpTo: -1,
  },
  {
    word: "png",
    label: "PNG",
    mime: "image/png",
    extensions: [".png"],
    requested: ["png"],
    losslessUpTo: 50,
  },
  {
    word: "webp",
    label: "WebP",
    mime: "image/webp",
    extensions: [".webp"],
    requested: ["webp"],
    losslessUpTo: -1,
  },
  {
    word: "avif",
    label: "AVIF",
    mime: "image/avif",
    extensions: [".avif"],
    requested: ["avif"],
    losslessUpTo: -1,
  },
  {
    word: "gif",
    label: "GIF",
    mime: "image/gif",
    extensions: [".gif"],
    requested: [],
    losslessUpTo: -1,
  },
] as const;

// The formats a request may name, by the page's key (the first word a request may use).
export const REQUESTED_FORMATS = {
  jpg: { label: "JPEG", extension: ".jpg" },
  png: { label: "PNG", extension: ".png" },
  webp: { label: "WebP", extension: ".webp" },
  avif: { label: "AVIF", extension: ".avif" },
} as const;
