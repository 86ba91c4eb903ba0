// The few operating-system services the program uses.
#pragma once

#include <filesystem>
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

// Starts the desktop's file browser on `folder` as a separate process, not
// waiting for it. The folder is handed over as one argument, never through a
// shell. Returns false when the browser could not be started.
bool openInFileBrowser(const std::filesystem::path& folder);

}  // namespace quorvel
