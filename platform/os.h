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
// `held` gets the descriptor that holds it, for unlockFolder. Where the folder
// cannot be opened or its file system keeps no such locks (NFS), there is
// nothing to wait for: true with `held` -1, and the caller goes on unguarded
// as it did before. False, with `reason`, only when the lock stays taken.
bool lockFolder(const std::filesystem::path& folder, std::chrono::milliseconds patience, int& held,
                Failure& reason);
void unlockFolder(int held);

// Starts the desktop's file browser on `folder` as a separate process, not
// waiting for it. The folder is handed over as one argument, never through a
// shell. Returns false when the browser could not be started.
bool openInFileBrowser(const std::filesystem::path& folder);

}  // namespace quorvel
