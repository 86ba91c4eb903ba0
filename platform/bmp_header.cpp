// The file header, the info header of every known size (OS/2 core and
// version 2, Windows 3 to 5), the bit-field masks and the palette.
#include <algorithm>
#include <bit>

#include "platform/bmp_codec.h"

namespace quorvel::bmp {
namespace {

constexpr size_t kFileHeaderSize = 14;

// Compression codes of the info header.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpegOrRle24 = 4, kPng = 5, kAlphaBitFields = 6;

bool knownHeaderSize(uint32_t size) {
  switch (size) {
    case 12:   // OS/2 1 core header, 16-bit sizes
    case 16:   // OS/2 2 header cut after the bit count
    case 40:   // Windows 3 (and the OS/2 2 header cut to the same size)
    case 52:   // with the red, green and blue masks
    case 56:   // with the alpha mask too
    case 64:   // OS/2 2
    case 108:  // Windows 4
    case 124:  // Windows 5
      return true;
    default: return false;
  }
}

// A mask must be one run of bits within the pixel; an empty mask is an absent channel.
bool fieldOf(uint32_t mask, int bitsPerPixel, Field& field) {
  field = {};
  if (mask == 0) return true;
  if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0) return false;
  field.shift = std::countr_zero(mask);
  const uint32_t run = mask >> field.shift;
  if ((run & (run + 1)) != 0) return false;
  field.bits = std::popcount(run);
  field.max = run;
  return true;
}

// An embedded profile longer than this is refused rather than read: sRGB's
// takes a few kilobytes.
constexpr uint64_t kMaxProfileLength = uint64_t{1} << 20;

// Where the info header says an embedded colour profile lies; false when it
// names none (sRGB, calibrated, linked: shown as stored).
bool profileOf(const uint8_t* data, uint64_t fileSize, Layout& layout, Failure& reason, bool& failed) {
  failed = false;
  const uint32_t csType = get32(data + kFileHeaderSize + 56);
  constexpr uint32_t kEmbedded = 0x4D424544;  // 'MBED'
  if (csType != kEmbedded) return false;
  const uint64_t start = uint64_t{kFileHeaderSize} + get32(data + kFileHeaderSize + 112);
  const uint64_t length = get32(data + kFileHeaderSize + 116);
  if (length < 132 || start > fileSize || fileSize - start < length) {
    reason = failureOf(FailureKind::badProfile);
    failed = true;
    return false;
  }
  if (length > kMaxProfileLength) {
    reason = failureOf(FailureKind::unsupportedProfile);
    failed = true;
    return false;
  }
  layout.profileOffset = start;
  layout.profileLength = length;
  return true;
}

}  // namespace

bool checkProfile(const uint8_t* profile, size_t length, Failure& reason) {
  auto big32 = [](const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  };
  // sRGB's red, green and blue primaries (D50), in s15.16 fixed point.
  struct Primary {
    uint32_t tag;
    int32_t xyz[3];
  };
  constexpr Primary kSrgb[3] = {{0x7258595A, {28578, 14581, 912}},   // rXYZ
                                {0x6758595A, {25241, 46981, 6362}},  // gXYZ
                                {0x6258595A, {9376, 3972, 46799}}};  // bXYZ
  constexpr int32_t kTolerance = 328;                                // 0.005
  if (length < 132) {
    reason = failureOf(FailureKind::badProfile);
    return false;
  }
  const uint64_t tagCount = big32(profile + 128);
  if (tagCount > (length - 132) / 12) {
    reason = failureOf(FailureKind::badProfile);
    return false;
  }
  int matched = 0;
  for (const Primary& primary : kSrgb) {
    for (uint64_t i = 0; i < tagCount; ++i) {
      const uint8_t* entry = profile + 132 + 12 * i;
      if (big32(entry) != primary.tag) continue;
      const uint64_t offset = big32(entry + 4);
      if (big32(entry + 8) < 20 || offset > length || length - offset < 20) {
        reason = failureOf(FailureKind::badProfile);
        return false;
      }
      bool same = big32(profile + offset) == 0x58595A20;  // 'XYZ '
      for (int c = 0; c < 3 && same; ++c) {
        const int32_t value = static_cast<int32_t>(big32(profile + offset + 8 + 4 * c));
        same = value > primary.xyz[c] - kTolerance && value < primary.xyz[c] + kTolerance;
      }
      if (same) ++matched;
      break;
    }
  }
  if (matched != 3) {
    reason = failureOf(FailureKind::unsupportedProfile);
    return false;
  }
  return true;
}

