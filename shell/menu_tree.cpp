/*
 * Keeps the menu as one flat constant array and hands it out whole or looks up a caption in it.
 * Nesting is given by the levels alone: an item's children are the deeper items that follow it, up
 * to the next one at its own level or above. Row order is therefore structure as well as display
 * order.
 */
#include "shell/menu_tree.h"

namespace quorvel {
namespace {

// Names the last column in the rows below; a row that omits it takes the default, false.
constexpr bool kPlaceholder = true;

// Moving a row can change its parent: menuMy4 at level 3 belongs to menuG1, the nearest level 2
// row before it. Captions repeat, as "モノトーン" does, so only the names can serve as keys and they
// must stay distinct.
constexpr MenuItem kMenuTree[] = {
    {1, "menuFile", "ﾌｧｲﾙ(&F)", true},
    {2, "abmp", "画像\"a.bmp\"の表示", true},
    {2, "bbmp", "画像\"b.bmp\"の表示", true},
    {2, "loadc", "画像\"c.bmp\"の表示", true},
    {2, "sen5", "-", true},
    {2, "menuMzz4", "c.bmpを a.bmpに置換", true},
    {2, "menuMzz5", "c.bmpを b.bmpに置換", true},
    {2, "sen6", "-", true},
    {2, "menuOpenFolder", "フォルダを開く(&F)", true},
    {2, "HelpForm", "Help(&H)", true},
    {2, "sen1", "-", true},
    {2, "menuEnd", "終了(&X)", true},
    {1, "menuMake", "Quorvel(&T)", true},
    {2, "menuMy3", "Quorvel(高速型)", true},
    {2, "menuMxx2", "Quorvel", true},
    {2, "menuM5", "Quorvel（）", false},
    {2, "menuMx1", "Quorvel（高速簡易）", true},
    {2, "sen2", "-", true},
    {2, "menuG1", "黒無視（合成用）", true},
    {3, "menuMy4", "Quorvel(高速型)", true},
    {3, "menuM5G", "Quorvel", true},
    {3, "menuM5Gs", "Quorvel（高速簡易）", true},
    {2, "menuBitBlt", "BitBlt(&B)", true},
    {3, "menuMxx1", "SRCAND", true},
    {3, "menuBitBltSRCERASE", "SRCERASE", true},
    {3, "menuBitBltSRCINVERT", "SRCINVERT", true},
    {1, "menuMake2", "画像加工(&G)", false, kPlaceholder},
    {1, "menuO", "フィルタ(&M)", true},
    {2, "menuMy2", "モノトーン", false},
    {2, "menuMz5", "モノトーン", true},
    {2, "menuMx3", "白黒二値化", true},
    {2, "menuMx2", "ブルー二値化", false},
    {2, "menuMz1", "ネガポジ反転", true},
    {2, "menuMz8", "RGB", true},
    {3, "menuMzz1", "RGB=>BRG", true},
    {3, "menuMz6", "RGB=>GBR", true},
    {3, "sen4", "-", true},
    {3, "menuMz7", "RGB=>RBG (G-B)", true},
    {3, "menuMzz2", "RGB=>GRB (R-G)", true},
    {3, "manuMzz3", "RGB=>BGR (R-B)", true},
    {2, "sen3", "-", true},
    {2, "b", "ぶれ", true},
    {2, "menuMy1", "夜フィルタ", true},
    {2, "menuO1", "古い写真", true},
    {2, "menuMz9", "夕焼け", true},
    {3, "menuMy5", "夕焼け(強)", true},
    {3, "menuMy6", "夕焼け(弱)", true},
    {2, "menuKansu", "関数フィルタ", true},
    {3, "menuMy7", "Sin(x)", true},
    {3, "menuMy8", "Cos(x)", true},
    {3, "menuMy12", "Tan(x)", true},
    {3, "menuMy9", "Atn(x)", true},
    {3, "menuMy10", "Log(x)", true},
    {3, "menuMy11", "Exp(x)", true},
    {1, "a", "a", false},
    {1, "menuMz2", "Mz2", false},
    {1, "menuMz3", "Mz3", false},
    {1, "menuMz4", "Mz4", false},
    {1, "menuMzz6", "Mzz6", false, kPlaceholder},
    {1, "menuMzz7", "Mzz7", false, kPlaceholder},
};

}  // namespace

std::span<const MenuItem> menuTree() { return kMenuTree; }

// The view points at a string literal, so it stays valid for the whole run. A separator gives "-",
// not an empty caption.
std::string_view menuCaption(std::string_view name) {
  for (const MenuItem& item : kMenuTree) {
    if (item.name == name) return item.caption;
  }
  return {};
}

}  // namespace quorvel
