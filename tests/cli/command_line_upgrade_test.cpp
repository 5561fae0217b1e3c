// The windowless upgrade: the program run as an operator's script runs it, against simulated
// boards (demo mode), and the board choice checked in-process on simulated drives.
#include "cli/command_line_upgrade.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/child_process.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "settings/settings_document.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::TempDir;

const char kUpgradeText[] =
    "prepare all-in-one bin\r\nconnecting...\r\nprepare write-loader\r\n"
    "upload write-loader to remote\r\nwait for write-loader ready\r\n"
    "upload all-in-one to remote\r\nfinish\r\n";

// A folder with a sample package, a write-loader and the record of an upgrade from them (paths
// relative to the folder, as documents usually hold them).
class WindowlessUpgradeTest : public ::testing::Test {
 protected:
  // Writes the package and a 0x8000-byte patterned write-loader into the temporary folder, then
  // builds the record with paths relative to that folder, so a run only finds the files when its
  // working folder is dir_.
  WindowlessUpgradeTest() {
    firmware_ = testing::MakeSampleFirmware();
    dir_.Write("pack.bin", firmware_.package);
    dir_.Write("wrloader.bin", testing::PatternBytes(0x8000, 4));
    record_ = testing::UpgradeRecord(firmware_, "pack.bin", "wrloader.bin");
  }

  // Saves record_ as it stands at each call, so changes made to it before the call reach the
  // child. The child runs in dir_ so that "settings.json" and the record's relative paths resolve
  // there. Records default to "off", so no run record is written unless a test names a file.
  testing::ChildOutcome RunProgram(const char* simulate, const std::string& records = "off") {
    SettingsDocument document;
    // EXPECT rather than ASSERT: a fatal assertion cannot return from a function that returns a
    // value, so a failed save shows up as a failure and the child still runs.
    EXPECT_EQ(document.SetRecord(*record_), kSettingsOk);
    EXPECT_EQ(document.Save(dir_.File("settings.json")), kSettingsOk);
    return testing::RunChild(
        TARNBELL_PROGRAM, {"-i", "settings.json"}, dir_.path(),
        {std::string("TARNBELL_SIMULATE=") + simulate, "TARNBELL_RECORDS=" + records});
  }

  TempDir dir_;
  testing::SampleFirmware firmware_;
  std::unique_ptr<SettingsRecord> record_;
};

TEST_F(WindowlessUpgradeTest, UpgradesTheBoardAndSucceeds) {
  // "E" makes the child simulate one board on drive E.
  const testing::ChildOutcome run = RunProgram("E");
  EXPECT_EQ(run.out, kUpgradeText);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("simulated boards on E"), std::string::npos) << run.err;
  // The temporary package is gone again.
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"pack.bin", "settings.json", "wrloader.bin"}));
}

TEST_F(WindowlessUpgradeTest, EachRunLeavesItsRecordAndTheConsoleStaysTheSame) {
  TempDir records_dir;
  const std::string records = records_dir.File("runs.jsonl");
  const testing::ChildOutcome ok = RunProgram("E", records);
  EXPECT_EQ(ok.out, kUpgradeText);
  EXPECT_EQ(ok.status, 0);
  // Points partition 2 at a file that does not exist, so the second run fails; its record's error
  // names that partition 'uboot'.
  StoreTextCut(record_->flash_partition[2].user_file, "gone.bin");
  const testing::ChildOutcome failed = RunProgram("E", records);
  EXPECT_EQ(failed.status, 1);

  std::ifstream in(records);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // Both runs append to the same file, so there are exactly two lines and the successful run comes
  // first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["procedure"], "upgrade");
  EXPECT_EQ(lines[0]["slot"], "E");
  EXPECT_EQ(lines[0]["package"], "pack.bin");
  // 64 is the length of a SHA-256 digest written as hex.
  EXPECT_EQ(std::string(lines[0]["package_sha256"]).size(), 64u);
  EXPECT_EQ(lines[1]["ok"], false);
  // -2 is the same code the console prints as er_upgrade=-2 when a partition file cannot be opened
  // (see the "upgrade fails" case below).
  EXPECT_EQ(lines[1]["code"], -2);
  EXPECT_EQ(lines[1]["error"], "on partition 'uboot', unable to open file: 'gone.bin'");
}