namespace {

// The info header's fields, whichever of its sizes the file has.
struct Info {
  uint32_t headerSize = 0;
  bool core = false;  // OS/2 1: 16-bit sizes, three-byte palette entries
  bool os2 = false;   // OS/2 2
  int64_t width = 0;
  int64_t height = 0;
  uint32_t planes = 0;
  uint32_t bits = 0;
  uint32_t compression = kRgb;
  uint32_t colorsUsed = 0;
};

// The file header's signature and the info header's size, within the bytes there are.
bool readInfo(const uint8_t* data, size_t headSize, uint64_t size, Info& info, Failure& reason) {
  if (headSize < size && headSize < kLayoutPrefix) {
    reason = failureOf(FailureKind::truncatedHeader);
    return false;
  }
  if (size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') {
    reason = failureOf(FailureKind::notBmp);
    return false;
  }
  info.headerSize = get32(data + kFileHeaderSize);
  if (!knownHeaderSize(info.headerSize)) {
    reason = failureOf(FailureKind::badHeaderSize);
    return false;
  }
  if (size < kFileHeaderSize + info.headerSize) {
    reason = failureOf(FailureKind::truncatedHeader);
    return false;
  }
  const uint8_t* h = data + kFileHeaderSize;
  info.core = info.headerSize == 12;
  info.os2 = info.headerSize == 16 || info.headerSize == 64;
  if (info.core) {
    info.width = get16(h + 4);
    info.height = get16(h + 6);
    info.planes = get16(h + 8);
    info.bits = get16(h + 10);
  } else {
    info.width = static_cast<int32_t>(get32(h + 4));
    info.height = static_cast<int32_t>(get32(h + 8));
    info.planes = get16(h + 12);
    info.bits = get16(h + 14);
    if (info.headerSize >= 40) {
      info.compression = get32(h + 16);
      info.colorsUsed = get32(h + 32);
    }
  }
  if (info.planes != 1) {
    reason = failureOf(FailureKind::badPlaneCount);
    return false;
  }
  return true;
}

// The encoding the compression code names, and a depth it takes.
bool readEncoding(const Info& info, Layout& layout, Failure& reason) {
  const uint32_t bits = info.bits;
  switch (info.compression) {
    case kRgb: layout.encoding = Encoding::rgb; break;
    case kRle8: layout.encoding = Encoding::rle8; break;
    case kRle4: layout.encoding = Encoding::rle4; break;
    case kBitFields:
      // OS/2 2 uses the code for its one-bit fax coding.
      if (info.os2 || bits == 1) {
        reason = failureOf(FailureKind::huffmanCompression);
        return false;
      }
      layout.encoding = Encoding::bitFields;
      break;
    case kJpegOrRle24:
      reason = failureOf(info.os2 || bits == 24 ? FailureKind::rle24Compression : FailureKind::jpegCompression);
      return false;
    case kPng: reason = failureOf(FailureKind::pngCompression); return false;
    case kAlphaBitFields: layout.encoding = Encoding::bitFields; break;
    default: reason = failureOf(FailureKind::unknownCompression, static_cast<int>(info.compression)); return false;
  }
  const bool knownDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!knownDepth) {
    reason = failureOf(bits == 64 ? FailureKind::unsupportedDepth : FailureKind::badDepth, static_cast<int>(bits));
    return false;
  }
  const bool depthFits = layout.encoding == Encoding::rgb || (layout.encoding == Encoding::rle8 && bits == 8) ||
                         (layout.encoding == Encoding::rle4 && bits == 4) ||
                         (layout.encoding == Encoding::bitFields && (bits == 16 || bits == 32));
  if (!depthFits) {
    reason = failureOf(FailureKind::depthNotForCompression);
    return false;
  }
  layout.bitsPerPixel = static_cast<int>(bits);
  return true;
}

// The picture's size and row order, within what a surface may hold.
bool readSize(Info info, size_t maxPixels, Layout& layout, Failure& reason) {
  if (info.width <= 0) {
    reason = failureOf(FailureKind::badWidth);
    return false;
  }
  if (info.height == 0) {
    reason = failureOf(FailureKind::badHeight);
    return false;
  }
  layout.topDown = info.height < 0;
  if (layout.topDown) info.height = -info.height;
  if (info.width > kMaxSurfaceSide || info.height > kMaxSurfaceSide ||
      static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) > maxPixels) {
    reason = failureOf(FailureKind::imageTooLarge);
    return false;
  }
  layout.width = static_cast<int>(info.width);
  layout.height = static_cast<int>(info.height);
  if (layout.topDown && layout.encoding != Encoding::rgb && layout.encoding != Encoding::bitFields) {
    reason = failureOf(FailureKind::topDownRle);
    return false;
  }
  return true;
}

