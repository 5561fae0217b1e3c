// Demo mode: reading TARNBELL_SIMULATE and what the program then talks to.
#include "sim/demo_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/upgrade_engine.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

TEST(DemoMode, ReadsTheSimulateVariable) {
  struct Case {
    const char* value;
    bool accepted;
    const char* letters;
  };
  const Case cases[] = {
      {"E,G", true, "EG"}, {" e , g ", true, "EG"}, {"G,E,G", true, "GE"}, {"none", true, ""},
      {"NONE", true, ""},  {"", false, ""},         {"E,,G", false, ""},   {"EG", false, ""},
      {"E;G", false, ""},  {"1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string letters = "unchanged";
    EXPECT_EQ(ParseSimulatedLetters(c.value, letters), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(letters, c.letters);
    }
  }
}

// One process-wide switch: this suite turns demo mode on once and checks what changed.
TEST(DemoMode, ReplacesTheDrivesAndOffersASerialBoard) {
  EXPECT_FALSE(DemoModeActive());
  EXPECT_EQ(DemoSerialPortPath(), "");
  ASSERT_EQ(setenv(kSimulateVariable, "g,E", 1), 0);
  ASSERT_TRUE(InstallDemoModeFromEnvironment());
  EXPECT_TRUE(DemoModeActive());
  EXPECT_EQ(DemoModeDescription(), "simulated boards on G, E");
  EXPECT_EQ(DefaultDriveAccess().PresentMask(), (1u << ('E' - 'A')) | (1u << ('G' - 'A')));
  EXPECT_EQ(FindFirstDevice(), 'E');

  // The UART page's demo port carries a whole partition write.
  const std::string port = DemoSerialPortPath();
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(DemoSerialPortPath(), port);
  testing::TempDir dir;
  auto record = std::make_unique<SettingsRecord>();
  ResetToNewDocument(*record);
  StoreTextCut(record->uartnp.wrloader_path, dir.Write("loader.bin", testing::PatternBytes(64, 1)));
  StoreTextCut(record->uartnp.serial_port, port);
  testing::SetRawRow(record->uartnp.partition[0], "0x0", "0x100", "nand",
                     dir.Write("a.img", testing::PatternBytes(0x100, 2)));
  testing::MessageLog log;
  FakeClock clock;  // the write-loader's start wait
  UpgradeEngine engine(DefaultDriveAccess(), clock);
  engine.Attach(record.get(), nullptr);
  EXPECT_EQ(engine.UartPartitionWrite(&log, &testing::MessageLog::Callback), kEngineOk)
      << log.Joined();
}

}  // namespace
}  // namespace tarnbell