TEST_F(WindowlessUpgradeTest, ARecordThatCannotBeWrittenIsSaidOnStandardErrorOnly) {
  // A regular file used as a folder makes the record write fail with ENOTDIR. The upgrade itself
  // still prints the usual text and exits 0.
  const std::string blocker = dir_.WriteText("plain-file", "x");
  const testing::ChildOutcome run = RunProgram("E", blocker + "/runs.jsonl");
  EXPECT_EQ(run.out, kUpgradeText);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(
      run.err.find("cannot write the run record to " + blocker + "/runs.jsonl: Not a directory\n"),
      std::string::npos)
      << run.err;
}

TEST_F(WindowlessUpgradeTest, EveryRunThatUpgradesNothingFails) {
  struct Case {
    const char* name;
    const char* simulate;
    const char* bin_path;
    const char* wrloader_path;
    const char* user_file;
    std::string out;
  };
  // Each case changes only the three record fields below. The expected standard output is compared
  // whole; an empty string means the run prints nothing there.
  const Case cases[] = {
      {"no package named", "E", "", "wrloader.bin", "",
       "command line not support to update firmware via direct to write partition via "
       "write-loader"},
      // The package reader's own lines come first, as it gives them.
      {"not a package", "E", "wrloader.bin", "wrloader.bin", "",
       "ruvizuz:-2\r\nruvizuz:-6\r\nfailed to parse fdt, er =-11\n"},
      {"package missing", "E", "gone.bin", "wrloader.bin", "",
       "cannot open file: gone.bin\nfailed to parse fdt, er =-2\n"},
      {"no write-loader named", "E", "pack.bin", "", "", ""},
      {"no board", "none", "pack.bin", "wrloader.bin", "", "unable to find usb device."},
      {"upgrade fails", "E", "pack.bin", "wrloader.bin", "gone.bin",
       "[ERR] on partition 'uboot', unable to open file: 'gone.bin'\r\n"
       "unable to update fw via usb. er_upgrade=-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three fields are set on every pass, so no case inherits the previous case's changes to
    // record_.
    StoreTextCut(record_->bin_path, c.bin_path);
    StoreTextCut(record_->usb.wrloader_path, c.wrloader_path);
    StoreTextCut(record_->flash_partition[2].user_file, c.user_file);
    // "none" simulates no board at all, which gives the "unable to find usb device." line.
    const testing::ChildOutcome run = RunProgram(c.simulate);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(WindowlessUpgradeTest, FirstBoardIsUpgradedWhenSeveralArePlugged) {
  // The upgrade runs in this process here, so the working folder is switched to dir_ for the
  // record's relative paths and restored when the guard goes out of scope.
  const testing::CurrentDirGuard cwd(dir_.path());
  FakeClock clock;
  SimulatedDrives drives(clock);
  SimBoardConfig config;
  config.clock = &clock;
  auto board_e = std::make_shared<SimBoard>(config);
  auto board_g = std::make_shared<SimBoard>(config);
  // G is plugged before E, yet only E is burnt below, so the board chosen is not simply the first
  // one plugged.
  drives.PlugBoard('G', board_g);
  drives.PlugBoard('E', board_e);

  ::testing::internal::CaptureStdout();
  const int result = RunCommandLineUpgrade(*record_, drives, clock);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kUpgradeText);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(board_e->Burns().empty());
  EXPECT_TRUE(board_g->Burns().empty());
  // G is never touched and stays in its boot ROM state.
  EXPECT_EQ(board_g->state(), SimBoardState::kBootRom);
}

}  // namespace
}  // namespace tarnbell
