// The picture files of the program's folder, as the commands see them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "raster/failure.h"
#include "raster/surface.h"

namespace quorvel {

// Held while a replacement does its file steps: other programs' replacements
// in the same folder wait until it goes.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

class SurfaceFiles {
 public:
  virtual ~SurfaceFiles() = default;

  // True when `name` in the folder is an ordinary file.
  virtual bool fileExists(std::string_view name) = 0;
  // Replaces the surface's picture by the file's; on failure the surface is
  // unchanged and `reason` says why.
  virtual bool loadSurface(Surface& s, std::string_view name, Failure& reason) = 0;
  // Writes the surface as a BMP file, replacing one of that name.
  virtual bool saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) = 0;
  // File steps of the replace commands; on failure `reason` says why.
  virtual bool deleteFile(std::string_view name, Failure& reason) = 0;
  // Fails when a file of the new name exists.
  virtual bool renameFile(std::string_view from, std::string_view to, Failure& reason) = 0;
  // Takes the folder for a replacement's file steps; null, with `reason`, when
  // it cannot. Files that no other program sees need no lock.
  virtual std::unique_ptr<FolderLock> lockFolder(Failure&) { return std::make_unique<FolderLock>(); }
};

}  // namespace quorvel
