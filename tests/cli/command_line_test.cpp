/*
 * Tests the windowless command line in-process: how arguments are joined into one line, how the
 * start mode and settings path are taken from that line, how paths are made relative to the
 * current directory, and how console lines are printed. It also covers how RunCommandLineMode
 * loads a settings file and hands the record to an upgrade. The upgrade is replaced by
 * FakeUpgrade, which records the package path and returns a chosen code, and RunMode captures both
 * output streams around one call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line_mode.h"
#include "cli/console_output.h"
#include "common/path_text.h"
#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

using testing::CurrentDirGuard;
using testing::TempDir;

// Arguments after the program name are joined with one space each, so an empty argument still adds
// its separator: "-i", "", "a" gives "-i  a". Blanks before the joined line are dropped.
TEST(CommandLine, JoinsArgumentsWithSingleSpaces) {
  struct Case {
    std::vector<const char*> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"tarnbell"}, ""},
      {{"tarnbell", "-i", "my settings.json"}, "-i my settings.json"},
      {{"tarnbell", "-I  a.ini  "}, "-I  a.ini  "},
      {{"tarnbell", "  -i", "a.ini"}, "-i a.ini"},  // blanks before the command line skipped
      {{"tarnbell", "-i", "", "a"}, "-i  a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinCommandLine(static_cast<int>(c.argv.size()), c.argv.data()), c.line);
  }
}

// A line selects the command line only when it starts with "-i" or "-I" and its third character is
// a space; "-i", "-ia.ini" and a tab there all fail, and an empty line selects the window.
TEST(CommandLine, SelectsTheModeFromTheFirstThreeCharacters) {
  struct Case {
    const char* line;
    StartMode mode;
  };
  const Case cases[] = {
      {"", StartMode::kWindow},
      {"-i a.ini", StartMode::kCommandLine},
      {"-I  a.ini  ", StartMode::kCommandLine},
      {"-i ", StartMode::kCommandLine},
      {"-i", StartMode::kUnrecognised},
      {"-ia.ini", StartMode::kUnrecognised},
      {"-i\ta.ini", StartMode::kUnrecognised},
      {"-x a.ini", StartMode::kUnrecognised},
      {"a.ini", StartMode::kUnrecognised},
      {"--i a.ini", StartMode::kUnrecognised},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectStartMode(c.line), c.mode) << c.line;
}

// Everything after the first three characters is the path with surrounding spaces removed; tabs
// and quotes stay, and "-i    " gives an empty path.
TEST(CommandLine, SettingsPathLosesOnlyOuterSpaces) {
  struct Case {
    const char* line;
    const char* path;
  };
  const Case cases[] = {
      {"-i a.ini", "a.ini"},
      {"-I  a.ini  ", "a.ini"},
      {"-i my settings.json", "my settings.json"},
      {"-i \"my settings.json\"", "\"my settings.json\""},
      {"-i \ta.ini\t ", "\ta.ini\t"},
      {"-i    ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsPathFromCommandLine(c.line), c.path) << c.line;
}

// Only a whole leading directory is replaced by ".", matched with case and ending at a separator;
// "/home/opx" does not match "/home/op", and a cwd of "/" still turns "/fw/all.bin" into
// "./fw/all.bin".
TEST(MakeCwdRelative, ReplacesOnlyALeadingCurrentDirectory) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* result;
  };
  const Case cases[] = {
      {"/home/op/a.ini", "/home/op", "./a.ini"},
      {"/home/op/fw/all.bin", "/home/op", "./fw/all.bin"},
      {"/home/op", "/home/op", "."},
      {"/home/op/", "/home/op", "./"},
      {"/fw/all.bin", "/", "./fw/all.bin"},
      {"/", "/", "."},
      {"/home/opx/a.ini", "/home/op", "/home/opx/a.ini"},
      {"/home/Op/a.ini", "/home/op", "/home/Op/a.ini"},
      {"/data/home/op/a.ini", "/home/op", "/data/home/op/a.ini"},
      {"a.ini", "/home/op", "a.ini"},
      {"", "/home/op", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeRelativeTo(c.path, c.cwd), c.result) << c.path << " in " << c.cwd;
  }
}

TEST(MakeCwdRelative, UsesTheProcessCurrentDirectory) {
  TempDir dir;
  // canonical removes links from the temp path, so the prefix built here can match the current
  // directory the process reports.
  const std::filesystem::path real = std::filesystem::canonical(dir.path());
  CurrentDirGuard in_dir(real);
  EXPECT_EQ(MakeCwdRelative((real / "a.ini").string()), "./a.ini");
  EXPECT_EQ(MakeCwdRelative("/elsewhere/a.ini"), "/elsewhere/a.ini");
}

// Percent signs are printed as they are, not used as a format, and every line ends with CR LF,
// even an empty one.
TEST(PrintConsoleLine, WritesTextUnchangedThenCrLf) {
  ::testing::internal::CaptureStdout();
  PrintConsoleLine(nullptr, "copying /fw/100%d/%s done");
  PrintConsoleLine(nullptr, "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "copying /fw/100%d/%s done\r\n\r\n");
}

// Stands in for the upgrade: remembers the record it was given and returns a chosen result.
std::string g_upgraded_bin_path;
int g_upgrade_result = 0;
// Keeps bin_path so a test can check which document's record reached the upgrade.
int FakeUpgrade(const SettingsRecord& record) {
  g_upgraded_bin_path = record.bin_path;
  return g_upgrade_result;
}

struct ModeRun {
  int status;
  std::string out;
  std::string err;
  bool upgraded;
};

// The sentinel "(not called)" shows whether FakeUpgrade ran, and standard error is captured too,
// so error lines can be compared.
ModeRun RunMode(const std::string& line, int upgrade_result = 0) {
  g_upgraded_bin_path = "(not called)";
  g_upgrade_result = upgrade_result;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = RunCommandLineMode(line, &FakeUpgrade);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, out, err, g_upgraded_bin_path != "(not called)"};
}

// Relative, blank-padded upper-case and absolute forms all load the same file, and an upgrade
// result of -3 becomes kExitRunFailed.
TEST(RunCommandLineMode, HandsTheLoadedRecordToTheUpgrade) {
  TempDir dir;
  CurrentDirGuard in_dir(dir.path());
  dir.WriteText("good.ini",
                R"({"jsontype": "tarnbell", "version": "19081212", "bin_path": "all.bin"})");
  const std::string absolute = (std::filesystem::canonical(dir.path()) / "good.ini").string();
  for (const std::string& line :
       {std::string("-i good.ini"), std::string("-I  good.ini  "), "-i " + absolute}) {
    const ModeRun run = RunMode(line);
    EXPECT_EQ(run.status, kExitOk) << line;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_EQ(g_upgraded_bin_path, "all.bin") << line;
  }
  EXPECT_EQ(RunMode("-i good.ini", -3).status, kExitRunFailed);
}

// An old version string gives -6, while a quoted name or an empty one is looked up as given, is
// not found and gives -2.
TEST(RunCommandLineMode, LoadFailurePrintsItsCodeAndSkipsTheUpgrade) {
  TempDir dir;
  CurrentDirGuard in_dir(dir.path());
  dir.WriteText("good.ini", R"({"jsontype": "tarnbell", "version": "19081212"})");
  dir.WriteText("old.ini", R"({"jsontype": "tarnbell", "version": "2019"})");
  struct Case {
    const char* line;
    const char* out;
  };
  const Case cases[] = {
      {"-i old.ini", "parse json failed, er =-6\n"},
      {"-i \"good.ini\"", "parse json failed, er =-2\n"},  // quotes are part of the name
      {"-i ", "parse json failed, er =-2\n"},
  };
  for (const Case& c : cases) {
    const ModeRun run = RunMode(c.line);
    EXPECT_EQ(run.status, kExitRunFailed) << c.line;
    EXPECT_EQ(run.out, c.out) << c.line;
    EXPECT_FALSE(run.upgraded) << c.line;
  }
}

// A 259-character path is still accepted and looked up; 260 characters is refused before any load,
// with its message on standard error and nothing on standard output.
TEST(RunCommandLineMode, RefusesAPathLongerThan259Characters) {
  TempDir dir;
  CurrentDirGuard in_dir(dir.path());
  // The two trailing spaces are trimmed, leaving a path of exactly 259 characters.
  const ModeRun longest = RunMode("-i " + std::string(259, 'p') + "  ");
  EXPECT_EQ(longest.out, "parse json failed, er =-2\n");  // looked for, not found

  const ModeRun too_long = RunMode("-i " + std::string(260, 'p') + "  ");
  EXPECT_EQ(too_long.status, kExitRunFailed);
  EXPECT_EQ(too_long.out, "");
  EXPECT_EQ(too_long.err, "settings file path is longer than 259 characters\n");
  EXPECT_FALSE(too_long.upgraded);
}

}  // namespace
}  // namespace tarnbell
