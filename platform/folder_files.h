// The picture files of one folder, read and written as BMP.
#pragma once

#include <filesystem>

#include "raster/surface_files.h"

namespace quorvel {

// Holds nothing but the folder's path: no file stays open here between calls, and the row sources,
// sinks and locks it hands out belong to the caller. Each call looks at the disk afresh, so an
// answer from fileExists may be out of date by the next call.
class FolderFiles final : public SurfaceFiles {
 public:
  explicit FolderFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // "pics" and "c.bmp" give "pics/c.bmp". A relative folder stays relative, so the path then
  // depends on the process's current folder.
  std::filesystem::path pathOf(std::string_view name) const { return folder_ / std::filesystem::path(name); }

  bool fileExists(std::string_view name) override;
  bool loadSurface(Surface& s, std::string_view name, Failure& reason) override;
  bool loadSurfaceYielding(Surface& s, std::string_view name, Failure& reason,
                           const std::function<bool()>& between) override;
  bool saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) override;
  bool saveSurfaceImageYielding(const Surface& s, std::string_view name, Failure& reason,
                                const std::function<bool()>& between) override;
  std::unique_ptr<RowSource> openRows(std::string_view name, Failure& reason) override;
  std::unique_ptr<RowSink> createRows(std::string_view name, int width, int height, Failure& reason) override;
  bool deleteFile(std::string_view name, Failure& reason) override;
  bool renameFile(std::string_view from, std::string_view to, Failure& reason) override;
  std::unique_ptr<FolderLock> lockFolder(Failure& reason) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace quorvel
