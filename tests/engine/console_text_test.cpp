// The board's console text on its way to the log: however the serial reads cut it, each line is
// coloured and searched for "[ERR]" whole, and nothing is lost.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "engine/console_lines.h"
#include "engine/log_pieces.h"
#include "engine/upgrade_engine.h"
#include "fixtures/upgrade_fixture.h"
#include "serial/pty_pair.h"
#include "serial/serial_command_transport.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::MessageLog;

// A boot console of 120 lines: colour escapes, "[ERR]" lines, progress with "\r", a bold escape
// that stays, UTF-8 text, and a prompt without a line end at the close.
std::string BootConsole() {
  const std::string lines[] = {
      "\033[32mPASS: dram test\033[0m\r\n",
      "U-Boot 2019.04 (Jan 01 2020)\r\n",
      "\033[33mwarning: env crc\033[0m\r\n",
      "[ERR] nand ecc at block 12\r\n",
      "\033[31mreset cause: watchdog\033[0m\r\n",
      "burn 10%\r20%\r30%\r\n",
      "\033[1mboard\033[0m 25\xC2\xB0"
      "C\r\n",
      "\033[34m[ROM] boot from usb\033[0m\n",
  };
  std::string text;
  for (int i = 0; i < 120; ++i) text += lines[i % 8];
  return text + "=> ";
}

// Delivers `text` to the console hook of an engine with an open port in blocks of `size` bytes
// after a first block of `first` bytes, then lets the engine go (its port closes); the log's
// pieces of the console.
std::vector<LogPiece> PiecesShown(std::string_view text, size_t first, size_t size) {
  FakeClock clock;
  SimulatedDrives drives{clock};
  testing::PtyPair pty;
  MessageLog log;
  size_t check_texts = 0;
  {
    UpgradeEngine engine(drives, clock);
    EXPECT_EQ(engine.serial().Open(pty.path().c_str()), 1);
    // Any check stores the callback; this one fails (nothing attached) and says so.
    static_cast<void>(engine.CheckUartPartitionWrite(&log, &MessageLog::Callback));
    check_texts = log.Texts().size();
    size_t at = 0;
    size_t block = first;
    while (at < text.size()) {
      const size_t n = std::min(block, text.size() - at);
      UpgradeEngine::ConsoleHook(&engine, reinterpret_cast<const uint8_t*>(text.data() + at),
                                 static_cast<int>(n));
      at += n;
      block = size;
    }
  }
  std::vector<LogPiece> pieces;
  const std::vector<std::string> texts = log.Texts();
  for (size_t i = check_texts; i < texts.size(); ++i) {
    for (LogPiece& piece : SplitLogMessage(texts[i])) pieces.push_back(std::move(piece));
  }
  return pieces;
}

TEST(ConsoleTextTest, PiecesDoNotDependOnWhereTheReadsCutTheText) {
  const std::string console = BootConsole();
  const std::vector<LogPiece> whole = SplitLogMessage(console);
  ASSERT_EQ(whole.back(), (LogPiece{"=> ", kLogBlack}));  // the prompt is shown too
  EXPECT_EQ(PiecesShown(console, console.size(), console.size()), whole);
  for (size_t size = 1; size <= 4; ++size) {
    for (size_t first = 1; first <= size; ++first) {
      SCOPED_TRACE("blocks of " + std::to_string(size) + " after " + std::to_string(first));
      EXPECT_EQ(PiecesShown(console, first, size), whole);
    }
  }
}

TEST(ConsoleTextTest, ALineTooLongToHoldGoesOnWithoutSplittingAnEscapeOrACharacter) {
  constexpr size_t kMax = ConsoleLines::kMaxHeldBytes;
  struct Case {
    const char* name;
    std::string front;  // what goes on once the line is too long
    std::string rest;
  };
  const Case cases[] = {
      {"escape", std::string(kMax - 2, 'x'), "\033[32mgreen\r\n"},
      {"utf-8", std::string(kMax, 'x'), "\xE2\x82\xAC 5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleLines lines;
    std::vector<std::string> out;
    for (char byte : c.front + c.rest) {
      for (std::string& line : lines.Add(std::string_view(&byte, 1))) out.push_back(line);
    }
    EXPECT_EQ(out, (std::vector<std::string>{c.front, c.rest}));
    EXPECT_EQ(lines.TakeHeld(), "");
  }
}

}  // namespace
}  // namespace tarnbell
