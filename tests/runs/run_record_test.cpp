// Run records: the line's members and escaping, where the file is, the failure detail, lines
// that stay whole when boards finish at once, and the records of real simulated runs.
#include "runs/run_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/sha256.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "protocol/command_request.h"
#include "protocol/device_error.h"
#include "runs/board_session.h"
#include "runs/run_recorder.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

// Splits the whole file on newlines and flags a last line without one, so a record torn off
// mid-line fails the test.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Each newline moves start past it, so start equals the size only when the file is empty or ends
  // with a newline.
  EXPECT_EQ(start, all.size()) << "the file ends inside a line";
  return lines;
}

TEST(RunRecordLine, OneLineWithEveryMemberInOrderEvenForNonUtf8Paths) {
  RunRecord record;
  record.time = "2026-12-12T20:01:32Z";
  record.started = "2026-12-12T20:00:02Z";
  record.procedure = "usb-write";
  record.slot = "E";
  record.chip_id = "0x4A310000";
  record.images.push_back({0x100000, 0x200000, "emmc", "/tmp/r\xFF\xFEoot.img", "ab"});
  record.bytes = 42;
  record.seconds = 1.5;
  record.code = 3;
  record.error = "line one\nline two";
  record.host = "bench-7";
  record.version = "1.0";

  const std::string line = RunRecordLine(record);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // The error's own newline has to be escaped inside the JSON, so the record's only newline is its
  // last character.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "a record is exactly one line";
  // ordered_json keeps members in file order, and parsing throws on text that is not UTF-8.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line);  // valid UTF-8
  std::vector<std::string> members;
  for (const auto& item : parsed.items()) members.push_back(item.key());
  // Every member appears even when unset, such as port_path, package and the digests.
  EXPECT_EQ(members, (std::vector<std::string>{"time", "started", "procedure", "slot", "port_path",
                                               "chip_id", "package", "package_sha256",
                                               "loader_sha256", "images", "bytes", "seconds", "ok",
                                               "code", "error", "detail", "host", "version"}));
  // Each byte that is not UTF-8 becomes an ESC character followed by its two hex digits in
  // capitals; the literal is split because a \x escape would swallow the digits after it.
  EXPECT_EQ(parsed["images"][0]["path"],
            "/tmp/r\x1B"
            "FF\x1B"
            "FEoot.img");
  EXPECT_EQ(parsed["images"][0]["offset"], 0x100000);
  EXPECT_EQ(parsed["images"][0]["type"], "emmc");
  EXPECT_EQ(parsed["ok"], false);
  EXPECT_EQ(parsed["code"], 3);
  EXPECT_EQ(parsed["error"], "line one\nline two");
  EXPECT_EQ(parsed["seconds"], 1.5);
}

