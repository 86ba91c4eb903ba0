// The window's icon: two overlapping captures and their mean where they meet,
// in colours of the 16-colour palette.
#include <QIcon>
#include <QImage>

namespace quorvel {

QIcon quorvelIcon() {
  constexpr QRgb kNavy = 0xFF000080, kRed = 0xFFFF0000, kLime = 0xFF00FF00, kYellow = 0xFFFFFF00, kWhite = 0xFFFFFFFF;
  QImage image(32, 32, QImage::Format_Indexed8);
  image.setColorTable({kNavy, kRed, kLime, kYellow, kWhite});
  image.fill(0);
  auto inside = [](int x, int y, int left, int top) { return x >= left && x < left + 18 && y >= top && y < top + 18; };
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool a = inside(x, y, 3, 3), b = inside(x, y, 11, 11);
      const bool edge =
          (a && (x == 3 || y == 3 || x == 20 || y == 20)) || (b && (x == 11 || y == 11 || x == 28 || y == 28));
      image.setPixel(x, y, edge ? 4 : a && b ? 3 : a ? 1 : b ? 2 : 0);
    }
  }
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace quorvel
