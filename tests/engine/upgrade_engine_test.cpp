// The engine's frame: the message path, the error text and the write-loader path check that
// every procedure starts with.
#include "engine/upgrade_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::MessageLog;
using testing::TempDir;

// The layout is loaded from bytes, not from a file. The record names pack.bin and a 3-byte
// loader.bin in the temp folder.
class UpgradeEngineTest : public ::testing::Test {
 protected:
  UpgradeEngineTest() {
    firmware_ = testing::MakeSampleFirmware();
    EXPECT_EQ(layout_.open_from_bytes(firmware_.package), kLayoutOk);
    record_ = testing::UpgradeRecord(firmware_, dir_.Write("pack.bin", firmware_.package),
                                     dir_.Write("loader.bin", {1, 2, 3}));
    engine_.Attach(record_.get(), &layout_);
  }

  TempDir dir_;
  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  testing::SampleFirmware firmware_;
  FlashLayout layout_;
  std::unique_ptr<SettingsRecord> record_;
  UpgradeEngine engine_{drives_, clock_};
  MessageLog log_;
};

TEST_F(UpgradeEngineTest, PrintFormatsForTheCallbackAndIsSilentWithoutOne) {
  // Print returns 0 and calls nothing while no callback is stored.
  EXPECT_EQ(engine_.Print("unheard %d", 1), 0);  // no callback stored yet

  // Any check stores the caller's callback first; its result does not matter here.
  static_cast<void>(engine_.CheckUsbPartitionWrite(&log_, &MessageLog::Callback));
  // Texts the check itself printed are counted so that only Print's lines are compared.
  const size_t before = log_.Texts().size();
  EXPECT_EQ(engine_.Print("[%c:\\] %s 100%%", 'E', "done"), 0);
  const std::string long_text(5000, 'x');
  engine_.Print("%s", long_text.c_str());

  const std::vector<std::string> texts = log_.Texts();
  ASSERT_EQ(texts.size(), before + 2);
  EXPECT_EQ(texts[before], "[E:\\] done 100%");
  // The 5000-character argument comes through cut to 4095 characters.
  EXPECT_EQ(texts[before + 1], std::string(4095, 'x'));
}

// A later successful check does not clear the error text left by an earlier failure.
TEST_F(UpgradeEngineTest, ErrorTextSurvivesALaterSuccess) {
  record_->usbnp.wrloader_path[0] = '\0';
  EXPECT_EQ(engine_.CheckUsbPartitionWrite(&log_, &MessageLog::Callback), kEngineBadPath);
  StoreTextCut(record_->usbnp.wrloader_path, dir_.File("loader.bin"));
  EXPECT_EQ(engine_.CheckUsbPartitionWrite(&log_, &MessageLog::Callback), kEngineOk);
  EXPECT_STREQ(engine_.GetErrorText(), "invalid WrLoader file path.\r\n");
}

// Each check reads its own write-loader path field. Both an empty path and an existing empty file
// give kEngineBadPath, and the error text is also logged with an "[ERR] " prefix.
TEST_F(UpgradeEngineTest, EveryCheckRefusesAnEmptyWriteLoaderPathOrAnEmptyFile) {
  struct Check {
    const char* name;
    // Points at the record field to overwrite, so one loop covers all three checks.
    char (*path)[260];
    std::function<int()> run;
  };
  const Check checks[] = {
      {"usb upgrade", &record_->usb.wrloader_path,
       [&] { return engine_.CheckUsbUpgrade(&log_, &MessageLog::Callback); }},
      {"usb partition write", &record_->usbnp.wrloader_path,
       [&] { return engine_.CheckUsbPartitionWrite(&log_, &MessageLog::Callback); }},
      {"uart partition write", &record_->uartnp.wrloader_path,
       [&] { return engine_.CheckUartPartitionWrite(&log_, &MessageLog::Callback); }},
  };
  // The file exists but holds 0 bytes.
  const std::string empty_file = dir_.Write("empty.bin", {});
  struct Loader {
    std::string path;
    std::string error_text;
  };
  const Loader loaders[] = {
      {"", "invalid WrLoader file path.\r\n"},
      {empty_file, "invalid WrLoader file path: " + empty_file + "\r\n"},
  };
  for (const Check& check : checks) {
    for (const Loader& loader : loaders) {
      SCOPED_TRACE(std::string(check.name) + " with '" + loader.path + "'");
      StoreTextCut(*check.path, loader.path);
      EXPECT_EQ(check.run(), kEngineBadPath);
      EXPECT_EQ(engine_.GetErrorText(), loader.error_text);
      EXPECT_EQ(log_.Texts().back(), "[ERR] " + loader.error_text);
    }
  }
}

// A missing entry is refused, but any existing entry passes, including a folder.
TEST_F(UpgradeEngineTest, WriteLoaderPathMustNameAnExistingEntry) {
  struct Case {
    std::string path;
    int result;
    std::string error_text;
  };
  const Case cases[] = {
      {dir_.File("absent.bin"), kEngineBadPath,
       "invalid WrLoader file path: " + dir_.File("absent.bin") + "\r\n"},
      {dir_.path().string(), kEngineOk, ""},  // a directory exists too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StoreTextCut(record_->usbnp.wrloader_path, c.path);
    EXPECT_EQ(engine_.CheckUsbPartitionWrite(&log_, &MessageLog::Callback), c.result);
    if (c.result != kEngineOk) {
      EXPECT_EQ(engine_.GetErrorText(), c.error_text);
    }
  }
}

// The write-loader is valid, so only the empty port fails. The UART check logs it with a
// "[HOST][ERR]" prefix and a trailing "\r\n" that the error text lacks.
TEST_F(UpgradeEngineTest, UartCheckRefusesAnEmptyComPort) {
  record_->uartnp.serial_port[0] = '\0';
  StoreTextCut(record_->uartnp.wrloader_path, dir_.File("loader.bin"));
  EXPECT_EQ(engine_.CheckUartPartitionWrite(&log_, &MessageLog::Callback), kEngineEmptyComPort);
  EXPECT_STREQ(engine_.GetErrorText(), "com port cannot be empty.");
  EXPECT_EQ(log_.Texts().back(), "[HOST][ERR] com port cannot be empty.\r\n");
}

// ConsoleHook takes raw board bytes and hands them on with no formatting, so "%s" stays literal.
TEST_F(UpgradeEngineTest, ConsoleHookPassesBoardTextUnformatted) {
  // Called for the callback it stores; its result does not matter here.
  static_cast<void>(engine_.CheckUsbPartitionWrite(&log_, &MessageLog::Callback));
  const size_t before = log_.Texts().size();
  const uint8_t chatter[] = {'5', '0', '%', 's', '\033', '[', '3', '1', 'm', '\r', '\n'};
  UpgradeEngine::ConsoleHook(&engine_, chatter, sizeof(chatter));
  const uint8_t with_zero[] = {'a', 'b', '\0', 'c', '\n'};
  UpgradeEngine::ConsoleHook(&engine_, with_zero, sizeof(with_zero));

  const std::vector<std::string> texts = log_.Texts();
  ASSERT_EQ(texts.size(), before + 2);
  EXPECT_EQ(texts[before], "50%s\033[31m\r\n");
  // The bytes after the zero, "c\n", do not appear in the text.
  EXPECT_EQ(texts[before + 1], "ab");  // a zero byte ends its line's text
}

}  // namespace
}  // namespace tarnbell
