/*
 * Pulls frames one by one from a GIF in memory or in a C stream, with giflib doing the parsing and
 * decompression. Both open() overloads fill a State and pass it to start(), which gives its
 * address to giflib; from then on giflib fetches bytes through read_callback and State::read.
 * read_indexed_frame walks the records up to the next image and yields palette indices with an
 * RGBA table, which next_frame expands into pixels. The flags State sets while reading let
 * error_text name the real cause behind giflib's codes. Frames are not composed onto the screen;
 * position and disposal go to the caller.
 */
#include "image/decoders/gif_reader.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.hpp"

namespace image::gif {

// giflib keeps this object's address, so it lives behind a unique_ptr: moving a Reader leaves the
// address valid. The memory and the stream are borrowed; the destructor closes only giflib's
// handle.
struct Reader::State {
  // Exactly one source is set.
  std::span<const std::uint8_t> memory;
  std::size_t position = 0;
  std::FILE* stream = nullptr;

  GifFileType* gif = nullptr;
  bool ended = false;   // a read came up short at the end of the data
  int io_error = 0;     // errno of a failed stream read
  bool finished = false;

  ~State() {
    if (gif) DGifCloseFile(gif, nullptr);
  }

  // A short count is how giflib learns of a failure; the flags set here record whether it was the
  // end of the data or a stream error.
  int read(GifByteType* out, int len) {
    if (len <= 0) return 0;
    std::size_t got = 0;
    if (stream) {
      got = std::fread(out, 1, static_cast<std::size_t>(len), stream);
      if (got < static_cast<std::size_t>(len)) {
        if (std::ferror(stream)) io_error = errno ? errno : EIO;
        else ended = true;
      }
    } else {
      // position never exceeds memory.size(), because read() advances by at most what is left and
      // seek() refuses more, so the subtraction cannot wrap.
      got = std::min<std::size_t>(static_cast<std::size_t>(len), memory.size() - position);
      std::memcpy(out, memory.data() + position, got);
      position += got;
      if (got < static_cast<std::size_t>(len)) ended = true;
    }
    return static_cast<int>(got);
  }

  std::uint64_t offset() const {
    if (!stream) return position;
    const off_t at = ::ftello(stream);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }

  // Only ever to a record boundary, where giflib holds nothing half read.
  Status seek(std::uint64_t to) {
    if (stream) {
      if (::fseeko(stream, static_cast<off_t>(to), SEEK_SET) != 0) return fail(text::os_error(errno));
      // Drops an old error mark, which fseeko leaves set and the later ferror checks would take
      // for a new failure.
      std::clearerr(stream);
    } else {
      if (to > memory.size()) return fail("offset past the end of the data");
      position = static_cast<std::size_t>(to);
    }
    ended = false;
    io_error = 0;
    // This is the only way to get frames again once the end was reached.
    finished = false;
    return {};
  }

  // True when no byte is left; a stream read error is recorded and reported as not at end.
  bool at_end() {
    if (!stream) return position >= memory.size();
    const int c = std::getc(stream);
    if (c == EOF) {
      if (std::ferror(stream)) {
        io_error = errno ? errno : EIO;
        return false;
      }
      return true;
    }
    // C guarantees one byte of push-back, so giflib still sees this byte as the next record's
    // first.
    std::ungetc(c, stream);
    return false;
  }

