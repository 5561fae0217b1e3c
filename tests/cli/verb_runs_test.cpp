// The procedure verbs in-process, on simulated drives and pseudo-terminal boards the test
// controls: failing boards, the board selection, waiting for a board, the rows written, several
// serial boards at once and production mode with boards plugged one after another.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/uart_verb.h"
#include "cli/usb_verb.h"
#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/gated_drives.h"
#include "fixtures/output_capture.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "protocol/command_request.h"
#include "settings/settings_document.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "workspace/environment.h"

namespace tarnbell {
namespace {

using nlohmann::json;

// A temporary file the verb writes to, read back once it has returned.
class VerbRunsTest : public ::testing::Test {
 protected:
  // The write-loader is also named in the usbnp and uartnp sections, so the partition-write verbs
  // find it as well as the upgrade does.
  VerbRunsTest() {
    firmware_ = testing::MakeSampleFirmware();
    dir_.Write("pack.bin", firmware_.package);
    dir_.Write("wrloader.bin", testing::PatternBytes(0x4000, 9));
    record_ = testing::UpgradeRecord(firmware_, "pack.bin", "wrloader.bin");
    StoreTextCut(record_->usbnp.wrloader_path, "wrloader.bin");
    StoreTextCut(record_->uartnp.wrloader_path, "wrloader.bin");
  }

  // Writes record_ as it stands. Options calls this, so any change to record_ must come before
  // Options.
  std::string SaveSettings() {
    SettingsDocument document;
    EXPECT_EQ(document.SetRecord(*record_), kSettingsOk);
    EXPECT_EQ(document.Save(dir_.File("settings.json")), kSettingsOk);
    return dir_.File("settings.json");
  }

  VerbOptions Options(Verb verb) {
    VerbOptions options;
    options.verb = verb;
    options.settings_path = SaveSettings();
    // JSON lines let out_.Events pick out events by name.
    options.json = true;
    return options;
  }

  int RunUsb(const VerbOptions& options, DriveAccess& drives, Clock& clock) {
    // Each call builds a fresh environment with its own LetterClaims over the given drives and
    // clock.
    Environment environment{drives, clock, "", {}, std::make_shared<LetterClaims>()};
    return RunUsbVerb(options, environment, out_.file(), err_.file());
  }

