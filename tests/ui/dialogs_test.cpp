/*
 * Checks how ConvertFileFilter turns "description|pattern|…||" filter strings into Qt's
 * ";;"-separated form. A description that already names its pattern is kept on its own. Each
 * expected all-files entry gains "(*)", which also matches names without a dot. An empty filter
 * gives an empty QString.
 */
#include "ui/dialogs.h"

#include <gtest/gtest.h>

namespace tarnbell {
namespace {

TEST(ConvertFileFilterTest, KeepsDescriptionsAndListsFilesWithoutDots) {
  EXPECT_EQ(ConvertFileFilter(kIniFilter),
            QStringLiteral("ini files (*.ini);;all files (*.*) (*)"));
  EXPECT_EQ(ConvertFileFilter(kBinFilter),
            QStringLiteral("bin files (*.bin);;dtb files (*.dtb);;all files (*.*) (*)"));
  EXPECT_EQ(ConvertFileFilter(kImageFilter),
            QStringLiteral("Binary / Image File (*.bin *.img);;All Files (*.*) (*)"));
  EXPECT_EQ(ConvertFileFilter("logs (*.log)|*.log||"), QStringLiteral("logs (*.log)"));
  EXPECT_EQ(ConvertFileFilter(""), QString());
}

}  // namespace
}  // namespace tarnbell
