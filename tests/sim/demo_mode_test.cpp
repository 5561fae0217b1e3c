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

// Accepted values are single letters separated by commas, with spaces and case ignored. Repeats
// are dropped and the first place kept: G,E,G gives GE. "none" in any case means no boards. An
// empty value, an empty item, letters without a comma, another separator or a digit is refused.
// letters is checked only when the value is accepted.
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

TEST(DemoMode, ReadsTheEnvironmentOnlyWhenSet) {
  ASSERT_EQ(unsetenv(kSimulateVariable), 0);
  // Only an unset variable gives nullptr.
  EXPECT_EQ(DemoBoards::FromEnvironment(), nullptr);
  ASSERT_EQ(setenv(kSimulateVariable, "x,y,zz", 1), 0);
  // Any set value gives a DemoBoards object. A value that does not parse yields one with no boards
  // and no present drives.
  const std::unique_ptr<DemoBoards> typo = DemoBoards::FromEnvironment();
  ASSERT_NE(typo, nullptr);  // a typo never reaches the machine's drives
  EXPECT_EQ(typo->Description(), "simulated boards: none");
  EXPECT_EQ(typo->drives().PresentMask(), 0u);
  ASSERT_EQ(unsetenv(kSimulateVariable), 0);
}

TEST(DemoMode, PlugsBoardsOnTheLettersAndOffersASerialBoard) {
  DemoBoards demo("GE");
  EXPECT_EQ(demo.Description(), "simulated boards on G, E");
  // Description keeps the given order G, E, while the mask sets bit letter minus 'A': E is bit 4
  // and G is bit 6. FindFirstDevice gives E, not the first letter given.
  EXPECT_EQ(demo.drives().PresentMask(), (1u << ('E' - 'A')) | (1u << ('G' - 'A')));
  FakeClock probe_clock;
  EXPECT_EQ(FindFirstDevice(demo.drives(), probe_clock), 'E');

  // The UART page's demo port carries a whole partition write.
  const std::string port = demo.SerialPortPath();
  ASSERT_FALSE(port.empty());
  // Repeated calls return the same port path.
  EXPECT_EQ(demo.SerialPortPath(), port);
  testing::TempDir dir;
  auto record = std::make_unique<SettingsRecord>();
  ResetToNewDocument(*record);
  StoreTextCut(record->uartnp.wrloader_path, dir.Write("loader.bin", testing::PatternBytes(64, 1)));
  StoreTextCut(record->uartnp.serial_port, port);
  testing::SetRawRow(record->uartnp.partition[0], "0x0", "0x100", "nand",
                     dir.Write("a.img", testing::PatternBytes(0x100, 2)));
  testing::MessageLog log;
  FakeClock clock;  // the write-loader's start wait
  UpgradeEngine engine(demo.drives(), clock);
  engine.Attach(record.get(), nullptr);
  // The whole UART partition write runs against the demo drives and port and returns kEngineOk.
  EXPECT_EQ(engine.UartPartitionWrite(&log, &testing::MessageLog::Callback), kEngineOk)
      << log.Joined();
}

}  // namespace
}  // namespace tarnbell
