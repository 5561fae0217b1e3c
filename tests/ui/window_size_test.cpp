// The window on a 1920x1080 screen at scale factor 2 (960x540 for the window): it opens no larger
// than the screen leaves room for. Its own program: the screen is chosen before Qt starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <fstream>

#include "fake_dialogs.h"
#include "ui/main_window.h"

namespace tarnbell {
namespace {

TEST(WindowSize, OpensWithinAScaledFullHdScreen) {
  const QSize available = QGuiApplication::primaryScreen()->availableSize();
  ASSERT_EQ(available, QSize(960, 540));  // the screen set up in main()
  testing::FakeDialogs dialogs;
  MainWindow window(dialogs);
  window.show();
  EXPECT_LE(window.width(), available.width());
  EXPECT_LE(window.height(), available.height());
}

}  // namespace
}  // namespace tarnbell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir scratch;
  const QString config = scratch.filePath(QStringLiteral("screen.json"));
  std::ofstream(config.toStdString())
      << R"({"screens": [{"name": "fullhd", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
      << R"( "logicalDpi": 96, "logicalBaseDpi": 96}]})";
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
  return RUN_ALL_TESTS();
}
