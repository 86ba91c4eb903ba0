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
#include <sys/stat.h>

#include "pictures/picture_files.h"
#include "pictures/still_rows.h"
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
  uint64_t fileSize = 0;
  PictureHeader header;
  bool interlaced = false;
  Picture picture;
  std::vector<uint8_t> pixels;  // interleaved rows as libpng gives them
  ~PngReading() {
    if (png) png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
  }
};

// No deflate stream expands more than 1032 times: a match of 258 bytes
// takes two bits at the least.
constexpr uint64_t kDeflateRatio = 1032;

uint32_t big32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// What the walk over a file's chunks found.
struct ChunkWalk {
  bool animated = false;    // an animation control chunk
  bool frameFirst = false;  // a frame control chunk before the picture data
  char fault[128] = {};     // a chunk that claims more than the file holds
};

// Walks the chunk headers, checking each chunk's length against what the
// file holds, since libpng reserves an ancillary chunk's declared length
// before it reads a byte of it; and notes the marks of an animated PNG. The
// walk ends at the end chunk or at the first chunk that is not well named
// (libpng tells what is wrong with those).
void walkChunks(FILE* file, uint64_t fileSize, ChunkWalk& walk) {
  const auto isLetter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  unsigned char chunk[8];
  uint64_t at = 8;
  bool data = false;
  if (std::fseek(file, 8, SEEK_SET) != 0) return;
  while (std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
    const uint32_t length = big32(chunk);
    const bool named = isLetter(chunk[4]) && isLetter(chunk[5]) && isLetter(chunk[6]) && isLetter(chunk[7]);
    if (!named || length > 0x7FFFFFFFu) break;
    if (length + uint64_t{12} > fileSize - at) {
      std::snprintf(walk.fault, sizeof walk.fault, "the PNG's %.4s chunk claims %u bytes, more than the file holds",
                    reinterpret_cast<const char*>(chunk + 4), unsigned(length));
      break;
    }
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) data = true;
    if (std::memcmp(chunk + 4, "acTL", 4) == 0) walk.animated = true;
    if (std::memcmp(chunk + 4, "fcTL", 4) == 0 && !data) walk.frameFirst = true;
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
    at += length + uint64_t{12};
    if (std::fseek(file, long(length) + 4, SEEK_CUR) != 0) break;
  }
  std::rewind(file);
}

