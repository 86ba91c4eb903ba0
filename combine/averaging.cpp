/*
 * Compares the two sources' sizes and, when needed, puts both into one message.
 */
#include "combine/averaging.h"

#include "raster/texts.h"

namespace quorvel {

bool noticeSourceBeyondBase(CommandContext& ctx) {
  const Surface& a = ctx.surfaces.a;
  const Surface& b = ctx.surfaces.b;
  // Equal sizes pass; one longer side is enough: 10×5 against 8×9 returns true.
  if (a.width() <= b.width() && a.height() <= b.height()) return false;
  auto size = [](const Surface& s) { return std::to_string(s.width()) + "×" + std::to_string(s.height()); };
  ctx.host.showMessage(sourceBeyondBaseMessage(size(a), size(b)));
  return true;
}

}  // namespace quorvel
