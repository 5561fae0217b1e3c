/*
 * Drives SettingsDocument::Load with files written to a temporary folder. Each test checks the
 * result code, the text written to standard error, and the record that GetRecord copies out
 * afterwards. A table of cases maps malformed or out-of-range documents to each error code. The
 * named tests cover opening failures, FIFOs, the size limit, how flash-partition and raw-row keys
 * select array slots, and how a failed load keeps what it stored before failing. The last test
 * checks that SetRecord judges jsontype, then version, before it replaces the held record.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/fixed_text.h"
#include "fixtures/temp_dir.h"
#include "settings/settings_document.h"

namespace tarnbell {
namespace {

using testing::TempDir;

// A document with the two required members, followed by `members` (a comma-led JSON fragment).
std::string Doc(const std::string& members = "") {
  // Members are spliced in just before the closing brace, so cases can build invalid JSON on the
  // same base. For example, Doc(",") ends in "19081212",} and the parser refuses it.
  return R"({"jsontype": "tarnbell", "version": "19081212")" + members + "}";
}

// The record is filled by GetRecord even when Load fails, so tests can inspect what a failed load
// left behind.
struct Loaded {
  int code;
  // With this default initializer, brace-initializing Loaded from the code alone still allocates a
  // record.
  std::unique_ptr<SettingsRecord> record = std::make_unique<SettingsRecord>();
};

// Every call uses its own TempDir and SettingsDocument, so no held record carries over between
// cases. GetRecord runs whatever code Load returned.
Loaded LoadText(const std::string& text) {
  TempDir dir;
  SettingsDocument document;
  Loaded loaded{document.Load(dir.WriteText("doc.ini", text))};
  document.GetRecord(*loaded.record);
  return loaded;
}

// The name becomes the gtest parameter name through the lambda at the end of the instantiation. It
// must therefore hold only letters, digits and underscores.
struct CodeCase {
  const char* name;
  std::string text;
  int code;
};

class LoadCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(LoadCodeTest, ReturnsCode) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadText(GetParam().text).code, GetParam().code);
  ::testing::internal::GetCapturedStderr();
}

// 259 bytes is the longest bin_path that loads, and 260 is refused. BusyRecord in the save tests
// stores the same 259.
const std::string k260(260, 'a');
const std::string k259(259, 'a');

// A missing jsontype or version counts as bad JSON, while a present but wrong one gets its own
// code. jsontype is judged first, so {"jsontype": "x"} with no version still gives BadJsonType.
// id64 is one past the last slot, fp[63]. id00000000000005 names slot 5 yet is refused as too
// long, because the key's own spelling is stored in the entry's id. Numbers outside int32,
// including -2147483649.5, are refused rather than truncated.
INSTANTIATE_TEST_SUITE_P(
    Codes, LoadCodeTest,
    ::testing::Values(
        CodeCase{"MinimalDocument", Doc(), kSettingsOk},
        CodeCase{"ByteOrderMark", "\xEF\xBB\xBF" + Doc(), kSettingsOk},
        CodeCase{"UnknownMembersIgnored", Doc(R"(, "extra": [1], "usb": {"x": null})"),
                 kSettingsOk},
        CodeCase{"EmptyFile", "", kSettingsBadJson},
        CodeCase{"TrailingComma", Doc(R"(, "bin_path": "a",)"), kSettingsBadJson},
        CodeCase{"TextAfterValue", Doc() + " x", kSettingsBadJson},
        CodeCase{"InvalidUtf8InString", Doc(", \"bin_path\": \"caf\xE9\""), kSettingsBadJson},
        CodeCase{"NumberBeyondDouble", Doc(R"(, "uart": {"upload_bin_to_tftp": 1e400})"),
                 kSettingsBadJson},
        CodeCase{"TopLevelArray", "[" + Doc() + "]", kSettingsBadJson},
        CodeCase{"JsontypeMissing", R"({"version": "19081212"})", kSettingsBadJson},
        CodeCase{"VersionMissing", R"({"jsontype": "tarnbell"})", kSettingsBadJson},
        CodeCase{"JsontypeOtherCase", R"({"jsontype": "Tarnbell", "version": "19081212"})",
                 kSettingsBadJsonType},
        CodeCase{"JsontypeNotString", R"({"jsontype": 1, "version": "19081212"})",
                 kSettingsBadJsonType},
        CodeCase{"JsontypeCheckedBeforeVersion", R"({"jsontype": "x"})", kSettingsBadJsonType},
        CodeCase{"VersionAsNumber", R"({"jsontype": "tarnbell", "version": 19081212})",
                 kSettingsBadVersion},
        CodeCase{"PartitionId64", Doc(R"(, "flash_partition": {"id64": {}})"),
                 kSettingsBadPartitionIndex},
        CodeCase{"PartitionIdHuge",
                 Doc(R"(, "flash_partition": {"id99999999999999999999999": {}})"),
                 kSettingsBadPartitionIndex},
        CodeCase{"BinPathAtCapacity", Doc(R"(, "bin_path": ")" + k259 + "\""), kSettingsOk},
        CodeCase{"BinPathTooLong", Doc(R"(, "bin_path": ")" + k260 + "\""), kSettingsValueTooLong},
        CodeCase{"PartitionKeyTooLong", Doc(R"(, "flash_partition": {"id00000000000005": {}})"),
                 kSettingsValueTooLong},
        CodeCase{"TextWithNul", Doc(R"(, "usb": {"wrloader_path": "a\u0000b"})"),
                 kSettingsValueTooLong},
        CodeCase{"NumberAboveInt32", Doc(R"(, "uart": {"upload_bin_to_tftp": 2147483648})"),
                 kSettingsValueTooLong},
        CodeCase{"FractionBelowInt32", Doc(R"(, "uart": {"upload_bin_to_tftp": -2147483649.5})"),
                 kSettingsValueTooLong},
        CodeCase{"LabelAsNumber", Doc(R"(, "flash_partition": {"id1": {"label": 5}})"),
                 kSettingsWrongJsonType},
        CodeCase{"EnAsString", Doc(R"(, "flash_partition": {"id1": {"en": "1"}})"),
                 kSettingsWrongJsonType},
        CodeCase{"NullText", Doc(R"(, "bin_path": null)"), kSettingsWrongJsonType},
        CodeCase{"FlashPartitionArray", Doc(R"(, "flash_partition": [])"), kSettingsWrongJsonType},
        CodeCase{"PartitionEntryNotObject", Doc(R"(, "flash_partition": {"id1": "x"})"),
                 kSettingsWrongJsonType},
        CodeCase{"SectionNotObject", Doc(R"(, "boot": "x")"), kSettingsWrongJsonType},
        CodeCase{"RawTableNotObject", Doc(R"(, "uartnp": {"partition": []})"),
                 kSettingsWrongJsonType},
        CodeCase{"RawRowNotObject", Doc(R"(, "usbnp": {"partition": {"05": 1}})"),
                 kSettingsWrongJsonType},
        CodeCase{"PartitionKeyTooShort", Doc(R"(, "flash_partition": {"id": {}})"),
                 kSettingsShortPartitionKey}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Only "id" followed by decimal digits names a partition, and each partition once; anything else
// fails the load naming the key, whatever else the table holds.
TEST(SettingsLoad, FlashPartitionKeyThatIsNotIdAndDigitsOrNamesAPartitionTwiceFails) {
  // message is the part of the standard-error line that follows "settings key ".
  struct Case {
    const char* table;
    const char* message;
  } cases[] = {
      {R"("id0": {"label": "real"}, "idz1": {})", "\"flash_partition.idz1\" is not"},
      {R"("id1": {}, "xx1": {})", "\"flash_partition.xx1\" is not"},
      {R"("ID1": {})", "\"flash_partition.ID1\" is not"},
      {R"("id-1": {})", "\"flash_partition.id-1\" is not"},
      {R"("id+5": {})", "\"flash_partition.id+5\" is not"},
      {R"("id 3": {})", "\"flash_partition.id 3\" is not"},
      {R"("id3 ": {})", "\"flash_partition.id3 \" is not"},
      {R"("id7x": {})", "\"flash_partition.id7x\" is not"},
      {R"("id0x1": {})", "\"flash_partition.id0x1\" is not"},
      {R"("id1": {}, "id01": {})", "\"flash_partition.id1\" names partition 1 a second time"},
      {R"("id7": {}, "id007": {}, "id9": {})",
       "\"flash_partition.id7\" names partition 7 a second time"},
  };
  // In the first case, a valid id0 entry beside the bad key does not save the load; the bad key
  // alone decides the code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ::testing::internal::CaptureStderr();
    // Each table becomes the whole flash_partition member of an otherwise minimal document.
    const Loaded loaded = LoadText(Doc(std::string(R"(, "flash_partition": {)") + c.table + "}"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.code, kSettingsBadPartitionKey);
    // In the duplicate cases, the expected message names id1 and id7, the spellings that sort
    // after id01 and id007. Both spellings parse to the same decimal number.
    EXPECT_NE(err.find(std::string("settings key ") + c.message), std::string::npos) << err;
  }
}

// A folder is refused like a missing path, with the same one-line message naming the path exactly
// as given.
TEST(SettingsLoad, MissingFileAndFolderCannotBeOpened) {
  TempDir dir;
  for (const std::string& path : {dir.File("absent.ini"), dir.path().string()}) {
    SettingsDocument document;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(document.Load(path), kSettingsCannotOpen) << path;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot open file: " + path + "\n");
  }
}

TEST(SettingsLoad, FifoLoadsLikeAFile) {
  TempDir dir;
  const std::string fifo = dir.File("doc.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // POSIX open with O_WRONLY | O_NONBLOCK fails on a FIFO until a reader has it open. The thread
  // therefore retries every 10 ms, up to 500 times, while the main thread's Load opens the read
  // end.
  std::thread writer([&] {
    // Waits for the reader for at most five seconds, so a load that gave up cannot hang the test.
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This assertion only returns from the lambda, so the join below still runs.
    ASSERT_GE(fd, 0);
    const std::string text = Doc(R"(, "bin_path": "fw.bin")");
    // The document goes in one write. The close that follows gives the reader end-of-file, which
    // Load needs before it can finish.
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  });
  SettingsDocument document;
  // Load blocks in open until the writer thread connects, then reads to end-of-file like a regular
  // file.
  EXPECT_EQ(document.Load(fifo), kSettingsOk);
  writer.join();
  auto record = std::make_unique<SettingsRecord>();
  document.GetRecord(*record);
  EXPECT_EQ(FieldText(record->bin_path), "fw.bin");
}

TEST(SettingsLoad, FileBeyondTheSizeLimitIsRefusedWithItsOwnLine) {
  TempDir dir;
  // Padding after a valid document: the limit, not the parser, refuses it.
  const std::string document_text = Doc();
  // Trailing spaces are valid JSON, so the two files differ only in size: exactly
  // kMaxSettingsFileBytes, and one byte more.
  const std::string at_limit = dir.WriteText(
      "limit.ini", document_text + std::string(kMaxSettingsFileBytes - document_text.size(), ' '));
  const std::string beyond = dir.WriteText(
      "big.ini",
      document_text + std::string(kMaxSettingsFileBytes + 1 - document_text.size(), ' '));
  SettingsDocument document;
  EXPECT_EQ(document.Load(at_limit), kSettingsOk);
  ::testing::internal::CaptureStderr();
  // The same document object is reused. The oversized file is refused as CannotOpen, not as a
  // parse code.
  EXPECT_EQ(document.Load(beyond), kSettingsCannotOpen);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings file is larger than 16777216 bytes: " + beyond + "\n");
}

TEST(SettingsLoad, SyntaxErrorWritesParserMessage) {
  ::testing::internal::CaptureStderr();
  // Doc(",") leaves a trailing comma. Only "parse error" and the final newline are checked, since
  // the rest of the wording comes from the parser.
  EXPECT_EQ(LoadText(Doc(",")).code, kSettingsBadJson);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("parse error"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(SettingsLoad, RefusalNamesTheMember) {
  ::testing::internal::CaptureStderr();
  // The type value is too long for its field, and the message gives its full dotted path,
  // including the raw-row key 02.
  LoadText(Doc(R"(, "usbnp": {"partition": {"02": {"type": "nand-flash-of-a-long-name"}}})"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings value \"usbnp.partition.02.type\" does not fit its field\n");
}

TEST(SettingsLoad, MinimalDocumentGivesNewDocumentRecord) {
  const Loaded loaded = LoadText(Doc());
  ASSERT_EQ(loaded.code, kSettingsOk);
  auto expected = std::make_unique<SettingsRecord>();
  ResetToNewDocument(*expected);
  // memcmp covers the whole record, so GetRecord must reproduce ResetToNewDocument byte for byte,
  // including bytes past each terminator.
  EXPECT_EQ(std::memcmp(loaded.record.get(), expected.get(), sizeof *expected), 0);
}

// A second Load must reset the held record rather than merge into it: bin_path from a.ini is gone
// after b.ini loads.
TEST(SettingsLoad, ClearsTheRecordOfAnEarlierLoad) {
  TempDir dir;
  SettingsDocument document;
  ASSERT_EQ(document.Load(dir.WriteText("a.ini", Doc(R"(, "bin_path": "all.bin")"))), 0);
  ASSERT_EQ(document.Load(dir.WriteText("b.ini", Doc())), 0);
  auto record = std::make_unique<SettingsRecord>();
  document.GetRecord(*record);
  EXPECT_EQ(FieldText(record->bin_path), "");
}

// Keys are read as decimal with leading zeros allowed: id07 fills slot 7 and keeps its spelling in
// id. en takes true as 1 and truncates 2.9 to 2. Slot 1 was never named, so its id stays empty.
TEST(SettingsLoad, FlashPartitionKeysNameEntriesByTheirDecimalNumber) {
  const Loaded loaded = LoadText(Doc(R"(, "flash_partition": {
      "id07": {"en": 1, "label": "kernel", "source_file": "k.img"},
      "id0": {"en": true},
      "id3": {"user_file": "mine.img"},
      "id63": {"label": "rootfs", "en": 2.9}})"));
  ASSERT_EQ(loaded.code, kSettingsOk);
  const auto& fp = loaded.record->flash_partition;
  EXPECT_EQ(FieldText(fp[7].id), "id07");
  EXPECT_EQ(fp[7].en, 1);
  EXPECT_EQ(FieldText(fp[7].label), "kernel");
  EXPECT_EQ(FieldText(fp[7].source_file), "k.img");
  EXPECT_EQ(FieldText(fp[0].id), "id0");
  EXPECT_EQ(fp[0].en, 1);
  EXPECT_EQ(FieldText(fp[3].id), "id3");
  EXPECT_EQ(FieldText(fp[3].user_file), "mine.img");
  EXPECT_EQ(FieldText(fp[63].id), "id63");
  EXPECT_EQ(fp[63].en, 2);
  EXPECT_EQ(FieldText(fp[1].id), "");
}

// Only two-digit keys from 00 to 63 select a row; "5" and "64" are skipped without error. "05"
// fills row 5, so its offset is 0x100, not 0x5. Row 0 of usbnp stays empty, and en -3.7 truncates
// toward zero to -3.
TEST(SettingsLoad, RawRowsAreKeyedByTwoDigits) {
  const Loaded loaded = LoadText(Doc(R"(, "usbnp": {"wrloader_path": "wl.bin", "partition": {
      "5": {"offset": "0x5"}, "64": {"offset": "0x64"},
      "05": {"en": 1, "offset": "0x100", "size": "0x200", "type": "emmc", "source_file": "r.img"},
      "63": {"en": false, "offset": "0x63"}}},
      "uartnp": {"serial_port": "/dev/ttyUSB0", "partition": {"00": {"en": -3.7}}})"));
  ASSERT_EQ(loaded.code, kSettingsOk);
  const SettingsRecord& r = *loaded.record;
  EXPECT_EQ(FieldText(r.usbnp.wrloader_path), "wl.bin");
  EXPECT_EQ(r.usbnp.partition[5].en, 1);
  EXPECT_EQ(FieldText(r.usbnp.partition[5].offset), "0x100");
  EXPECT_EQ(FieldText(r.usbnp.partition[5].size), "0x200");
  EXPECT_EQ(FieldText(r.usbnp.partition[5].type), "emmc");
  EXPECT_EQ(FieldText(r.usbnp.partition[5].source_file), "r.img");
  EXPECT_EQ(FieldText(r.usbnp.partition[63].offset), "0x63");
  EXPECT_EQ(FieldText(r.usbnp.partition[0].offset), "");
  EXPECT_EQ(FieldText(r.uartnp.serial_port), "/dev/ttyUSB0");
  EXPECT_EQ(r.uartnp.partition[0].en, -3);
}

// The failure at id99 keeps the usb loader and id1's label, which were already stored. boot,
// handled after flash_partition here, stays empty.
TEST(SettingsLoad, FailedPartitionKeyKeepsEarlierEntriesAndSkipsLaterSections) {
  const Loaded loaded = LoadText(Doc(R"(, "usb": {"wrloader_path": "wl.bin"},
      "flash_partition": {"id1": {"label": "a"}, "id99": {}},
      "boot": {"uart_loader": "l.bin"})"));
  EXPECT_EQ(loaded.code, kSettingsBadPartitionIndex);
  EXPECT_EQ(FieldText(loaded.record->usb.wrloader_path), "wl.bin");
  EXPECT_EQ(FieldText(loaded.record->flash_partition[1].label), "a");
  EXPECT_EQ(FieldText(loaded.record->boot.uart_loader), "");
}

TEST(SettingsSetRecord, ChecksTypeAndVersionAndKeepsHeldRecordOnFailure) {
  TempDir dir;
  SettingsDocument document;
  ASSERT_EQ(document.Load(dir.WriteText("a.ini", Doc(R"(, "bin_path": "all.bin")"))), 0);

  auto source = std::make_unique<SettingsRecord>();
  // All zero bytes give an empty jsontype, which SetRecord refuses before it looks at the version.
  std::memset(source.get(), 0, sizeof *source);
  EXPECT_EQ(document.SetRecord(*source), kSettingsBadJsonType);
  StoreText(source->jsontype, "tarnbell");
  StoreText(source->version, "19081213");
  // A version other than "19081212" is refused once jsontype is right.
  EXPECT_EQ(document.SetRecord(*source), kSettingsBadVersion);

  auto held = std::make_unique<SettingsRecord>();
  document.GetRecord(*held);
  // Neither refusal touched the held record, which still has the bin_path from a.ini.
  EXPECT_EQ(FieldText(held->bin_path), "all.bin");

  ResetToNewDocument(*source);
  EXPECT_EQ(document.SetRecord(*source), kSettingsOk);
  document.GetRecord(*held);
  EXPECT_EQ(FieldText(held->bin_path), "");
}

}  // namespace
}  // namespace tarnbell
