/* mozjpeg calls, kept in C: libjpeg reports fatal errors through its error_exit hook,
 * which here jumps back with longjmp; no C++ frame sits between setjmp and the jump. */
#include "compression/jpeg_mozjpeg.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "jpeglib.h"
#include "jerror.h"

enum { kChunk = 64 * 1024 };

typedef struct {
  /* Must stay the first member: the library only knows a pointer to pub, and the hooks cast it
     back to the whole struct. The same holds for destination_mgr. */
  struct jpeg_error_mgr pub;
  jmp_buf jump;
} error_mgr;

typedef struct {
  struct jpeg_destination_mgr pub;
  pixmint_mozjpeg_sink sink;
  void* context;
  JOCTET buffer[kChunk];
} destination_mgr;

/* The library expects this hook not to return; the jump makes setjmp in pixmint_mozjpeg_compress
   return 1. */
static void on_error_exit(j_common_ptr cinfo) {
  error_mgr* err = (error_mgr*)cinfo->err;
  longjmp(err->jump, 1);
}

/* The library's warnings and traces print nothing. */
static void on_output_message(j_common_ptr cinfo) { (void)cinfo; }

static void on_init_destination(j_compress_ptr cinfo) {
  destination_mgr* dest = (destination_mgr*)cinfo->dest;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kChunk;
}

/* Called when the buffer is full, so all kChunk bytes go out whatever free_in_buffer says.
   Returning FALSE would mean suspension, not failure, hence the explicit error when the sink
   refuses. */
static boolean on_empty_output_buffer(j_compress_ptr cinfo) {
  destination_mgr* dest = (destination_mgr*)cinfo->dest;
  if (!dest->sink(dest->context, dest->buffer, kChunk)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kChunk;
  return TRUE;
}

/* Flushes the last partial chunk: with 60000 bytes still free, 65536 - 60000 = 5536 go to the
   sink. */
static void on_term_destination(j_compress_ptr cinfo) {
  destination_mgr* dest = (destination_mgr*)cinfo->dest;
  const size_t used = kChunk - dest->pub.free_in_buffer;
  if (used > 0 && !dest->sink(dest->context, dest->buffer, used)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

int pixmint_mozjpeg_compress(const unsigned char* samples, unsigned width, unsigned height,
                             enum pixmint_mozjpeg_space space, int components, int quality,
                             pixmint_mozjpeg_sink sink, void* context, pixmint_mozjpeg_error* err) {
  struct jpeg_compress_struct cinfo;
  error_mgr jerr;
  destination_mgr* dest;
  /* stage and row change after setjmp and are read after the jump; without volatile their values
     would be indeterminate there. */
  volatile int stage = PIXMINT_MOZJPEG_SETUP;
  volatile unsigned row = 0;
  const size_t stride = (size_t)components * width;

  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = on_error_exit;
  jerr.pub.output_message = on_output_message;
  /* Armed before the first call that can fail. Later errors land here, with stage naming the step
     under way. */
  if (setjmp(jerr.jump)) {
    err->row = row;
    /* format_message may write up to JMSG_LENGTH_MAX (200) bytes, the size of err->message, so
       that array must not shrink. */
    err->message[0] = '\0';
    (*cinfo.err->format_message)((j_common_ptr)&cinfo, err->message);
    jpeg_destroy_compress(&cinfo);
    return stage;
  }

  jpeg_create_compress(&cinfo);
  /* Has to precede jpeg_set_defaults, which derives the JPEG colour space and component setup from
     it. */
  cinfo.in_color_space = space == PIXMINT_MOZJPEG_GRAY ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.input_components = components;
  /* mozjpeg's default profile: progressive with optimised scans, trellis quantisation,
   * optimised Huffman tables and its own quantisation tables. */
  jpeg_set_defaults(&cinfo);
  cinfo.image_width = width;
  cinfo.image_height = height;
  /* FALSE leaves quantisation entries free to exceed 255 at low qualities instead of clamping them
     to the baseline range. */
  jpeg_set_quality(&cinfo, quality, FALSE);

  /* The destination lives in the object's pool and goes with jpeg_destroy_compress. */
  dest = (destination_mgr*)(*cinfo.mem->alloc_small)((j_common_ptr)&cinfo, JPOOL_PERMANENT, sizeof(destination_mgr));
  dest->pub.init_destination = on_init_destination;
  dest->pub.empty_output_buffer = on_empty_output_buffer;
  dest->pub.term_destination = on_term_destination;
  dest->sink = sink;
  dest->context = context;
  cinfo.dest = &dest->pub;

  stage = PIXMINT_MOZJPEG_START;
  /* TRUE writes all tables, so the stream can be decoded on its own. */
  jpeg_start_compress(&cinfo, TRUE);

  stage = PIXMINT_MOZJPEG_SCANLINE;
  for (row = 0; row < height; ++row) {
    JSAMPROW line = (JSAMPROW)(samples + (size_t)row * stride);
    if (jpeg_write_scanlines(&cinfo, &line, 1) != 1) {
      err->row = row;
      snprintf(err->message, sizeof err->message, "the library took no row");
      jpeg_destroy_compress(&cinfo);
      return PIXMINT_MOZJPEG_SCANLINE;
    }
  }

  stage = PIXMINT_MOZJPEG_FINISH;
  /* Flushes what is still buffered through on_term_destination, so a refusing sink can also fail
     the encode at this stage. */
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return PIXMINT_MOZJPEG_OK;
}
