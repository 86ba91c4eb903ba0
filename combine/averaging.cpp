#include "combine/averaging.h"

namespace quorvel {

bool noticeSourceBeyondBase(CommandContext& ctx) {
  const Surface& a = ctx.surfaces.a;
  const Surface& b = ctx.surfaces.b;
  if (a.width() <= b.width() && a.height() <= b.height()) return false;
  auto size = [](const Surface& s) { return std::to_string(s.width()) + "×" + std::to_string(s.height()); };
  ctx.host.showMessage("a.bmp（" + size(a) + "）が b.bmp（" + size(b) + "）からはみ出しています。\r" +
                       "はみ出した部分は平均化されず、c.bmp は b.bmp の大きさになります。");
  return true;
}

}  // namespace quorvel
