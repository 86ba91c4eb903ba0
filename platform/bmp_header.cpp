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

bool readLayout(const uint8_t* data, size_t headSize, uint64_t fileSize, size_t maxPixels, Layout& layout,
                Failure& reason) {
  // Every byte read below the profile lies within kLayoutPrefix, so `size`
  // bounds the reads whether the head is the whole file or its prefix.
  const uint64_t size = fileSize;
  if (headSize < fileSize && headSize < kLayoutPrefix) {
    reason = failureOf(FailureKind::truncatedHeader);
    return false;
  }
  layout.fileSize = fileSize;
  if (size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') {
    reason = failureOf(FailureKind::notBmp);
    return false;
  }
  const uint32_t headerSize = get32(data + kFileHeaderSize);
  if (!knownHeaderSize(headerSize)) {
    reason = failureOf(FailureKind::badHeaderSize);
    return false;
  }
  if (size < kFileHeaderSize + headerSize) {
    reason = failureOf(FailureKind::truncatedHeader);
    return false;
  }
  const uint8_t* h = data + kFileHeaderSize;
  const bool core = headerSize == 12;
  const bool os2 = headerSize == 16 || headerSize == 64;
  int64_t width, height;
  uint32_t planes, bits, compression = kRgb, colorsUsed = 0;
  if (core) {
    width = get16(h + 4);
    height = get16(h + 6);
    planes = get16(h + 8);
    bits = get16(h + 10);
  } else {
    width = static_cast<int32_t>(get32(h + 4));
    height = static_cast<int32_t>(get32(h + 8));
    planes = get16(h + 12);
    bits = get16(h + 14);
    if (headerSize >= 40) {
      compression = get32(h + 16);
      colorsUsed = get32(h + 32);
    }
  }
  if (planes != 1) {
    reason = failureOf(FailureKind::badPlaneCount);
    return false;
  }

  switch (compression) {
    case kRgb: layout.encoding = Encoding::rgb; break;
    case kRle8: layout.encoding = Encoding::rle8; break;
    case kRle4: layout.encoding = Encoding::rle4; break;
    case kBitFields:
      // OS/2 2 uses the code for its one-bit fax coding.
      if (os2 || bits == 1) {
        reason = failureOf(FailureKind::huffmanCompression);
        return false;
      }
      layout.encoding = Encoding::bitFields;
      break;
    case kJpegOrRle24:
      reason = failureOf(os2 || bits == 24 ? FailureKind::rle24Compression : FailureKind::jpegCompression);
      return false;
    case kPng: reason = failureOf(FailureKind::pngCompression); return false;
    case kAlphaBitFields: layout.encoding = Encoding::bitFields; break;
    default: reason = failureOf(FailureKind::unknownCompression, static_cast<int>(compression)); return false;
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

  if (width <= 0) {
    reason = failureOf(FailureKind::badWidth);
    return false;
  }
  if (height == 0) {
    reason = failureOf(FailureKind::badHeight);
    return false;
  }
  layout.topDown = height < 0;
  if (layout.topDown) height = -height;
  if (width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels) {
    reason = failureOf(FailureKind::imageTooLarge);
    return false;
  }
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  if (layout.topDown && layout.encoding != Encoding::rgb && layout.encoding != Encoding::bitFields) {
    reason = failureOf(FailureKind::topDownRle);
    return false;
  }

  // Masks: inside the header from 52 bytes on, else right after a 40-byte one.
  size_t paletteStart = kFileHeaderSize + headerSize;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  if (layout.encoding == Encoding::bitFields) {
    const uint8_t* m = h + 40;
    if (headerSize == 40) {
      paletteStart += compression == kAlphaBitFields ? 16 : 12;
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

  layout.profilePending = false;
  if (headerSize >= 124) {
    bool failed = false;
    if (profileOf(data, fileSize, layout, reason, failed)) {
      if (layout.profileOffset + layout.profileLength <= headSize) {
        if (!checkProfile(data + layout.profileOffset, static_cast<size_t>(layout.profileLength), reason)) return false;
      } else {
        layout.profilePending = true;
      }
    } else if (failed) {
      return false;
    }
  }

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

  // Palette: the count the header gives, or a full one for the depth as far as
  // it fits before the pixels (some OS/2 writers give a short one).
  layout.palette.fill(0);
  if (bits <= 8) {
    const size_t entrySize = core ? 3 : 4;
    const size_t room = (offset - paletteStart) / entrySize;
    size_t count;
    if (colorsUsed != 0) {
      if (colorsUsed > room) {
        reason = failureOf(FailureKind::badPaletteSize);
        return false;
      }
      count = colorsUsed;
    } else {
      count = std::min<size_t>(size_t{1} << bits, room);
    }
    count = std::min<size_t>(count, size_t{1} << bits);
    const uint8_t* entry = data + paletteStart;
    for (size_t i = 0; i < count; ++i, entry += entrySize)
      layout.palette[i] = composeColor(entry[2], entry[1], entry[0]);
  }
  return !layout.compressed() || rleCanCover(layout, fileSize - offset, reason);
}

}  // namespace quorvel::bmp
