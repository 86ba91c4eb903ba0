// Quorvel: averages two captures of one scene, a.bmp and b.bmp beside the
// program, into c.bmp, and offers filters on a.bmp.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "platform/os.h"
#include "raster/surface.h"
#include "shell/form1.h"

int main(int argc, char** argv) {
  quorvel::setLargeBlockAdvice(quorvel::adviseHugePages);
  QApplication app(argc, argv);
  app.setApplicationName("Quorvel");

  // Everything behind the program's name is one argument text.
  QStringList rest = QCoreApplication::arguments();
  if (!rest.isEmpty()) rest.removeFirst();
  const QString argument = rest.join(' ');

  quorvel::Form1 window(quorvel::programFolder());
  window.showMaximized();
  QTimer::singleShot(0, &window, [&window, argument] { window.start(argument); });
  return app.exec();
}
