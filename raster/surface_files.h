// The picture files of the program's folder, as the commands see them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "raster/failure.h"
#include "raster/row_files.h"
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
  // loadSurface for a host that handles events while a picture loads:
  // `between` is called between the blocks a large file is read in, and
  // when it returns false the load stops and returns false with no reason,
  // leaving the surface as it was. Folders that read whole pictures call it
  // never.
  virtual bool loadSurfaceYielding(Surface& s, std::string_view name, Failure& reason,
                                   const std::function<bool()>& between) {
    (void)between;
    return loadSurface(s, name, reason);
  }
  // Writes the surface as a BMP file, replacing one of that name.
  virtual bool saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) = 0;
  // saveSurfaceImage for a host that handles events while a picture is
  // saved: `between` is called between the blocks a large file is written
  // in, and when it returns false the save stops and returns false with no
  // reason, the earlier file left as it was.
  virtual bool saveSurfaceImageYielding(const Surface& s, std::string_view name, Failure& reason,
                                        const std::function<bool()>& between) {
    (void)between;
    return saveSurfaceImage(s, name, reason);
  }
  // File steps of the replace commands; on failure `reason` says why.
  virtual bool deleteFile(std::string_view name, Failure& reason) = 0;
  // Fails when a file of the new name exists.
  virtual bool renameFile(std::string_view from, std::string_view to, Failure& reason) = 0;

  // For a scan that holds only the rows it reaches. The rows of picture
  // `name`, or null with `reason` when it cannot be read (what loadSurface
  // would have said); null with no reason where the folder reads whole
  // pictures only.
  virtual std::unique_ptr<RowSource> openRows(std::string_view, Failure&) { return nullptr; }
  // A BMP file `name` of width x height written row by row, replacing one of
  // that name on commit; null with `reason` when it cannot be begun.
  virtual std::unique_ptr<RowSink> createRows(std::string_view, int, int, Failure&) { return nullptr; }
  // Takes the folder for a replacement's file steps; null, with `reason`, when
  // it cannot. Files that no other program sees need no lock.
  virtual std::unique_ptr<FolderLock> lockFolder(Failure&) { return std::make_unique<FolderLock>(); }
};

}  // namespace quorvel
