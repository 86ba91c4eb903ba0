// The file commands: show a.bmp, b.bmp or c.bmp, and make c.bmp a new source.
#pragma once

#include <string_view>

#include "raster/command.h"

namespace quorvel {

// Loads `name` into the result surface and shows it; imageShown, the caption
// and surfaces A and B stay. A missing file brings up the help view; an
// unreadable one is told in a box and leaves the view as it was.
CommandResult showImageFile(CommandContext& ctx, std::string_view name);

// After an OK, renames c.bmp to `source`, first moving an existing `source`
// to `backup` (deleting the previous backup). Touches no surface. The file
// steps run under the folder's lock, so replacements of two programs in one
// folder never interleave; one that finds c.bmp taken meanwhile touches
// nothing. A failing file step is told in a box and stops there; the files
// keep what the finished steps made of them, so a later run completes the
// replacement.
CommandResult replaceSourceByResult(CommandContext& ctx, std::string_view source, std::string_view backup);

// The routines of the menu items abmp, bbmp, loadc, menuMzz4 and menuMzz5.
CommandResult showAbmp(CommandContext& ctx, const FrameParams&);
CommandResult showBbmp(CommandContext& ctx, const FrameParams&);
CommandResult showCbmp(CommandContext& ctx, const FrameParams&);
CommandResult replaceAbmp(CommandContext& ctx, const FrameParams&);
CommandResult replaceBbmp(CommandContext& ctx, const FrameParams&);

}  // namespace quorvel
