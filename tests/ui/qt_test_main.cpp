// GoogleTest with a QApplication (offscreen) and a private per-user profile store, so tests never
// touch the operator's "PathIni".
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QTemporaryDir profile_dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, profile_dir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile_dir.path());
  return RUN_ALL_TESTS();
}
