// PNG by rows through libpng's row reader and writer: a picture that is not
// interlaced is decoded row after row as the stack asks for its bands, and
// the result is compressed as its bands are finished. libpng reports errors
// by a long jump, so the state lives on the heap and the functions it jumps
// out of keep no object with a destructor.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "pictures/still_rows.h"
#include "platform/replacing_file.h"

namespace quorvel::stack {
namespace {

// Decodes a PNG into planes and encodes planes as a PNG, one row at a time, with the libpng
// structs, jump buffer and row buffer held in one heap object per file. openPngRows checks the
// header and hands that state to PngStill, which decodes forward as bands are asked for; an
// interlaced file goes through readPng instead. createPngRows writes the header, PngWriter
// interleaves the planes into rows, and the compressed bytes gather in a buffer that reaches the
// file in large blocks.
struct PngRowState {
  std::jmp_buf jump;
  char message[256] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// libpng requires an error handler that does not return. The text is copied, cut to 255
// characters, before the jump abandons the frames below.
[[noreturn]] void onError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngRowState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  std::longjmp(state->jump, 1);
}

// Given a null handler, libpng would print its warnings to stderr; this one drops them.
void onWarning(png_structp, png_const_charp) {}

struct PngRowReading : PngRowState {
  FILE* file = nullptr;
  StillShape shape;
  bool interlaced = false;
  int next = 0;              // the next row libpng gives
  std::vector<uint8_t> row;  // interleaved, as libpng gives it
  ~PngRowReading() {
    if (png) png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
  }
};

// The same expansions as readPng. May jump out through onError.
void beginReading(PngRowReading& r) {
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  if (width > png_uint_32(kMaxSurfaceSide) || height > png_uint_32(kMaxSurfaceSide))
    png_error(r.png, "image too large");
  const int colorType = png_get_color_type(r.png, r.info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(r.png, r.info) < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(r.png);
  if (png_get_bit_depth(r.png, r.info) == 16) png_set_swap(r.png);
  r.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  // Only after this call do the getters describe the expanded rows: a 4-bit grey file then reports
  // 8 bits.
  png_read_update_info(r.png, r.info);
  const int channels = png_get_channels(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  if ((channels != 1 && channels != 3) || (depth != 8 && depth != 16)) png_error(r.png, "unsupported PNG layout");
  r.shape = {static_cast<int>(width), static_cast<int>(height), channels, depth};
  r.row.resize(static_cast<size_t>(width) * channels * (depth / 8));
}

// Rows up to end - 1, those from first on into `to`. May jump out.
void readUpTo(PngRowReading& r, int first, int end, const RowPlanes& to) {
  // Rows above the band must still be decoded: with next at 10 and a band of rows 12 to 19, rows
  // 10 and 11 are decoded and dropped. The counter lives in the heap state, so it survives a jump.
  for (; r.next < end; ++r.next) {
    png_read_row(r.png, r.row.data(), nullptr);
    if (r.next >= first) spreadRow(r.row.data(), r.shape.channels, r.shape.width, r.shape.channels, to, r.next);
  }
}

class PngStill final : public StillReader {
 public:
  explicit PngStill(std::unique_ptr<PngRowReading> r) : r_(std::move(r)) { shape_ = r_->shape; }
  bool inOrder() const override { return true; }
  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    if (first < r_->next) {
      reason = "PNG rows asked for out of order";
      return false;
    }
    PngRowReading& r = *r_;
    // Set again on each call: the frame saved by openPngRows has returned, and jumping back into
    // it would be undefined.
    if (setjmp(r.jump)) {
      reason = r.message;
      return false;
    }
    readUpTo(r, first, end, to);
    return true;
  }

 private:
  std::unique_ptr<PngRowReading> r_;
};

}  // namespace

std::unique_ptr<StillReader> openPngRows(const std::filesystem::path& path, std::string& reason) {
  auto r = std::make_unique<PngRowReading>();
  r->file = std::fopen(path.c_str(), "rb");
  if (!r->file) {
    reason = std::strerror(errno);
    return nullptr;
  }
  // onError casts this pointer straight to PngRowState, so that base has to stay at the start of
  // the object.
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), onError, onWarning);
  if (r->png) r->info = png_create_info_struct(r->png);
  if (!r->png || !r->info) {
    reason = "out of memory";
    return nullptr;
  }
  if (setjmp(r->jump)) {
    reason = r->message;
    return nullptr;
  }
  beginReading(*r);
  if (r->interlaced) {
    // The passes fill the whole picture in turn.
    Picture p;
    if (!readPng(path, p, reason)) return nullptr;
    return wholeStill(std::move(p));
  }
  return std::make_unique<PngStill>(std::move(r));
}

