#include "ui/run_window.h"

#include <QApplication>
#include <QWidget>

namespace tarnbell {

int RunMainWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Tarnbell"));
  window.resize(700, 560);
  window.show();
  return app.exec();
}

}  // namespace tarnbell
