#include "ui/run_window.h"

#include <QApplication>

#include "ui/dialogs.h"
#include "ui/main_window.h"

namespace tarnbell {

int RunMainWindow(int argc, char** argv, const Environment& environment) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnbell"));
  QtDialogs dialogs;
  MainWindow window(dialogs, environment);
  window.show();
  app.exec();
  return 0;  // the program's status is 0 however the window ends
}

}  // namespace tarnbell