TEST(RunRecordsPath, EnvironmentChoosesTheFile) {
  struct Case {
    const char* records;
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  };
  // A non-empty records value names the file and "off" turns records off; an empty one counts as
  // unset. The XDG folder is used only when absolute, else home's .local/state; with neither, no
  // file.
  const Case cases[] = {
      {nullptr, nullptr, "/home/op", "/home/op/.local/state/tarnbell/runs.jsonl"},
      {nullptr, "/var/st", "/home/op", "/var/st/tarnbell/runs.jsonl"},
      {nullptr, "relative", "/home/op", "/home/op/.local/state/tarnbell/runs.jsonl"},
      {"", nullptr, "/home/op", "/home/op/.local/state/tarnbell/runs.jsonl"},
      {"/data/line3.jsonl", "/var/st", "/home/op", "/data/line3.jsonl"},
      {"off", "/var/st", "/home/op", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // The expected path, or none, labels each case's failures.
    SCOPED_TRACE(c.path.value_or("none"));
    EXPECT_EQ(RunRecordsPath(c.records, c.xdg, c.home), c.path);
  }
}

TEST(FailureDetail, NamesWhatIsKnown) {
  // One failure with a command, SCSI status and sense bytes; the other has only an open error and
  // an errno.
  CommandFailure scsi;
  scsi.sub_command = kCmdLoadLoader;
  scsi.device_error = kErScsiStatus;
  scsi.scsi_status = 0x02;
  scsi.sense = {0x70, 0x00, 0x05};
  CommandFailure open;
  open.device_error = kErOpenDev;
  open.os_error = EACCES;
  struct Case {
    CommandFailure failure;
    std::string step;
    std::string detail;
  };
  // Parts join with "; " in order: step, command and device error, SCSI status with sense in hex,
  // errno with name and message; absent parts are left out, so an empty failure gives only the
  // step or nothing.
  const Case cases[] = {
      {scsi, "write-loader",
       "step write-loader; CMD_LOAD_LOADER ER_SCSI_STATUS; SCSI status 0x02, sense 70 00 05"},
      {open, "", "ER_OPEN_DEV; errno EACCES (Permission denied)"},
      {{}, "partition", "step partition"},
      {{}, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureDetail(c.failure, c.step), c.detail);
}

TEST(RunRecordWriter, BoardsFinishingAtOnceLeaveWholeLines) {
  testing::TempDir dir;
  // The two folders above the file do not exist yet; the writer has to create them.
  const std::string path = dir.File("state/tarnbell/runs.jsonl");  // the folders are made
  // Any report from the writer fails the test.
  RunRecordWriter writer(path, [](const std::string& message) { ADD_FAILURE() << message; });
  std::vector<std::thread> boards;
  for (int i = 0; i < 26; ++i) {
    // 26 threads append at once, each error being 3000 copies of its slot's lowercase letter, so a
    // line mixed with another shows up as a wrong error.
    boards.emplace_back([&writer, i] {
      RunRecord record;
      record.slot = std::string(1, static_cast<char>('A' + i));
      record.error = std::string(3000, static_cast<char>('a' + i));  // long lines
      EXPECT_TRUE(writer.Append(record));
    });
  }
  for (std::thread& board : boards) board.join();
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 26u);
  std::set<std::string> slots;
  for (const std::string& line : lines) {
    const nlohmann::json parsed = nlohmann::json::parse(line);
    const std::string slot = parsed["slot"];
    // Slot B must carry 3000 'b's: a line spliced from two records fails here or already in the
    // parse.
    EXPECT_EQ(parsed["error"], std::string(3000, static_cast<char>(slot[0] - 'A' + 'a')));
    slots.insert(slot);
  }
  // 26 distinct slots: no record was lost or written twice.
  EXPECT_EQ(slots.size(), 26u);
}

TEST(RunRecordWriter, AFileThatCannotBeWrittenIsReportedOnce) {
  testing::TempDir dir;
  // A regular file used as a folder, so opening the records file beneath it fails with "Not a
  // directory".
  const std::string blocker = dir.WriteText("plain-file", "x");
  std::vector<std::string> reports;
  RunRecordWriter writer(blocker + "/runs.jsonl",
                         [&reports](const std::string& message) { reports.push_back(message); });
  EXPECT_FALSE(writer.Append(RunRecord{}));
  EXPECT_FALSE(writer.Append(RunRecord{}));
  // Both appends fail, but the reporter is called only for the first.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "cannot write the run record to " + blocker + "/runs.jsonl: Not a directory");
}

// Two simulated boards run the upgrade through sessions, one of them refusing the write-loader.
class RecordedRunsTest : public ::testing::Test {
 protected:
  // Writes the sample package and a 0x18000-byte loader to disk, opens the package layout and
  // builds the upgrade settings that every job shares.
  RecordedRunsTest() {
    firmware_ = testing::MakeSampleFirmware();
    bin_ = dir_.Write("pack.bin", firmware_.package);
    loader_ = testing::PatternBytes(0x18000, 9);
    const std::string loader = dir_.Write("wrloader.bin", loader_);
    EXPECT_EQ(layout_.open_all_in_one(bin_.c_str()), kLayoutOk);
    record_ = testing::UpgradeRecord(firmware_, bin_, loader);
  }

  SessionJob Job(char letter) {
    SessionJob job;
    job.procedure = Procedure::kUsbUpgrade;
    job.slot = std::string(1, letter);
    job.letter = letter;
    // port_path is "1-" plus the slot letter, which each record is checked against.
    job.port_path = "1-" + job.slot;  // the port the board is followed by
    job.settings = record_.get();
    job.package = &layout_;
    job.drives = &drives_;
    job.clock = &clock_;
    job.digest_payloads = true;
    return job;
  }

  testing::TempDir dir_;
  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  testing::SampleFirmware firmware_;
  std::string bin_;
  std::vector<uint8_t> loader_;
  FlashLayout layout_;
  std::unique_ptr<SettingsRecord> record_;
};

TEST_F(RecordedRunsTest, EachFinishedBoardLeavesItsRecord) {
  testing::CurrentDirGuard in_dir(dir_.path());  // the run's temporary package goes there
  const std::shared_ptr<SimBoard> good = testing::PlugSimBoard(drives_, 'E', clock_);
  FaultPlan refusing_loader;
  // G's fault plan names the load-loader command, so its run ends at the write-loader step.
  refusing_loader.failing_commands = {{kCmdLoadLoader, 1}};
  testing::PlugSimBoard(drives_, 'G', clock_, refusing_loader);

  const std::string path = dir_.File("runs.jsonl");
  RunRecordWriter writer(path, [](const std::string& message) { ADD_FAILURE() << message; });
  RunRecorder recorder(writer, clock_);
  {
    // Both jobs are announced to the recorder before their sessions start.
    recorder.Expect(Job('E'));
    recorder.Expect(Job('G'));
    BoardSession e(Job('E'), recorder);
    // Leaving the block destroys both sessions; the file is read only afterwards and must already
    // hold both records.
    BoardSession g(Job('G'), recorder);
  }

  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  std::map<std::string, nlohmann::json> by_slot;
  for (const std::string& line : lines) {
    nlohmann::json parsed = nlohmann::json::parse(line);
    // The lines can come in either order, so they are keyed by slot.
    by_slot[parsed["slot"]] = parsed;
  }
  const nlohmann::json& ok = by_slot["E"];
  const nlohmann::json& ng = by_slot["G"];
  for (const nlohmann::json* record : {&ok, &ng}) {
    EXPECT_EQ((*record)["procedure"], "upgrade");
    EXPECT_EQ((*record)["package"], bin_);
    EXPECT_EQ((*record)["chip_id"], "0x4A310000");
    EXPECT_EQ((*record)["port_path"], "1-" + std::string((*record)["slot"]));
    EXPECT_EQ((*record)["loader_sha256"], Sha256Hex(loader_.data(), loader_.size()));
    // An upgrade writes no separate images, so the list is empty.
    EXPECT_TRUE((*record)["images"].empty());
    EXPECT_EQ((*record)["version"], ProgramVersion());
    EXPECT_TRUE(std::string((*record)["time"]).ends_with("Z"));
    // started is checked only for its 20-character length; time only for its closing Z.
    EXPECT_EQ(std::string((*record)["started"]).size(), 20u);
  }

  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["code"], 0);
  EXPECT_EQ(ok["error"], "");
  EXPECT_EQ(ok["detail"], "");
  // The package as the board received it, in its RAM from the buffer address.
  const uint64_t package_bytes = uint64_t{ok["bytes"]} - loader_.size();
  const std::vector<uint8_t> received =
      good->ReadMemory(good->buffer_address(), static_cast<uint32_t>(package_bytes));
  // The digest is checked against the bytes in the board's RAM, not against the file on disk.
  EXPECT_EQ(ok["package_sha256"], Sha256Hex(received.data(), received.size()));

  EXPECT_EQ(ng["ok"], false);
  EXPECT_NE(ng["code"], 0);
  // The package was never sent, so its digest is empty text.
  EXPECT_EQ(ng["package_sha256"], "");  // never sent
  // Beyond the short form, the detail carries the full sense data and the host and driver status.
  EXPECT_EQ(ng["detail"],
            "step write-loader; CMD_LOAD_LOADER ER_SCSI_STATUS; SCSI status 0x02, sense 70 00 05 "
            "00 00 00 00 0A 00 00 00 00 20 00 00 00 00 00; host status 0x00, driver status 0x08");
}

}  // namespace
}  // namespace tarnbell