  // Stream errors and short data come first, since giflib reports both through its own less exact
  // codes.
  std::string error_text(int code) const {
    if (io_error) return text::os_error(io_error);
    if (ended) return "unexpected end of data";
    // giflib reports a bad LZW code size as a read failure although nothing failed to read.
    if (code == D_GIF_ERR_READ_FAILED) return "corrupt image data";
    const char* s = GifErrorString(code);
    return s ? s : "GIF error " + std::to_string(code);
  }
};

namespace {

// Uses the handle passed in, not State::gif, which is still null while DGifOpen reads the header.
int read_callback(GifFileType* gif, GifByteType* out, int len) {
  return static_cast<Reader::State*>(gif->UserData)->read(out, len);
}

// Row of the image that the k-th stored row of an interlaced frame belongs to.
std::uint32_t interlaced_row(std::uint32_t k, std::uint32_t height) {
  constexpr std::array<std::uint32_t, 4> start{0, 4, 2, 1};
  constexpr std::array<std::uint32_t, 4> step{8, 8, 4, 2};
  for (std::size_t pass = 0; pass < 4; ++pass) {
    // Rows in this pass, rounded up; the guard keeps the unsigned subtraction from wrapping. For
    // height 10 the passes hold 2, 1, 2 and 5 rows, so k = 4 is the second row of the third pass:
    // 2 + 1 * 4 = 6.
    const std::uint32_t rows = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
    if (k < rows) return start[pass] + k * step[pass];
    k -= rows;
  }
  return height - 1;  // unreachable for k < height
}

}  // namespace

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
// Defaulted here, below State's definition, because destroying a unique_ptr needs the complete
// type.
Reader::~Reader() = default;

Result<Reader> Reader::start(std::unique_ptr<State> state) {
  int error = 0;
  state->gif = DGifOpen(state.get(), read_callback, &error);
  if (!state->gif) return fail(state->error_text(error));
  return Reader(std::move(state));
}

// The bytes are not copied and must outlive the Reader.
Result<Reader> Reader::open(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->memory = bytes;
  return start(std::move(state));
}

// Reads from the stream's current position. It must not be null, which State takes to mean a
// memory source, and it stays the caller's to close.
Result<Reader> Reader::open(std::FILE* stream) {
  auto state = std::make_unique<State>();
  state->stream = stream;
  return start(std::move(state));
}

std::uint16_t Reader::screen_width() const { return static_cast<std::uint16_t>(state_->gif->SWidth); }
std::uint16_t Reader::screen_height() const { return static_cast<std::uint16_t>(state_->gif->SHeight); }
bool Reader::at_end() const { return state_->at_end(); }
std::uint64_t Reader::offset() const { return state_->offset(); }
Status Reader::seek(std::uint64_t offset) { return state_->seek(offset); }

// An empty optional means the end of the file, not an error. The indices and the samples exist
// together for a while, so the peak is a quarter above the RGBA size that the limit covers.
Result<std::optional<Frame>> Reader::next_frame(std::uint64_t frame_byte_limit) {
  auto next = next_indexed_frame(frame_byte_limit);
  if (!next) return fail(next.error());
  if (!*next) return std::optional<Frame>{};
  IndexedFrame& indexed = **next;
  Frame frame = std::move(indexed.frame);
  frame.samples.resize(indexed.indices.size() * 4);
  std::uint8_t* out = frame.samples.data();
  for (std::uint8_t index : indexed.indices) {
    std::memcpy(out, indexed.colours[index].data(), 4);
    out += 4;
  }
  return std::optional<Frame>{std::move(frame)};
}

Result<std::optional<IndexedFrame>> Reader::next_indexed_frame(std::uint64_t frame_byte_limit) {
  IndexedFrame indexed;
  auto read = read_indexed_frame(indexed, frame_byte_limit);
  if (!read) return fail(read.error());
  if (!*read) return std::optional<IndexedFrame>{};
  return std::optional<IndexedFrame>{std::move(indexed)};
}

// Returns true for a frame and false at the end. The caller may pass the same IndexedFrame again
// to reuse its buffer; after an error its contents are incomplete.
Result<bool> Reader::read_indexed_frame(IndexedFrame& indexed, std::uint64_t frame_byte_limit) {
  State& s = *state_;
  GifFileType* gif = s.gif;
  if (s.finished) return false;

  // Fresh on each call, so one frame's delay, disposal and transparency do not carry over to the
  // next.
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    // Many files end without the trailer byte; the end of data between records ends the stream.
    if (s.at_end()) {
      s.finished = true;
      return false;
    }
    // at_end() answers false on a stream error, so that case has to be caught here.
    if (s.io_error) return fail(s.error_text(0));
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(s.error_text(gif->Error));

    if (type == TERMINATE_RECORD_TYPE) {
      s.finished = true;
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail(s.error_text(gif->Error));
      // The last control block before a frame applies to it.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) DGifExtensionToGCB(4, block + 1, &gcb);
      // The remaining sub-blocks must be consumed, or the next record type would be read from the
      // middle of this extension.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(s.error_text(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return fail(s.error_text(D_GIF_ERR_WRONG_RECORD));

    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(s.error_text(gif->Error));
    const GifImageDesc& desc = gif->Image;
    Frame& frame = indexed.frame;
    frame.samples.clear();
    frame.left = static_cast<std::uint32_t>(desc.Left);
    frame.top = static_cast<std::uint32_t>(desc.Top);
    frame.width = static_cast<std::uint32_t>(desc.Width);
    frame.height = static_cast<std::uint32_t>(desc.Height);
    frame.delay = static_cast<std::uint16_t>(gcb.DelayTime);
    // The file's three-bit field can also hold 4 to 7, which become Unspecified.
    frame.disposal = gcb.DisposalMode <= 3 ? static_cast<Disposal>(gcb.DisposalMode) : Disposal::Unspecified;

    const std::uint64_t bytes = std::uint64_t{frame.width} * frame.height * 4;
    // Checked before the index buffer grows, and counted as RGBA although the indices take a
    // quarter of that.
    if (bytes > frame_byte_limit) {
      return fail("frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " needs " +
                  std::to_string(bytes) + " bytes, more than the decoder's limit of " +
                  std::to_string(frame_byte_limit) + " bytes");
    }
    // A frame's own colour table takes precedence over the shared one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return fail("frame has no colour table");

    if (bytes == 0) {
      // No pixels to decode: skip the frame's data blocks.
      int code_size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return fail(s.error_text(gif->Error));
      while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return fail(s.error_text(gif->Error));
      }
      indexed.indices.clear();
      indexed.colours = {};
      return true;
    }

    // Index to RGBA; indices past the colour table show as opaque black.
    auto& lut = indexed.colours;
    for (int i = 0; i < 256; ++i) {
      if (i < map->ColorCount) {
        const GifColorType& c = map->Colors[i];
        lut[i] = {c.Red, c.Green, c.Blue, 255};
      } else {
        lut[i] = {0, 0, 0, 255};
      }
    }
    // Comes after the fill so it replaces the table's colour. Without a transparent index the
    // value is negative and nothing changes.
    if (gcb.TransparentColor >= 0 && gcb.TransparentColor < 256) lut[gcb.TransparentColor] = {0, 0, 0, 0};

    // clear() first: a reused buffer is neither copied on growth nor zeroed twice.
    indexed.indices.clear();
    indexed.indices.resize(bytes / 4);
    for (std::uint32_t k = 0; k < frame.height; ++k) {
      // giflib hands over lines in stored order, so an interlaced frame needs each one sent to its
      // real row.
      const std::uint32_t row = desc.Interlace ? interlaced_row(k, frame.height) : k;
      GifPixelType* line = indexed.indices.data() + std::size_t{row} * frame.width;
      if (DGifGetLine(gif, line, static_cast<int>(frame.width)) == GIF_ERROR) return fail(s.error_text(gif->Error));
    }
    return true;
  }
}

}  // namespace image::gif