// Opens the file and reads its headers up to the picture data, with the
// transforms to grey or RGB at 8 or 16 bits set. May jump out through
// onPngError.
void startPng(PngReading& r) {
  ChunkWalk walk;
  walkChunks(r.file, r.fileSize, walk);
  if (walk.fault[0]) png_error(r.png, walk.fault);
  if (walk.animated && !walk.frameFirst) {
    png_error(r.png, "animated PNG whose first frame is not its still picture (only the still is read)");
  }
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  if (width > png_uint_32(kMaxSurfaceSide) || height > png_uint_32(kMaxSurfaceSide))
    png_error(r.png, "image too large");
  // The picture's bytes before compression, filter bytes aside, must fit
  // in what the file's size can hold.
  const uint64_t bitsPerPixel = uint64_t(png_get_bit_depth(r.png, r.info)) * png_get_channels(r.png, r.info);
  const uint64_t raw = uint64_t(width) * height * bitsPerPixel / 8;
  if (raw > kDeflateRatio * r.fileSize) {
    char text[160];
    std::snprintf(text, sizeof text, "the PNG declares %u x %u pixels, more than its %llu bytes can hold",
                  unsigned(width), unsigned(height), static_cast<unsigned long long>(r.fileSize));
    png_error(r.png, text);
  }
  const int colorType = png_get_color_type(r.png, r.info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(r.png, r.info) < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  // Transparency goes the way of alpha: a palette's becomes an alpha
  // channel when the palette is expanded, and is stripped with it.
  if ((colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_strip_alpha(r.png);
  if (png_get_bit_depth(r.png, r.info) == 16) png_set_swap(r.png);  // to the machine's word order
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int channels = png_get_channels(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  if ((channels != 1 && channels != 3) || (depth != 8 && depth != 16)) png_error(r.png, "unsupported PNG layout");
  r.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  r.header.width = static_cast<int>(width);
  r.header.height = static_cast<int>(height);
  r.header.channels = channels;
  r.header.depth = depth;
  const uint64_t rowBytes = uint64_t(width) * channels * (depth / 8);
  // The passes of an interlaced picture fill a whole copy in turn.
  r.header.readerBytes = r.interlaced ? (rowBytes + sizeof(png_bytep)) * height : rowBytes;
}

// Reads the rows after startPng. May jump out through onPngError.
void decodePng(PngReading& r) {
  const int width = r.header.width, height = r.header.height, channels = r.header.channels;
  r.picture = Picture::allocate(width, height, channels, r.header.depth);
  const size_t rowBytes = static_cast<size_t>(width) * channels * (r.header.depth / 8);
  if (!r.interlaced) {
    // Row by row through one buffer.
    r.pixels.resize(rowBytes);
    for (int y = 0; y < height; ++y) {
      png_read_row(r.png, r.pixels.data(), nullptr);
      r.picture.putRow(y, r.pixels.data(), channels);
    }
  } else {
    r.pixels.resize(rowBytes * static_cast<size_t>(height));
    r.rows.resize(static_cast<size_t>(height));
    for (size_t y = 0; y < r.rows.size(); ++y) r.rows[y] = r.pixels.data() + y * rowBytes;
    png_read_image(r.png, r.rows.data());
    for (int y = 0; y < height; ++y) r.picture.putRow(y, r.rows[static_cast<size_t>(y)], channels);
  }
  png_read_end(r.png, nullptr);
}

// Opens `path` for libpng; false with the reason when it cannot.
bool openPng(const std::filesystem::path& path, PngReading& r, std::string& reason) {
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(::fileno(r.file), &status) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  r.fileSize = static_cast<uint64_t>(status.st_size);
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onPngError, onPngWarning);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.png || !r.info) {
    reason = "out of memory";
    return false;
  }
  return true;
}

}  // namespace

bool readPngHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason) {
  auto r = std::make_unique<PngReading>();
  if (!openPng(path, *r, reason)) return false;
  if (setjmp(r->jump)) {
    reason = r->message;
    return false;
  }
  startPng(*r);
  header = r->header;
  return true;
}

bool readPng(const std::filesystem::path& path, Picture& out, std::string& reason, uint64_t memoryLimit) {
  auto r = std::make_unique<PngReading>();
  if (!openPng(path, *r, reason)) return false;
  if (setjmp(r->jump)) {
    reason = r->message;
    return false;
  }
  startPng(*r);
  if (!fitsInMemory(r->header, memoryLimit, reason)) return false;
  decodePng(*r);
  out = std::move(r->picture);
  return true;
}

namespace {

// Rows up to end - 1 after startPng, those from first on into `to`. May
// jump out through onPngError.
void readRowsUpTo(PngReading& r, int& next, int first, int end, const RowPlanes& to) {
  const int channels = r.header.channels;
  r.pixels.resize(static_cast<size_t>(r.header.width) * channels * (r.header.depth / 8));
  for (; next < end; ++next) {
    png_read_row(r.png, r.pixels.data(), nullptr);
    if (next >= first) spreadRow(r.pixels.data(), channels, r.header.width, channels, to, next);
  }
}

// A picture that is not interlaced, decoded row after row as it is asked for.
class PngStill final : public StillReader {
 public:
  explicit PngStill(std::unique_ptr<PngReading> r) : r_(std::move(r)) {
    shape_ = {r_->header.width, r_->header.height, r_->header.channels, r_->header.depth};
  }
  bool inOrder() const override { return true; }
  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    if (first < next_) {
      reason = "PNG rows asked for out of order";
      return false;
    }
    PngReading& r = *r_;
    if (setjmp(r.jump)) {
      reason = r.message;
      return false;
    }
    readRowsUpTo(r, next_, first, end, to);
    return true;
  }

 private:
  std::unique_ptr<PngReading> r_;
  int next_ = 0;
};

std::unique_ptr<StillReader> wholePng(const std::filesystem::path& path, std::string& reason) {
  Picture p;
  if (!readPng(path, p, reason)) return nullptr;
  return wholeStill(std::move(p));
}

}  // namespace