// The bit-field masks: inside the header from 52 bytes on, else right after
// a 40-byte one, which moves the palette's start (`paletteStart`) past them.
bool readMasks(const uint8_t* data, uint64_t size, const Info& info, Layout& layout, size_t& paletteStart,
               Failure& reason) {
  const uint32_t bits = info.bits;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  if (layout.encoding == Encoding::bitFields) {
    const uint8_t* m = data + kFileHeaderSize + 40;
    if (info.headerSize == 40) {
      paletteStart += info.compression == kAlphaBitFields ? 16 : 12;
      if (size < paletteStart) {
        reason = failureOf(FailureKind::truncatedHeader);
        return false;
      }
    }
    masks[0] = get32(m), masks[1] = get32(m + 4), masks[2] = get32(m + 8);
  }
  if (bits == 16 || bits == 32) {
    if (!fieldOf(masks[0], static_cast<int>(bits), layout.red) ||
        !fieldOf(masks[1], static_cast<int>(bits), layout.green) ||
        !fieldOf(masks[2], static_cast<int>(bits), layout.blue)) {
      reason = failureOf(FailureKind::badMasks);
      return false;
    }
    layout.plainMasks = bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
  }
  return true;
}

// An embedded colour profile of a Windows 5 header: checked now when the
// head holds it, else left for the caller (profilePending).
bool readProfile(const uint8_t* data, size_t headSize, uint64_t fileSize, const Info& info, Layout& layout,
                 Failure& reason) {
  layout.profilePending = false;
  if (info.headerSize < 124) return true;
  bool failed = false;
  if (!profileOf(data, fileSize, layout, reason, failed)) return !failed;
  if (layout.profileOffset + layout.profileLength > headSize) {
    layout.profilePending = true;
    return true;
  }
  return checkProfile(data + layout.profileOffset, static_cast<size_t>(layout.profileLength), reason);
}

// Where the pixels start: after the headers and masks, within the file.
bool readPixelOffset(const uint8_t* data, uint64_t size, size_t paletteStart, Layout& layout, Failure& reason) {
  const uint32_t offset = get32(data + 10);
  if (offset < paletteStart) {
    reason = failureOf(FailureKind::badPixelOffset);
    return false;
  }
  if (offset > size) {
    reason = failureOf(FailureKind::truncatedPixels);
    return false;
  }
  layout.pixelOffset = offset;
  return true;
}

// The palette: the count the header gives, or a full one for the depth as
// far as it fits before the pixels (some OS/2 writers give a short one).
bool readPalette(const uint8_t* data, const Info& info, size_t paletteStart, Layout& layout, Failure& reason) {
  layout.palette.fill(0);
  if (info.bits > 8) return true;
  const size_t entrySize = info.core ? 3 : 4;
  const size_t room = (layout.pixelOffset - paletteStart) / entrySize;
  size_t count;
  if (info.colorsUsed != 0) {
    if (info.colorsUsed > room) {
      reason = failureOf(FailureKind::badPaletteSize);
      return false;
    }
    count = info.colorsUsed;
  } else {
    count = std::min<size_t>(size_t{1} << info.bits, room);
  }
  count = std::min<size_t>(count, size_t{1} << info.bits);
  const uint8_t* entry = data + paletteStart;
  for (size_t i = 0; i < count; ++i, entry += entrySize) layout.palette[i] = composeColor(entry[2], entry[1], entry[0]);
  return true;
}

}  // namespace

bool readLayout(const uint8_t* data, size_t headSize, uint64_t fileSize, size_t maxPixels, Layout& layout,
                Failure& reason) {
  // Every byte read below the profile lies within kLayoutPrefix, so the
  // file's size bounds the reads whether the head is the whole file or its prefix.
  Info info;
  layout.fileSize = fileSize;
  if (!readInfo(data, headSize, fileSize, info, reason) || !readEncoding(info, layout, reason) ||
      !readSize(info, maxPixels, layout, reason)) {
    return false;
  }
  size_t paletteStart = kFileHeaderSize + info.headerSize;
  if (!readMasks(data, fileSize, info, layout, paletteStart, reason) ||
      !readProfile(data, headSize, fileSize, info, layout, reason) ||
      !readPixelOffset(data, fileSize, paletteStart, layout, reason) ||
      !readPalette(data, info, paletteStart, layout, reason)) {
    return false;
  }
  return !layout.compressed() || rleCanCover(layout, fileSize - layout.pixelOffset, reason);
}

}  // namespace quorvel::bmp
