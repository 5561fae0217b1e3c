/*
 * Checks SettingsDocument::Save: the exact JSON layout, which flash-partition entries and raw rows
 * get written, and a round trip that reloads the file and re-saves the same text. Every helper
 * calls SetRecord before Save. The remaining tests cover how the file on disk is replaced. A
 * failed save leaves the old file and no extra file. Symbolic links, including chains, stay links.
 * Hard-linked files, and files in folders that take no new file, are rewritten in place. Mode,
 * owner and group are kept.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/fixed_text.h"
#include "fixtures/file_override.h"
#include "fixtures/temp_dir.h"
#include "settings/settings_document.h"

namespace tarnbell {
namespace {

using testing::ReadFileText;
using testing::TempDir;

// jsontype and version are set by the reset, which is why SetRecord accepts these records.
std::unique_ptr<SettingsRecord> NewRecord() {
  auto record = std::make_unique<SettingsRecord>();
  ResetToNewDocument(*record);
  return record;
}

// Saves `record` into `dir` and returns the file's text.
std::string SaveText(const SettingsRecord& record, const TempDir& dir) {
  // Every call writes saved.ini, so calls sharing a dir overwrite one file, and folder listings
  // count it once.
  SettingsDocument document;
  EXPECT_EQ(document.SetRecord(record), kSettingsOk);
  const std::string path = dir.File("saved.ini");
  EXPECT_EQ(document.Save(path), kSettingsOk);
  return ReadFileText(path);
}

TEST(SettingsSave, NewDocumentWritesEveryMemberInKeyOrder) {
  TempDir dir;
  // Keys come out in byte order with a four-space indent and a final newline. Empty text fields
  // are still written, while a new record writes no flash_partition member and no partition
  // tables.
  EXPECT_EQ(SaveText(*NewRecord(), dir), R"({
    "bin_path": "",
    "boot": {
        "uart_loader": "",
        "uart_serial_port": "",
        "uart_uboot": "",
        "usb_uboot_path": "",
        "usb_wrloader_path": ""
    },
    "jsontype": "tarnbell",
    "uart": {
        "fixed_ip": "",
        "gateway": "",
        "mac_address": "",
        "serial_port": "",
        "subnet_mask": "",
        "tftp_server_ip": "",
        "upload_bin_to_tftp": 0,
        "wrloader_path": ""
    },
    "uartnp": {
        "serial_port": "",
        "wrloader_path": ""
    },
    "usb": {
        "wrloader_path": ""
    },
    "usbnp": {
        "wrloader_path": ""
    },
    "version": "19081212"
}
)");
}

// Rows are written from 00 through the last filled row, every row between included. Row 3's size
// makes usbnp end at 03, so row 9 is dropped. Row 4 of uartnp alone leaves uartnp with no
// partition member.
TEST(SettingsSave, RawRowsUpToTheLastFilledOne) {
  auto record = NewRecord();
  record->usbnp.partition[1].en = 1;
  StoreText(record->usbnp.partition[3].size, "0x1000");
  // en and type alone do not make a row count as filled.
  record->usbnp.partition[9].en = 1;
  StoreText(record->uartnp.partition[4].type, "nand");
  TempDir dir;
  const std::string text = SaveText(*record, dir);
  EXPECT_NE(text.find(R"(    "usbnp": {
        "partition": {
            "00": {
                "en": 0,
                "offset": "",
                "size": "",
                "source_file": "",
                "type": ""
            },
            "01": {
                "en": 1,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("03": {
                "en": 0,
                "offset": "",
                "size": "0x1000",)"),
            std::string::npos);
  EXPECT_EQ(text.find("\"04\""), std::string::npos);
  EXPECT_EQ(text.find("\"09\""), std::string::npos);
  // find equal to rfind means the text holds exactly one "partition" key, the one under usbnp.
  EXPECT_EQ(text.find("\"partition\""), text.rfind("\"partition\""));  // not under uartnp
}

// Entries are written from id0 while each slot's id is non-empty, stopping at the first empty one.
// Slot 2 is empty, so id3 is left out.
TEST(SettingsSave, FlashPartitionEntriesUpToTheFirstGap) {
  auto record = NewRecord();
  for (int i : {0, 1, 3}) StoreText(record->flash_partition[i].id, "id" + std::to_string(i));
  record->flash_partition[1].en = 1;
  StoreText(record->flash_partition[1].label, "uboot");
  TempDir dir;
  const std::string text = SaveText(*record, dir);
  EXPECT_NE(text.find(R"(    "flash_partition": {
        "id0": {
            "en": 0,
            "label": "",
            "source_file": "",
            "user_file": ""
        },
        "id1": {
            "en": 1,
            "label": "uboot",
            "source_file": "",
            "user_file": ""
        }
    },
)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("id3"), std::string::npos);

  // With slot 0's id cleared, the very first slot is a gap, and the whole flash_partition member
  // disappears.
  record->flash_partition[0].id[0] = '\0';
  EXPECT_EQ(SaveText(*record, dir).find("flash_partition"), std::string::npos);
}

// A record with every kind of field set, text at capacity, bytes that are not UTF-8 and text
// that looks like the escape for such bytes.
std::unique_ptr<SettingsRecord> BusyRecord() {
  auto r = NewRecord();
  StoreText(r->bin_path, std::string(259, 'b'));
  StoreText(r->uart.serial_port, "COM3");
  StoreText(r->uart.gateway, std::string(31, 'g'));
  // This spells INT32_MIN without the literal 2147483648, which does not fit in an int.
  r->uart.upload_bin_to_tftp = -2147483647 - 1;
  StoreText(r->usb.wrloader_path, "/home/op/caf\xE9/wl.bin");  // a Latin-1 byte
  StoreText(r->boot.usb_uboot_path,
            "esc\x1b"
            "41 and \x1b and \xC3\xA9t\xC3\xA9");
  for (int i = 0; i < kFlashPartitionCount; ++i) {
    FlashPartitionEntry& e = r->flash_partition[i];
    StoreText(e.id, "id" + std::to_string(i));
    // en alternates 0 and 1, and each label repeats one letter, cycling from a to z.
    e.en = i % 2;
    StoreText(e.label, std::string(127, static_cast<char>('a' + i % 26)));
    StoreText(e.user_file, "\xFF\xFE\xC0\xAF\xED\xA0\x80");
  }
  // Row 63 is filled in both tables, so each is saved with all 64 rows. en = 7 checks that values
  // other than 0 and 1 survive.
  for (RawPartitionEntry* rows : {r->usbnp.partition, r->uartnp.partition}) {
    StoreText(rows[0].offset, "0x0");
    StoreText(rows[63].source_file, std::string(259, 's'));
    StoreText(rows[63].type, "emmc");
    rows[63].en = 7;
  }
  StoreText(r->uartnp.serial_port, "/dev/pts/7");
  return r;
}

TEST(SettingsSave, LoadingASavedFileGivesTheSameRecordAndTheSameFile) {
  TempDir dir;
  const auto record = BusyRecord();
  const std::string first = SaveText(*record, dir);

  SettingsDocument document;
  ASSERT_EQ(document.Load(dir.File("saved.ini")), kSettingsOk);
  auto loaded = std::make_unique<SettingsRecord>();
  // The 0x5A fill shows that GetRecord overwrites every byte, not only each text up to its
  // terminator.
  std::memset(loaded.get(), 0x5A, sizeof *loaded);
  document.GetRecord(*loaded);
  // Both records are zero past each text's terminator, so the bytes compare whole.
  EXPECT_EQ(std::memcmp(loaded.get(), record.get(), sizeof *record), 0);
  EXPECT_EQ(FieldText(loaded->usb.wrloader_path), "/home/op/caf\xE9/wl.bin");
  // The ESC-led text loads back unchanged, so it is not taken for an escape of other bytes.
  EXPECT_EQ(FieldText(loaded->boot.usb_uboot_path),
            "esc\x1b"
            "41 and \x1b and \xC3\xA9t\xC3\xA9");

  ASSERT_EQ(document.Save(dir.File("again.ini")), kSettingsOk);
  // Saving the loaded document reproduces the first file byte for byte.
  EXPECT_EQ(ReadFileText(dir.File("again.ini")), first);
}

TEST(SettingsSave, PlainUtf8IsWrittenAsItIs) {
  auto record = NewRecord();
  StoreText(record->bin_path, "/srv/Grüße/all.bin");
  TempDir dir;
  // Valid multi-byte UTF-8 is written as it is, with no escaping.
  EXPECT_NE(SaveText(*record, dir).find("\"bin_path\": \"/srv/Grüße/all.bin\""), std::string::npos);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  // Keeps only the permission and special bits, so file-type bits do not enter the comparisons.
  return st.st_mode & 07777;
}

TEST(SettingsSave, FailedSaveReportsAndLeavesTheOldFile) {
  TempDir dir;
  const std::string old_text = "previous contents\n";
  const std::string target = dir.WriteText("doc.ini", old_text);
  std::filesystem::create_directory(dir.path() / "folder");
  SettingsDocument document;
  ASSERT_EQ(document.SetRecord(*NewRecord()), kSettingsOk);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(document.Save(dir.File("missing/doc.ini")), kSettingsCannotWrite);
  // A folder path fails like a path inside a missing folder. Only the first failure's message is
  // checked.
  EXPECT_EQ(document.Save(dir.File("folder")), kSettingsCannotWrite);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write file: " + dir.File("missing/doc.ini")), std::string::npos);

  // A write that stops half-way (the file size limit) leaves the old file and no temporary.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going over RLIMIT_FSIZE makes the write fail with an error instead of
  // killing the test process.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  const int result = document.Save(target);
  ::testing::internal::GetCapturedStderr();
  // The limit and the handler are put back before any expectation, so a failing check below cannot
  // leave them in place.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(result, kSettingsCannotWrite);
  EXPECT_EQ(ReadFileText(target), old_text);
  // Only the two original entries remain, so the half-written file was removed.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"doc.ini", "folder"}));
}

TEST(SettingsSave, ReplacesAtomicallyKeepingModeAndLinks) {
  TempDir dir;
  const std::string target = dir.WriteText("doc.ini", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::filesystem::create_symlink("doc.ini", dir.path() / "link.ini");
  SettingsDocument document;
  ASSERT_EQ(document.SetRecord(*NewRecord()), kSettingsOk);

  // Saving through the link writes the file it names. The link stays a link, and the target keeps
  // its 0600 mode.
  ASSERT_EQ(document.Save(dir.File("link.ini")), kSettingsOk);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.ini"));
  EXPECT_NE(ReadFileText(target).find("\"jsontype\": \"tarnbell\""), std::string::npos);
  EXPECT_EQ(ModeOf(target), 0600u);

  ASSERT_EQ(document.Save(dir.File("new.ini")), kSettingsOk);
  // A file that did not exist before is created as 0644.
  EXPECT_EQ(ModeOf(dir.File("new.ini")), 0644u);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"doc.ini", "link.ini", "new.ini"}));
}

// Saves a new document to `path`; the code, and the error text written on failure.
int SaveNewDocument(const std::string& path) {
  SettingsDocument document;
  EXPECT_EQ(document.SetRecord(*NewRecord()), kSettingsOk);
  ::testing::internal::CaptureStderr();
  // Standard error is captured around Save and then dropped.
  const int code = document.Save(path);
  ::testing::internal::GetCapturedStderr();
  return code;
}

bool HoldsSavedDocument(const std::string& path) {
  // Looks for the jsontype member as Save writes it, which tells a saved document from the earlier
  // contents.
  return ReadFileText(path).find("\"jsontype\": \"tarnbell\"") != std::string::npos;
}

TEST(SettingsSave, ThroughAChainOfLinksTheLinksStayAndTheFileAtTheEndIsWritten) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  // link.ini -> sub/inner.ini -> ../real/doc.ini, which does not exist yet.
  std::filesystem::create_directory(dir.path() / "sub");
  // Each relative link is resolved from the folder that holds it, so ../real is reached from sub,
  // not from the top folder.
  std::filesystem::create_symlink("../real/doc.ini", dir.path() / "sub/inner.ini");
  std::filesystem::create_symlink("sub/inner.ini", dir.path() / "link.ini");

  ASSERT_EQ(SaveNewDocument(dir.File("link.ini")), kSettingsOk);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.ini"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "sub/inner.ini"));
  EXPECT_TRUE(HoldsSavedDocument(dir.File("real/doc.ini")));
  EXPECT_EQ(ModeOf(dir.File("real/doc.ini")), 0644u);

  // A loop of links is refused, and stays as it was.
  std::filesystem::create_symlink("loop_b.ini", dir.path() / "loop_a.ini");
  std::filesystem::create_symlink("loop_a.ini", dir.path() / "loop_b.ini");
  // The loop is refused, and no file is created beside its two links.
  EXPECT_EQ(SaveNewDocument(dir.File("loop_a.ini")), kSettingsCannotWrite);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "loop_a.ini"));
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"link.ini", "loop_a.ini", "loop_b.ini", "real", "sub"}));
}

// A hard-linked file is rewritten in place, so every name keeps showing the same file.
TEST(SettingsSave, AHardLinkedFileKeepsItsLinks) {
  TempDir dir;
  const std::string target = dir.WriteText("doc.ini", std::string(5000, 'o') + "\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::filesystem::create_hard_link(target, dir.path() / "other.ini");

  ASSERT_EQ(SaveNewDocument(target), kSettingsOk);
  struct stat doc {
  }, other{};
  ASSERT_EQ(stat(target.c_str(), &doc), 0);
  ASSERT_EQ(stat(dir.File("other.ini").c_str(), &other), 0);
  // Both names still share one inode with a link count of 2, so the file was rewritten rather than
  // replaced.
  EXPECT_EQ(doc.st_ino, other.st_ino);
  EXPECT_EQ(doc.st_nlink, 2u);
  EXPECT_EQ(ModeOf(target), 0600u);
  // The longer old contents are cut to the new document's length.
  auto saved = NewRecord();
  // The old 5001 bytes were longer than the new text, so the equality shows the file was cut to
  // length. This SaveText adds saved.ini, hence the three names.
  EXPECT_EQ(ReadFileText(dir.File("other.ini")), SaveText(*saved, dir));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"doc.ini", "other.ini", "saved.ini"}));
}

TEST(SettingsSave, TheReplacedFileKeepsItsOwnerAndGroup) {
  // chown to other user and group ids needs root.
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  TempDir dir;
  const std::string target = dir.WriteText("doc.ini", "old\n");
  ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);

  // The replaced file keeps its owner 4321, group 4322 and mode 0640.
  ASSERT_EQ(SaveNewDocument(target), kSettingsOk);
  struct stat saved {};
  ASSERT_EQ(stat(target.c_str(), &saved), 0);
  EXPECT_EQ(saved.st_uid, 4321u);
  EXPECT_EQ(saved.st_gid, 4322u);
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_TRUE(HoldsSavedDocument(target));
}

// A shared folder the operator may not write to, holding settings files they may write.
TEST(SettingsSave, InAFolderThatTakesNoNewFileAWritableFileIsRewrittenInPlace) {
  TempDir dir;
  const std::filesystem::path shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  const std::string writable = dir.WriteText("shared/doc.ini", std::string(5000, 'o') + "\n");
  const std::string locked = dir.WriteText("shared/locked.ini", "locked\n");
  ASSERT_EQ(chmod(writable.c_str(), 0664), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // At 0555 the folder takes no new file, so a save cannot create one there and must write an
  // existing file directly.
  ASSERT_EQ(chmod(shared.c_str(), 0555), 0);

  int saved = 0, refused = 0, created = 0;
  testing::RunWithoutFileOverride([&] {
    saved = SaveNewDocument(writable);
    refused = SaveNewDocument(locked);
    created = SaveNewDocument((shared / "new.ini").string());
  });
  chmod(shared.c_str(), 0755);

  EXPECT_EQ(saved, kSettingsOk);
  auto record = NewRecord();
  TempDir elsewhere;
  // The expected text is saved into a separate folder, so shared gains no file before its listing
  // is checked.
  EXPECT_EQ(ReadFileText(writable), SaveText(*record, elsewhere));
  EXPECT_EQ(ModeOf(writable), 0664u);
  EXPECT_EQ(refused, kSettingsCannotWrite);
  EXPECT_EQ(ReadFileText(locked), "locked\n");
  // A new name in the locked folder is refused, and the listing shows no file was left behind.
  EXPECT_EQ(created, kSettingsCannotWrite);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"doc.ini", "locked.ini"}));
}

}  // namespace
}  // namespace tarnbell
