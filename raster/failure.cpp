/*
 * Turns a Failure into the short English phrase for its reason. Most kinds map to a fixed phrase;
 * a system error takes the operating system's text for its errno, and three kinds add the detail
 * number in parentheses. FrameHost::reasonText uses this text unless a host overrides it.
 */
#include "raster/failure.h"

#include <cstdint>
#include <cstring>

namespace quorvel {

// The number is formatted before the kind is looked at, though few phrases use it. Read as
// unsigned, a detail of -1 shows as 4294967295.
std::string englishText(const Failure& failure) {
  // Details are the file's unsigned fields (a compression code may use all 32 bits).
  const std::string detail = std::to_string(static_cast<uint32_t>(failure.detail));
  // There is no default label, so a compiler that checks enum switches can point out a new
  // FailureKind that has no phrase here.
  switch (failure.kind) {
    // An empty string, not a phrase such as "no error".
    case FailureKind::none: return {};
    // The text is copied into the returned string, so a later strerror call cannot change it.
    case FailureKind::systemError: return std::strerror(failure.systemError);
    case FailureKind::notEnoughMemory: return "not enough memory";
    case FailureKind::isDirectory: return "is a directory";
    case FailureKind::notOrdinaryFile: return "not an ordinary file";
    case FailureKind::fileTooLarge: return "file too large";
    case FailureKind::notBmp: return "not a BMP file";
    case FailureKind::badHeaderSize: return "bad header size";
    case FailureKind::truncatedHeader: return "truncated header";
    case FailureKind::badPlaneCount: return "bad plane count";
    case FailureKind::huffmanCompression: return "unsupported compression (Huffman 1D)";
    case FailureKind::rle24Compression: return "unsupported compression (RLE24)";
    case FailureKind::jpegCompression: return "unsupported compression (JPEG)";
    case FailureKind::pngCompression: return "unsupported compression (PNG)";
    case FailureKind::unknownCompression: return "unsupported compression (" + detail + ")";
    case FailureKind::unsupportedDepth: return "unsupported bits per pixel (" + detail + ")";
    case FailureKind::badDepth: return "bad bits per pixel (" + detail + ")";
    // Unlike badDepth, this phrase carries no number, so a detail set with it is not shown.
    case FailureKind::depthNotDecoded: return "bad bits per pixel";
    case FailureKind::depthNotForCompression: return "bad bits per pixel for its compression";
    case FailureKind::badWidth: return "bad image width";
    case FailureKind::badHeight: return "bad image height";
    case FailureKind::imageTooLarge: return "image too large";
    case FailureKind::topDownRle: return "top-down RLE data";
    case FailureKind::badMasks: return "bad bit-field masks";
    case FailureKind::badProfile: return "bad colour profile";
    case FailureKind::unsupportedProfile: return "unsupported colour profile";
    case FailureKind::badPixelOffset: return "bad pixel data offset";
    case FailureKind::badPaletteSize: return "bad palette size";
    case FailureKind::truncatedPixels: return "truncated pixel data";
    case FailureKind::brokenRle: return "broken RLE data";
    case FailureKind::truncatedRle: return "truncated RLE data";
    case FailureKind::rleTooShort: return "RLE data too short for its picture";
    case FailureKind::emptyPicture: return "empty picture";
    case FailureKind::rasterOperationFailed: return "the raster operation failed";
    case FailureKind::folderBusy: return "another replacement in the folder is under way";
  }
  // Reached only when kind holds a number that is none of the enumerators.
  return "unknown failure";
}

}  // namespace quorvel