  testing::TempDir dir_;
  testing::SampleFirmware firmware_;
  std::unique_ptr<SettingsRecord> record_;
  testing::OutputCapture out_;
  testing::OutputCapture err_;
};

TEST_F(VerbRunsTest, OneFailingBoardFailsTheRunWithItsErrorInItsResult) {
  FakeClock clock;
  SimulatedDrives drives(clock);
  auto e = testing::PlugSimBoard(drives, 'E', clock);
  FaultPlan rejecting;
  rejecting.reject_image = true;
  // G rejects the image it is sent, so only G fails.
  testing::PlugSimBoard(drives, 'G', clock, rejecting);

  EXPECT_EQ(RunUsb(Options(Verb::kUpgrade), drives, clock), 1);
  const std::vector<json> results = out_.Events("result");
  ASSERT_EQ(results.size(), 2u) << out_.Text();
  for (const json& result : results) {
    SCOPED_TRACE(result.dump());
    if (result.at("slot") == "E") {
      EXPECT_EQ(result.at("ok"), true);
    } else {
      EXPECT_EQ(result.at("ok"), false);
      EXPECT_NE(result.at("code"), 0);
      EXPECT_NE(result.at("error").get<std::string>().find("ER_INVALID_UBOOT"), std::string::npos);
    }
  }
  const std::vector<json> summary = out_.Events("summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].at("ok"), 1);
  EXPECT_EQ(summary[0].at("failed"), 1);
  // E burnt once for each partition of the sample firmware, despite G's failure.
  EXPECT_EQ(e->Burns().size(), firmware_.partitions.size());
}

TEST_F(VerbRunsTest, DriveSelectionNeverOpensTheOtherBoards) {
  FakeClock clock;
  SimulatedDrives sim(clock);
  // GatedDrives wraps the simulated drives and counts opens per letter.
  testing::GatedDrives drives(sim);
  auto e = testing::PlugSimBoard(sim, 'E', clock);
  auto g = testing::PlugSimBoard(sim, 'G', clock);
  VerbOptions options = Options(Verb::kUpgrade);
  // Bit 6 is drive G.
  options.letters = 1u << ('G' - 'A');
  EXPECT_EQ(RunUsb(options, drives, clock), 0) << err_.Text();
  EXPECT_EQ(drives.opens('E'), 0);
  EXPECT_TRUE(e->Burns().empty());
  EXPECT_EQ(g->Burns().size(), firmware_.partitions.size());
}

TEST_F(VerbRunsTest, PortPathSelectionTouchesOnlyTheBoardsOnThosePorts) {
  FakeClock clock;
  SimulatedDrives sim(clock);
  testing::GatedDrives drives(sim);
  auto e = testing::PlugSimBoard(sim, 'E', clock);
  auto g = testing::PlugSimBoard(sim, 'G', clock);
  VerbOptions options = Options(Verb::kUpgrade);
  // "sim-g" is the simulated G's port path, as the records below report it.
  options.port_paths = {"sim-g"};
  EXPECT_EQ(RunUsb(options, drives, clock), 0) << err_.Text();
  EXPECT_EQ(drives.opens('E'), 0);
  EXPECT_TRUE(e->Burns().empty());
  EXPECT_EQ(g->Burns().size(), firmware_.partitions.size());
  for (const char* event : {"board", "result"}) {
    const std::vector<json> found = out_.Events(event);
    ASSERT_EQ(found.size(), 1u) << out_.Text();
    EXPECT_EQ(found[0].at("slot"), "G");
    EXPECT_EQ(found[0].at("port_path"), "sim-g");
    EXPECT_TRUE(found[0].contains("port_label"));
  }
}

// Reads a records file: one parsed record per line (each line must be whole JSON).
std::vector<json> Records(const std::string& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) records.push_back(json::parse(line));
  return records;
}

TEST_F(VerbRunsTest, RecordsLeaveOneWholeLinePerBoardWithEveryMember) {
  FakeClock clock;
  SimulatedDrives drives(clock);
  auto e = testing::PlugSimBoard(drives, 'E', clock);
  FaultPlan rejecting;
  rejecting.reject_image = true;
  testing::PlugSimBoard(drives, 'G', clock, rejecting);
  VerbOptions options = Options(Verb::kUpgrade);
  options.records = dir_.File("records/runs.jsonl");
  EXPECT_EQ(RunUsb(options, drives, clock), 1);

  const std::vector<json> records = Records(options.records);
  ASSERT_EQ(records.size(), 2u);
  for (const json& record : records) {
    SCOPED_TRACE(record.dump());
    // Every member is present in both records, the failed board's included.
    for (const char* member : {"time", "started", "procedure", "slot", "port_path", "chip_id",
                               "package", "package_sha256", "loader_sha256", "images", "bytes",
                               "seconds", "ok", "code", "error", "detail", "host", "version"}) {
      EXPECT_TRUE(record.contains(member)) << member;
    }
    EXPECT_EQ(record.at("procedure"), "upgrade");
    EXPECT_EQ(record.at("loader_sha256").get<std::string>().size(), 64u);
    const bool on_e = record.at("slot") == "E";
    EXPECT_EQ(record.at("port_path"), on_e ? "sim-e" : "sim-g");
    EXPECT_EQ(record.at("ok"), on_e);
    // ok and a zero code agree for each board.
    EXPECT_EQ(record.at("code") == 0, on_e);
  }
}

TEST_F(VerbRunsTest, RecordsGoWhereAskedAndOneThatCannotBeWrittenIsSaidOnce) {
  const std::string from_environment = dir_.File("environment.jsonl");
  // A path under a regular file cannot be created.
  const std::string unwritable = dir_.File("pack.bin") + "/runs.jsonl";  // under a file
  struct Case {
    std::string records;  // --records
    std::string written;  // the file that gets both boards' lines; "" none
  };
  // Cases: "" takes the TARNBELL_RECORDS path; "off" writes nothing; an explicit path wins over
  // the variable; an unwritable path writes nothing and is reported once.
  for (const Case& c :
       {Case{"", from_environment}, Case{"off", ""},
        Case{dir_.File("given.jsonl"), dir_.File("given.jsonl")}, Case{unwritable, ""}}) {
    SCOPED_TRACE(c.records);
    // The variable names from_environment on every pass, and the file is removed first, so its
    // existence reflects this pass only.
    ASSERT_EQ(::setenv("TARNBELL_RECORDS", from_environment.c_str(), 1), 0);
    std::remove(from_environment.c_str());
    FakeClock clock;
    SimulatedDrives drives(clock);
    testing::PlugSimBoard(drives, 'E', clock);
    testing::PlugSimBoard(drives, 'G', clock);
    VerbOptions options = Options(Verb::kUpgrade);
    options.records = c.records;
    testing::OutputCapture err;
    Environment environment{drives, clock, "", {}, std::make_shared<LetterClaims>()};
    // A record that cannot be written never fails the run.
    EXPECT_EQ(RunUsbVerb(options, environment, out_.file(), err.file()), 0);
    if (!c.written.empty()) {
      EXPECT_EQ(Records(c.written).size(), 2u);
    }
    // The environment's file appears only when no --records was given.
    EXPECT_EQ(std::ifstream(from_environment).good(), c.written == from_environment);
    if (c.records == unwritable) {
      const std::string said = err.Text();
      EXPECT_NE(said.find(unwritable), std::string::npos) << said;
      // The single newline ends the text, so there is one line even though two boards failed to
      // write their records.
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // once, for two boards
    } else {
      EXPECT_EQ(err.Text(), "");
    }
  }
  ::setenv("TARNBELL_RECORDS", "off", 1);
}

TEST_F(VerbRunsTest, WaitsForABoardPluggedLater) {
  // A real clock, because the board is plugged from another thread one second into the two-second
  // wait.
  SimulatedDrives drives(SystemClock());
  VerbOptions options = Options(Verb::kUpgrade);
  options.wait_ms = 2000;
  std::thread plug([&drives] {
    SystemClock().SleepMs(1000);
    testing::PlugSimBoard(drives, 'E', SystemClock());
  });
  EXPECT_EQ(RunUsb(options, drives, SystemClock()), 0) << err_.Text();
  plug.join();
  EXPECT_EQ(out_.Events("result").size(), 1u);
}

TEST_F(VerbRunsTest, UsbWriteWritesTheRowsByteForByte) {
  FakeClock clock;
  SimulatedDrives drives(clock);
  auto e = testing::PlugSimBoard(drives, 'E', clock);
  auto g = testing::PlugSimBoard(drives, 'G', clock);
  dir_.Write("a.img", testing::PatternBytes(0x1800, 1));
  dir_.Write("b.img", testing::PatternBytes(0x20, 2));
  // Row 2 takes the 0x1800-byte a.img; row 5 takes the 0x20-byte b.img, smaller than the row's
  // 0x100, and only the file's bytes are read back.
  testing::SetRawRow(record_->usbnp.partition[2], "0x200000", "0x1800", "nor", "a.img");
  testing::SetRawRow(record_->usbnp.partition[5], "0x10", "0x100", "nand", "b.img");
  EXPECT_EQ(RunUsb(Options(Verb::kUsbWrite), drives, clock), 0) << err_.Text() << out_.Text();
  for (const auto& board : {e, g}) {
    EXPECT_EQ(board->ReadFlash(2, 0x200000, 0x1800), testing::PatternBytes(0x1800, 1));
    EXPECT_EQ(board->ReadFlash(1, 0x10, 0x20), testing::PatternBytes(0x20, 2));
  }
  EXPECT_EQ(out_.Events("result").size(), 2u);
}

TEST_F(VerbRunsTest, UartWriteRunsEveryPortAtOnce) {
  FakeClock clock;
  SimulatedDrives drives(clock);
  SimBoardConfig config;
  // The serial opcode makes the simulated boards answer over serial; each PtyBoard exposes one of
  // them on a pseudo-terminal.
  config.opcode = kOpcodeSerial;
  config.clock = &clock;
  SimBoard board_a(config);
  SimBoard board_b(config);
  PtyBoard pty_a(board_a);
  PtyBoard pty_b(board_b);
  ASSERT_TRUE(pty_a.Start());
  ASSERT_TRUE(pty_b.Start());
  // The write-loader path is set after the reset, and the only row is a.img on partition 0.
  ResetToNewDocument(*record_);  // partition-write settings, without a package
  StoreTextCut(record_->uartnp.wrloader_path, "wrloader.bin");
  dir_.Write("a.img", testing::PatternBytes(0x180, 4));
  testing::SetRawRow(record_->uartnp.partition[0], "0x4000", "0x200", "nor", "a.img");
  VerbOptions options = Options(Verb::kUartWrite);
  options.ports = {pty_a.slave_path(), pty_b.slave_path()};
  options.records = dir_.File("runs.jsonl");
  Environment environment{drives, clock, "", {}, std::make_shared<LetterClaims>()};
  // Both ports run at once; the slots are their pseudo-terminal paths.
  EXPECT_EQ(RunUartVerb(options, environment, out_.file(), err_.file()), 0) << out_.Text();
  for (const SimBoard* board : {&board_a, &board_b}) {
    EXPECT_EQ(board->ReadFlash(2, 0x4000, 0x180), testing::PatternBytes(0x180, 4));
  }
  const std::vector<json> results = out_.Events("result");
  ASSERT_EQ(results.size(), 2u);
  // Two distinct slots, each one of the two pseudo-terminals.
  EXPECT_NE(results[0].at("slot"), results[1].at("slot"));
  for (const json& result : results) {
    EXPECT_TRUE(result.at("slot") == pty_a.slave_path() || result.at("slot") == pty_b.slave_path());
  }
  const std::vector<json> records = Records(options.records);
  ASSERT_EQ(records.size(), 2u);
  for (const json& record : records) {
    EXPECT_EQ(record.at("procedure"), "uart-write");
    EXPECT_EQ(record.at("ok"), true);
    ASSERT_EQ(record.at("images").size(), 1u);
    EXPECT_EQ(record.at("images")[0].at("sha256").get<std::string>().size(), 64u);
  }
}

TEST_F(VerbRunsTest, WatchFlashesEachPluggedBoardOnceAndStopsAtItsCount) {
  SimulatedDrives sim(SystemClock());
  testing::GatedDrives drives(sim);
  VerbOptions options = Options(Verb::kUpgrade);
  options.watch = true;
  // Watch mode flashes boards as they are plugged and returns once three boards have ended.
  options.count = 3;
  int status = -1;
  // The verb runs on its own thread; status is written there and read only after join.
  std::thread verb([&] { status = RunUsb(options, drives, SystemClock()); });
  const auto wait_until = [](const std::function<bool()>& done) {
    // Polls up to 600 times at 50 ms, about 30 s, before asserting.
    for (int i = 0; i < 600 && !done(); ++i) SystemClock().SleepMs(50);
    ASSERT_TRUE(done());
  };
  const size_t burned = firmware_.partitions.size();

  // E is held at its reconnect to the write-loader while G is plugged and flashed.
  drives.HoldAfter('E', 2);
  auto e = testing::PlugSimBoard(sim, 'E', SystemClock());
  drives.WaitUntilHeld('E');
  auto g = testing::PlugSimBoard(sim, 'G', SystemClock());
  // G is flashed completely while E is still held, so one board's stall does not block another.
  wait_until([&] { return g->Burns().size() == burned; });
  drives.Release('E');
  wait_until([&] { return e->Burns().size() == burned; });
  // E and G stay plugged, done; H is the third board.
  auto h = testing::PlugSimBoard(sim, 'H', SystemClock());
  // join returns only once the third board, H, has ended and the count of 3 is reached.
  verb.join();

  EXPECT_EQ(status, 0) << err_.Text();
  for (const auto& board : {e, g, h}) EXPECT_EQ(board->Burns().size(), burned);
  const std::vector<json> results = out_.Events("result");
  ASSERT_EQ(results.size(), 3u) << out_.Text();
  // G was flashed while E was held; the order of the result lines follows the boards' ends.
  std::set<std::string> slots;
  // Compared as a set, since the order of the results is not fixed.
  for (const json& result : results) slots.insert(result.at("slot").get<std::string>());
  EXPECT_EQ(slots, (std::set<std::string>{"E", "G", "H"}));
  // The summary counts all three boards as ok.
  EXPECT_EQ(out_.Events("summary").at(0).at("ok"), 3);
}

}  // namespace
}  // namespace tarnbell
