// The operator's board list: which removable disks may get vendor commands.
#include "usb/board_allowlist.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

using testing::TempDir;

// Id matching ignores case on both sides. Once a list is set, an empty id is refused, while a
// default list that is not set lets every id through, the empty one included.
TEST(BoardAllowlist, ListedIdsPassInAnyCaseAndNothingElse) {
  std::string problem;
  const std::optional<BoardAllowlist> list =
      ParseBoardAllowlist(R"({"usb_ids": ["1234:5678", "ABCD:eF01"]})", &problem);
  ASSERT_TRUE(list) << problem;
  EXPECT_TRUE(list->Allows("1234:5678"));
  EXPECT_TRUE(list->Allows("abcd:EF01"));
  EXPECT_FALSE(list->Allows("1234:5679"));
  EXPECT_FALSE(list->Allows(""));  // a disk without a USB device above it

  const BoardAllowlist none;
  EXPECT_FALSE(none.is_set());
  EXPECT_TRUE(none.Allows("0781:5567"));
  EXPECT_TRUE(none.Allows(""));
}

TEST(BoardAllowlist, MalformedListsAreRefused) {
  // Each text is refused with a nonempty reason. They are: no JSON at all, an unclosed object, an
  // array at the top, usb_ids as a string, the wrong key, a short product id, a dash instead of a
  // colon, a non-hex digit, and a number in place of a string.
  for (const char* text : {"", "{", "[]", R"({"usb_ids": "1234:5678"})", R"({"ids": []})",
                           R"({"usb_ids": ["1234:567"]})", R"({"usb_ids": ["1234-5678"]})",
                           R"({"usb_ids": ["12g4:5678"]})", R"({"usb_ids": [4660]})"}) {
    std::string problem;
    EXPECT_FALSE(ParseBoardAllowlist(text, &problem)) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

TEST(BoardAllowlist, MissingFileMeansNoListAndABrokenOneLetsNoDiskThrough) {
  TempDir dir;
  // A missing file gives an unset list, which allows every disk. A file that fails to parse, here
  // through a trailing comma, still yields a set list that allows nothing, and it reports that on
  // stderr.
  EXPECT_FALSE(LoadBoardAllowlist(dir.File("boards.json")).is_set());

  const std::string broken = dir.WriteText("broken.json", R"({"usb_ids": ["1234:5678",]})");
  ::testing::internal::CaptureStderr();
  const BoardAllowlist list = LoadBoardAllowlist(broken);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "board list " + broken + ": not valid JSON; no disk is opened until it is fixed\n");
  EXPECT_TRUE(list.is_set());
  EXPECT_FALSE(list.Allows("1234:5678"));

  const std::string good = dir.WriteText("good.json", R"({"usb_ids": ["1234:5678"]})");
  EXPECT_TRUE(LoadBoardAllowlist(good).Allows("1234:5678"));
}

TEST(BoardAllowlist, LivesInTheUsersConfigFolder) {
  const char* saved_config = getenv("XDG_CONFIG_HOME");
  const char* saved_home = getenv("HOME");
  // getenv's results are copied before setenv runs, since setenv may change the storage they point
  // to. The path uses an absolute XDG_CONFIG_HOME when present, and otherwise falls back to
  // HOME/.config.
  const std::string config = saved_config != nullptr ? saved_config : "";
  const std::string home = saved_home != nullptr ? saved_home : "";

  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(BoardAllowlistPath(), "/cfg/tarnbell/boards.json");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(BoardAllowlistPath(), "/home/op/.config/tarnbell/boards.json");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(BoardAllowlistPath(), "/home/op/.config/tarnbell/boards.json");

  if (saved_config != nullptr) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  if (saved_home != nullptr) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace tarnbell