std::unique_ptr<StillReader> openPngRows(const std::filesystem::path& path, std::string& reason) {
  auto r = std::make_unique<PngReading>();
  if (!openPng(path, *r, reason)) return nullptr;
  if (setjmp(r->jump)) {
    reason = r->message;
    return nullptr;
  }
  startPng(*r);
  if (!r->interlaced) return std::make_unique<PngStill>(std::move(r));
  // The passes fill a whole copy in turn.
  r.reset();
  return wholePng(path, reason);
}

namespace {

struct PngRowWriting : PngState {
  ReplacingFile* file = nullptr;
  StillShape shape;
  std::vector<uint8_t> row;
  std::vector<uint8_t> buffer;
  char failure[128] = {};
  ~PngRowWriting() {
    if (png) png_destroy_write_struct(&png, &info);
  }
};

// Gathers libpng's small writes into blocks of about 1 MiB.
constexpr size_t kWriteBlock = size_t{1} << 20;

bool flush(PngRowWriting& w) {
  Failure reason;
  if (!w.buffer.empty() && !w.file->write(w.buffer.data(), w.buffer.size(), reason)) {
    std::snprintf(w.failure, sizeof w.failure, "%s", englishText(reason).c_str());
    return false;
  }
  w.buffer.clear();
  return true;
}

void onWrite(png_structp png, png_bytep data, size_t size) {
  auto* w = static_cast<PngRowWriting*>(png_get_io_ptr(png));
  w->buffer.insert(w->buffer.end(), data, data + size);
  if (w->buffer.size() >= kWriteBlock && !flush(*w)) png_error(png, w->failure);
}

void onFlush(png_structp) {}

// May jump out through onPngError.
void beginWriting(PngRowWriting& w) {
  const StillShape& s = w.shape;
  png_set_write_fn(w.png, &w, onWrite, onFlush);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.depth,
               s.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // zlib's fastest level: captures are noisy, so the default level 6 makes
  // a 12-megapixel still barely smaller (about 2 %) in a third more time.
  // At 16 bits the low bytes are noise that no level packs: level 1 takes
  // 25 times as long as an uncompressed TIFF of the picture for a file 22 %
  // smaller, so the rows are stored unfiltered, as large as that TIFF, in
  // about 1.4 times its time.
  if (s.depth == 16) {
    png_set_compression_level(w.png, 0);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else {
    png_set_compression_level(w.png, 1);
  }
  png_write_info(w.png, w.info);
  if (s.depth == 16) png_set_swap(w.png);
  w.row.resize(static_cast<size_t>(s.width) * s.channels * (s.depth / 8));
}

template <typename T>
void gather(const RowPlanes& from, int y, int width, int channels, T* pixels) {
  for (int c = 0; c < channels; ++c) {
    const T* in = static_cast<const T*>(from.plane[c]) + (y - from.first) * from.stride;
    for (int x = 0; x < width; ++x) pixels[static_cast<ptrdiff_t>(x) * channels + c] = in[x];
  }
}

void writeUpTo(PngRowWriting& w, int first, int end, const RowPlanes& from) {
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
  bool finish(std::string& reason) override {
    PngRowWriting& w = *w_;
    if (setjmp(w.jump)) {
      reason = w.message;
      return false;
    }
    finishWriting(w);
    return true;
  }

 private:
  std::unique_ptr<PngRowWriting> w_;
};

}  // namespace

std::unique_ptr<StillWriter> createPngRows(ReplacingFile& file, const StillShape& shape, std::string& reason) {
  auto w = std::make_unique<PngRowWriting>();
  w->shape = shape;
  w->file = &file;
  w->buffer.reserve(kWriteBlock + 65536);
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w.get(), onPngError, onPngWarning);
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

bool writePng(ReplacingFile& file, const Picture& p, std::string& reason) {
  std::unique_ptr<StillWriter> w = createPngRows(file, {p.width(), p.height(), p.channels(), p.depth()}, reason);
  return w && w->writeRows(0, p.height(), planesOf(p), reason) && w->finish(reason);
}

}  // namespace quorvel::stack
