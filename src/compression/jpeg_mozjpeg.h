#ifndef PIXMINT_COMPRESSION_JPEG_MOZJPEG_H
#define PIXMINT_COMPRESSION_JPEG_MOZJPEG_H
/* The only door into mozjpeg. Everything behind it (the whole library) is linked into one
 * object whose symbols are all local except the function below, so the system libjpeg
 * that the rest of the process uses for decoding never meets mozjpeg's jpeg_* names.
 * No libjpeg type appears here. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum pixmint_mozjpeg_space { PIXMINT_MOZJPEG_GRAY = 1, PIXMINT_MOZJPEG_RGB = 2 };

/* Where a failed encode stopped. */
enum pixmint_mozjpeg_stage {
  PIXMINT_MOZJPEG_OK = 0,
  PIXMINT_MOZJPEG_SETUP = 1,    /* creating the object, defaults, size, quality */
  PIXMINT_MOZJPEG_START = 2,    /* jpeg_start_compress */
  PIXMINT_MOZJPEG_SCANLINE = 3, /* jpeg_write_scanlines, row in pixmint_mozjpeg_error.row */
  PIXMINT_MOZJPEG_FINISH = 4    /* jpeg_finish_compress */
};

typedef struct pixmint_mozjpeg_error {
  unsigned row;
  char message[200]; /* the library's own text */
} pixmint_mozjpeg_error;

/* Receives the compressed bytes in order; returns 0 when it cannot take them (which
 * fails the encode). Must not throw. */
typedef int (*pixmint_mozjpeg_sink)(void* context, const unsigned char* bytes, size_t size);

/* Encodes height rows of width * components samples with mozjpeg's defaults and the
 * given integer quality, one row per library call. Returns PIXMINT_MOZJPEG_OK, or the
 * stage that failed with err filled in. All library state is released on every path. */
int pixmint_mozjpeg_compress(const unsigned char* samples, unsigned width, unsigned height,
                             enum pixmint_mozjpeg_space space, int components, int quality,
                             pixmint_mozjpeg_sink sink, void* context, pixmint_mozjpeg_error* err);

#ifdef __cplusplus
}
#endif

#endif
