// The few operating-system services the program uses.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "raster/failure.h"

namespace quorvel {

// The folder that holds the running program file (the current folder when the
// system does not tell; empty when neither is known).
std::filesystem::path programFolder();

// True when `path` is a folder the program may enter and read; otherwise
// false with the system's reason, which is ENOENT or ENOTDIR when no folder
// has that name.
bool canEnterFolder(const std::filesystem::path& path, Failure& reason);

// True when `path` names an ordinary file (a directory does not count).
bool isOrdinaryFile(const std::filesystem::path& path);

bool removeFile(const std::filesystem::path& path, Failure& reason);

// Gives `from` the name `to`; fails, touching nothing, when `to` exists.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            Failure& reason);
// The same by a hard link and an unlink, for file systems whose rename cannot
// refuse to replace; renameWithoutReplacing falls back on it there.
bool renameByLinking(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason);

// An advisory lock on `folder` itself (flock on the folder, so no lock file
// appears in it), waiting up to `patience` while another program holds it.
// Returns the descriptor that holds it, for unlockFolder, or -1 with `reason`.
int lockFolder(const std::filesystem::path& folder, std::chrono::milliseconds patience, Failure& reason);
void unlockFolder(int lock);

// Starts the desktop's file browser on `folder` as a separate process, not
// waiting for it. The folder is handed over as one argument, never through a
// shell. Returns false when the browser could not be started.
bool openInFileBrowser(const std::filesystem::path& folder);

}  // namespace quorvel