namespace {

struct PngRowWriting : PngRowState {
  ReplacingFile file;
  StillShape shape;
  std::vector<uint8_t> row;
  std::vector<uint8_t> buffer;
  // Kept apart from message, because onError prints this text into message and snprintf may not
  // read the buffer it writes.
  char failure[128] = {};
  ~PngRowWriting() {
    if (png) png_destroy_write_struct(&png, &info);
  }
};

// Gathers libpng's small writes into blocks of about 1 MiB.
constexpr size_t kWriteBlock = size_t{1} << 20;

// Tells failure by its result instead of calling png_error, so that the Failure and the string are
// destroyed before the caller jumps.
bool flush(PngRowWriting& w) {
  Failure reason;
  if (!w.buffer.empty() && !w.file.write(w.buffer.data(), w.buffer.size(), reason)) {
    std::snprintf(w.failure, sizeof w.failure, "%s", englishText(reason).c_str());
    return false;
  }
  w.buffer.clear();
  return true;
}

void onWrite(png_structp png, png_bytep data, size_t size) {
  auto* w = static_cast<PngRowWriting*>(png_get_io_ptr(png));
  w->buffer.insert(w->buffer.end(), data, data + size);
  // With 1,048,000 bytes held, a chunk of 8,192 makes 1,056,192, past the block's 1,048,576, and
  // the whole buffer goes out in one write.
  if (w->buffer.size() >= kWriteBlock && !flush(*w)) png_error(png, w->failure);
}

// With a null flush function libpng would call fflush on the io pointer, which is no FILE here.
// The bytes wait for a full block or finishWriting.
void onFlush(png_structp) {}

// May jump out through onError.
void beginWriting(PngRowWriting& w) {
  const StillShape& s = w.shape;
  png_set_write_fn(w.png, &w, onWrite, onFlush);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.depth,
               s.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // zlib's fastest level: captures are noisy, so the default level 6 makes
  // a 12-megapixel still barely smaller (about 2 %) in a third more time.
  png_set_compression_level(w.png, 1);
  png_write_info(w.png, w.info);
  // png_set_swap acts on the depth that png_write_info has stored, so it has to follow that call.
  if (s.depth == 16) png_set_swap(w.png);
  w.row.resize(static_cast<size_t>(s.width) * s.channels * (s.depth / 8));
}

// Interleaves planes whose pixels lie side by side; `step` is not consulted. T has to match the
// planes' depth. In RGB, the green of pixel 2 lands at 2 * 3 + 1, index 7.
template <typename T>
void gather(const RowPlanes& from, int y, int width, int channels, T* pixels) {
  for (int c = 0; c < channels; ++c) {
    const T* in = static_cast<const T*>(from.plane[c]) + (y - from.first) * from.stride;
    for (int x = 0; x < width; ++x) pixels[static_cast<ptrdiff_t>(x) * channels + c] = in[x];
  }
}

void writeUpTo(PngRowWriting& w, int first, int end, const RowPlanes& from) {
  // libpng is not told row numbers, so `first` has to be the row after the last one written.
  for (int y = first; y < end; ++y) {
    if (w.shape.depth == 8) {
      gather(from, y, w.shape.width, w.shape.channels, w.row.data());
    } else {
      gather(from, y, w.shape.width, w.shape.channels, reinterpret_cast<uint16_t*>(w.row.data()));
    }
    png_write_row(w.png, w.row.data());
  }
}

void finishWriting(PngRowWriting& w) {
  png_write_end(w.png, nullptr);
  // png_write_end sends its last bytes through onWrite, which may leave less than a block in the
  // buffer.
  if (!flush(w)) png_error(w.png, w.failure);
}

class PngWriter final : public StillWriter {
 public:
  explicit PngWriter(std::unique_ptr<PngRowWriting> w) : w_(std::move(w)) {}
  bool writeRows(int first, int end, const RowPlanes& from, std::string& reason) override {
    PngRowWriting& w = *w_;
    if (setjmp(w.jump)) {
      reason = w.message;
      return false;
    }
    writeUpTo(w, first, end, from);
    return true;
  }
  bool commit(std::string& reason) override {
    PngRowWriting& w = *w_;
    if (setjmp(w.jump)) {
      reason = w.message;
      return false;
    }
    finishWriting(w);
    // Constructed after the last call that can jump, so no jump passes over its destructor.
    Failure failure;
    if (w.file.commit(failure)) return true;
    reason = englishText(failure);
    return false;
  }

 private:
  std::unique_ptr<PngRowWriting> w_;
};

}  // namespace

std::unique_ptr<StillWriter> createPngRows(const std::filesystem::path& path, const StillShape& shape,
                                           std::string& reason) {
  auto w = std::make_unique<PngRowWriting>();
  w->shape = shape;
  Failure failure;
  if (!w->file.open(path, failure)) {
    reason = englishText(failure);
    return nullptr;
  }
  // The buffer is below one block before each append, so a chunk of up to 64 KiB fits without
  // reallocating.
  w->buffer.reserve(kWriteBlock + 65536);
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w.get(), onError, onWarning);
  if (w->png) w->info = png_create_info_struct(w->png);
  if (!w->png || !w->info) {
    reason = "out of memory";
    return nullptr;
  }
  if (setjmp(w->jump)) {
    reason = w->message;
    return nullptr;
  }
  beginWriting(*w);
  return std::make_unique<PngWriter>(std::move(w));
}

}  // namespace quorvel::stack
