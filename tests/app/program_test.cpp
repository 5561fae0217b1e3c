// The program itself, started as a child process the way an operator's shell starts it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

using testing::ChildOutcome;
using testing::TempDir;

// Runs the built program with `dir` as its working directory, so relative document names resolve
// there.
ChildOutcome RunProgram(const TempDir& dir, const std::vector<std::string>& args) {
  return testing::RunChild(TARNBELL_PROGRAM, args, dir.path());
}

// A document with another jsontype is read and then refused: the code is printed on standard
// output and the exit status is 1.
TEST(Program, WrongJsontypePrintsTheCodeAndFails) {
  TempDir dir;
  dir.WriteText("doc.json", R"({"jsontype": "other", "version": "19081212"})");
  const ChildOutcome run = RunProgram(dir, {"-i", "doc.json"});
  EXPECT_EQ(run.out, "parse json failed, er =-5\n");
  EXPECT_EQ(run.status, 1);
}

// Each malformed line exits with status 2, prints nothing on standard output and puts exactly one
// line on standard error, whose only newline is its last character.
TEST(Program, UnrecognisedCommandLinePrintsOneUsageLine) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-x", "a.ini"}, {"-i"}, {"a.ini"}}) {
    const ChildOutcome run = RunProgram(dir, args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

// The option, the name and the blanks around it arrive as a single argument, and the name is still
// found.
TEST(Program, UpperCaseOptionWithBlanksLoadsTheNamedFile) {
  TempDir dir;
  dir.WriteText("a.ini", R"({"jsontype": "tarnbell", "version": "19081212"})");
  // The document loads and goes on to the upgrade, whose outcome depends on the boards around.
  const ChildOutcome loaded = RunProgram(dir, {"-I  a.ini  "});
  // Only the absence of a load failure is checked, because the upgrade that follows depends on the
  // boards present.
  EXPECT_EQ(loaded.out.find("parse json failed"), std::string::npos) << loaded.out;
  // A missing file gives code -2 and exit status 1.
  const ChildOutcome missing = RunProgram(dir, {"-I  b.ini  "});
  EXPECT_EQ(missing.out, "parse json failed, er =-2\n");
  EXPECT_EQ(missing.status, 1);
}

// /dev/stdin is a pipe in one shell line and a redirected file in the other, and both must be read
// rather than refused as unopenable.
TEST(Program, SettingsComeThroughAPipe) {
  TempDir dir;
  dir.WriteText("doc.json", R"({"jsontype": "other", "version": "19081212"})");
  // The document is read (its jsontype refused), not refused as a file that cannot be opened.
  for (const char* shell_line :
       {"cat doc.json | \"$0\" -i /dev/stdin", "\"$0\" -i /dev/stdin < doc.json"}) {
    // In sh -c, $0 is the first argument after the script, here the program's path.
    const ChildOutcome run =
        testing::RunChild("/bin/sh", {"-c", shell_line, TARNBELL_PROGRAM}, dir.path());
    EXPECT_EQ(run.out, "parse json failed, er =-5\n") << shell_line;
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Program, StartedElevatedTheWindowRefusesAndWindowlessModesDropCodeLoadingVariables) {
  TempDir dir;
  dir.WriteText("doc.json", R"({"jsontype": "other", "version": "19081212"})");
  // The first variable puts the child on the elevated paths checked below; the last two are
  // code-loading variables that are expected to be reported as cleared.
  const std::vector<std::string> elevated = {"TARNBELL_ASSUME_ELEVATED=1", "TARNBELL_DEBUG=1",
                                             "QT_PLUGIN_PATH=" + dir.path().string(),
                                             "GCONV_PATH=" + dir.path().string()};
  // With no arguments the window would start, but elevated it exits with status 1 and names the
  // udev rules file.
  const ChildOutcome window = testing::RunChild(TARNBELL_PROGRAM, {}, dir.path(), elevated);
  EXPECT_EQ(window.status, 1);
  EXPECT_NE(window.err.find("the window does not start with elevated privileges"),
            std::string::npos)
      << window.err;
  EXPECT_NE(window.err.find("99-tarnbell.rules"), std::string::npos);

  // The windowless mode still processes the document, after reporting which variables it dropped.
  const ChildOutcome windowless =
      testing::RunChild(TARNBELL_PROGRAM, {"-i", "doc.json"}, dir.path(), elevated);
  EXPECT_EQ(windowless.out, "parse json failed, er =-5\n");  // and it ran
  EXPECT_EQ(windowless.status, 1);
  const size_t line = windowless.err.find("started elevated; environment cleared of:");
  ASSERT_NE(line, std::string::npos) << windowless.err;
  // The report is cut to its own line, so the names are searched for only there.
  const std::string cleared = windowless.err.substr(line, windowless.err.find('\n', line) - line);
  EXPECT_NE(cleared.find(" QT_PLUGIN_PATH"), std::string::npos) << cleared;
  EXPECT_NE(cleared.find(" GCONV_PATH"), std::string::npos) << cleared;

  // The list command also runs while elevated, exits with status 0 and says it started elevated.
  const ChildOutcome listed = testing::RunChild(TARNBELL_PROGRAM, {"list"}, dir.path(), elevated);
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.err.find("started elevated"), std::string::npos);
}

TEST(Program, ListIsRecognisedOnlyAsTheFirstArgument) {
  TempDir dir;
  // The operator's names for the sockets show beside the port paths.
  ASSERT_EQ(::mkdir(dir.File("tarnbell").c_str(), 0700), 0);
  dir.WriteText("tarnbell/ports.json", R"({"sim-e": "Bay 1"})");
  // TARNBELL_SIMULATE provides drives E and G, and XDG_CONFIG_HOME points at the temp directory,
  // so tarnbell/ports.json names sim-e while sim-g has no name.
  const ChildOutcome listed =
      testing::RunChild(TARNBELL_PROGRAM, {"list"}, dir.path(),
                        {"TARNBELL_SIMULATE=E,G", "XDG_CONFIG_HOME=" + dir.path().string()});
  EXPECT_EQ(listed.status, 0);
  // Position 0 means the disks block opens the output and is followed directly by the serial ports
  // heading.
  EXPECT_EQ(listed.out.find("disks:\n  E:  -  removable  -  sim-e (Bay 1)\n"
                            "  G:  -  removable  -  sim-g\n"
                            "serial ports:\n"),
            0u)
      << listed.out;
  // Extra arguments, list used as a document name, or a leading blank: none of these may list
  // disks.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"list", "x"}, {"-i", "list"}, {" list"}}) {
    const ChildOutcome run = RunProgram(dir, args);
    EXPECT_NE(run.status, 0) << args[0];
    EXPECT_EQ(run.out.find("disks:"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnbell
