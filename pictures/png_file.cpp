// PNG files through libpng. libpng reports errors by a long jump, so each
// file's state lives on the heap and the functions it jumps out of keep no
// object with a destructor.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "pictures/picture_files.h"
#include "platform/replacing_file.h"

namespace quorvel::stack {
namespace {

struct PngState {
  std::jmp_buf jump;
  char message[256] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  std::longjmp(state->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

struct PngReading : PngState {
  FILE* file = nullptr;
  Picture picture;
  std::vector<uint8_t> pixels;  // interleaved rows as libpng gives them
  ~PngReading() {
    if (png) png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
  }
};

// May jump out through onPngError.
void decodePng(PngReading& r) {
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
  if (png_get_bit_depth(r.png, r.info) == 16) png_set_swap(r.png);  // to the machine's word order
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int channels = png_get_channels(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  if ((channels != 1 && channels != 3) || (depth != 8 && depth != 16)) png_error(r.png, "unsupported PNG layout");
  r.picture = Picture::allocate(static_cast<int>(width), static_cast<int>(height), channels, depth);
  const size_t rowBytes = static_cast<size_t>(width) * channels * (depth / 8);
  if (png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_NONE) {
    // Row by row through one buffer.
    r.pixels.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(r.png, r.pixels.data(), nullptr);
      r.picture.putRow(static_cast<int>(y), r.pixels.data(), channels);
    }
  } else {
    // The passes fill the whole picture in turn.
    r.pixels.resize(rowBytes * height);
    r.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.pixels.data() + y * rowBytes;
    png_read_image(r.png, r.rows.data());
    for (png_uint_32 y = 0; y < height; ++y) r.picture.putRow(static_cast<int>(y), r.rows[y], channels);
  }
  png_read_end(r.png, nullptr);
}

struct PngWriting : PngState {
  ReplacingFile* file = nullptr;
  std::vector<uint8_t> row;
  std::vector<uint8_t> buffer;
  char failure[128] = {};
  ~PngWriting() {
    if (png) png_destroy_write_struct(&png, &info);
  }
};

// Gathers libpng's small writes into blocks of about 1 MiB.
constexpr size_t kWriteBlock = size_t{1} << 20;

bool flushPngBuffer(PngWriting& w) {
  Failure reason;
  if (!w.buffer.empty() && !w.file->write(w.buffer.data(), w.buffer.size(), reason)) {
    std::snprintf(w.failure, sizeof w.failure, "%s", englishText(reason).c_str());
    return false;
  }
  w.buffer.clear();
  return true;
}

void onPngWrite(png_structp png, png_bytep data, size_t size) {
  auto* w = static_cast<PngWriting*>(png_get_io_ptr(png));
  w->buffer.insert(w->buffer.end(), data, data + size);
  if (w->buffer.size() >= kWriteBlock && !flushPngBuffer(*w)) png_error(png, w->failure);
}

void onPngFlush(png_structp) {}

// May jump out through onPngError.
void encodePng(PngWriting& w, const Picture& p) {
  png_set_write_fn(w.png, &w, onPngWrite, onPngFlush);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(p.width()), static_cast<png_uint_32>(p.height()), p.depth(),
               p.channels() == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // zlib's fastest level: captures are noisy, so the default level 6 makes
  // a 12-megapixel still barely smaller (about 2 %) in a third more time.
  png_set_compression_level(w.png, 1);
  png_write_info(w.png, w.info);
  if (p.depth() == 16) png_set_swap(w.png);
  w.row.resize(static_cast<size_t>(p.width()) * p.channels() * (p.depth() / 8));
  for (int y = 0; y < p.height(); ++y) {
    p.getRow(y, w.row.data());
    png_write_row(w.png, w.row.data());
  }
  png_write_end(w.png, nullptr);
  if (!flushPngBuffer(w)) png_error(w.png, w.failure);
}

}  // namespace

bool readPng(const std::filesystem::path& path, Picture& out, std::string& reason) {
  auto r = std::make_unique<PngReading>();
  r->file = std::fopen(path.c_str(), "rb");
  if (!r->file) {
    reason = std::strerror(errno);
    return false;
  }
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), onPngError, onPngWarning);
  if (r->png) r->info = png_create_info_struct(r->png);
  if (!r->png || !r->info) {
    reason = "out of memory";
    return false;
  }
  if (setjmp(r->jump)) {
    reason = r->message;
    return false;
  }
  decodePng(*r);
  out = std::move(r->picture);
  return true;
}

bool writePng(ReplacingFile& file, const Picture& p, std::string& reason) {
  auto w = std::make_unique<PngWriting>();
  w->file = &file;
  w->buffer.reserve(kWriteBlock + 65536);
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w.get(), onPngError, onPngWarning);
  if (w->png) w->info = png_create_info_struct(w->png);
  if (!w->png || !w->info) {
    reason = "out of memory";
    return false;
  }
  if (setjmp(w->jump)) {
    reason = w->message;
    return false;
  }
  encodePng(*w, p);
  return true;
}

}  // namespace quorvel::stack
