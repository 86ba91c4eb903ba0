// The few operating-system services the program uses.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "raster/failure.h"

namespace quorvel {

// The folder that holds the running program file.
std::filesystem::path programFolder();

// True when `path` names an ordinary file (a directory does not count).
bool isOrdinaryFile(const std::filesystem::path& path);

bool removeFile(const std::filesystem::path& path, Failure& reason);

// Gives `from` the name `to`; fails, touching nothing, when `to` exists.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            Failure& reason);
// The same by a hard link and an unlink, for file systems whose rename cannot
// refuse to replace; renameWithoutReplacing falls back on it there.
bool renameByLinking(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason);

// How a started file browser launcher ended, filled in from the background.
struct BrowserLaunch {
  std::atomic<bool> ended{false};
  std::atomic<bool> failed{false};  // it found no browser, or the browser failed
};

// Starts the desktop's file browser on `folder` as a separate process, not
// waiting for it. The folder is handed over as one argument, never through a
// shell. Returns null when the launcher could not be started; otherwise the
// state in which it is told how it ended.
std::shared_ptr<const BrowserLaunch> openInFileBrowser(const std::filesystem::path& folder);

}  // namespace quorvel
