// The program itself, started as a child process the way an operator's shell starts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

extern char** environ;

namespace tarnbell {
namespace {

using testing::ReadFileText;
using testing::TempDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` in `dir`; its output goes to files in `dir`.
Outcome RunProgram(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = TARNBELL_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out_path = dir.File("stdout.txt");
  const std::string err_path = dir.File("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  Outcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return outcome;
  int wait_status = 0;
  EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  outcome.out = ReadFileText(out_path);
  outcome.err = ReadFileText(err_path);
  return outcome;
}

TEST(Program, WrongJsontypePrintsTheCodeAndFails) {
  TempDir dir;
  dir.WriteText("doc.json", R"({"jsontype": "other", "version": "19081212"})");
  const Outcome run = RunProgram(dir, {"-i", "doc.json"});
  EXPECT_EQ(run.out, "parse json failed, er =-5\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Program, UnrecognisedCommandLinePrintsOneUsageLine) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-x", "a.ini"}, {"-i"}, {"a.ini"}}) {
    const Outcome run = RunProgram(dir, args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST(Program, UpperCaseOptionWithBlanksLoadsTheNamedFile) {
  TempDir dir;
  dir.WriteText("a.ini", R"({"jsontype": "tarnbell", "version": "19081212"})");
  // The document loads and goes on to the upgrade, whose outcome depends on the boards around.
  const Outcome loaded = RunProgram(dir, {"-I  a.ini  "});
  EXPECT_EQ(loaded.out.find("parse json failed"), std::string::npos) << loaded.out;
  const Outcome missing = RunProgram(dir, {"-I  b.ini  "});
  EXPECT_EQ(missing.out, "parse json failed, er =-2\n");
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace tarnbell
