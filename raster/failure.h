// Why reading, writing or a file step failed, as a kind rather than a text:
// each host words it in its own language (the command line in English, the
// window in the user's).
#pragma once

#include <string>

namespace quorvel {

enum class FailureKind {
  none,  // nothing failed
  // The operating system refused; Failure::systemError holds its errno.
  systemError,
  notEnoughMemory,
  // The file as a whole.
  isDirectory,
  notOrdinaryFile,
  fileTooLarge,
  // The headers of a BMP file.
  notBmp,
  badHeaderSize,
  truncatedHeader,
  badPlaneCount,
  huffmanCompression,
  rle24Compression,
  jpegCompression,
  pngCompression,
  unknownCompression,  // detail: the compression code
  unsupportedDepth,    // detail: the bits per pixel (64)
  badDepth,            // detail: the bits per pixel
  depthNotDecoded,     // a depth the pixel decoder does not know
  depthNotForCompression,
  badWidth,
  badHeight,
  imageTooLarge,
  topDownRle,
  badMasks,
  badProfile,
  unsupportedProfile,
  badPixelOffset,
  badPaletteSize,
  // The pixel data.
  truncatedPixels,
  brokenRle,
  truncatedRle,
  rleTooShort,  // too few bytes to cover the picture the headers declare
  // Writing.
  emptyPicture,
  // A command's own step.
  rasterOperationFailed,  // a raster-operation code the block transfer does not know
  // The file steps of a replacement.
  folderBusy,  // another program kept the folder's lock past the wait
};

struct Failure {
  FailureKind kind = FailureKind::none;
  int systemError = 0;  // errno, for FailureKind::systemError
  int detail = 0;       // a number the text shows, where the kind has one (read as unsigned)

  bool failed() const { return kind != FailureKind::none; }
  friend bool operator==(const Failure&, const Failure&) = default;
};

inline Failure failureOf(FailureKind kind, int detail = 0) { return {kind, 0, detail}; }
inline Failure systemFailure(int error) { return {FailureKind::systemError, error, 0}; }

// The reason in English, as the command line prints it; the system's own
// text for a system error.
std::string englishText(const Failure& failure);

}  // namespace quorvel
