/*
 * Checks SplitLogMessage, which cuts a raw message into line pieces, removes colour escapes and
 * gives each piece one colour, and LogPieceQueue, which carries pieces from writer threads to one
 * reader. The split cases are table rows run by one parameterised test, and each row is reported
 * under its own name. In the queue test, Push's return value drives a wake count, so the reader
 * runs only when Push asks for it.
 */
#include "engine/log_pieces.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnbell {
namespace {

// One table row: the name gtest shows, the raw message, and the exact pieces expected in order; an
// empty list means nothing is appended.
struct SplitCase {
  const char* name;
  std::string message;
  std::vector<LogPiece> pieces;
};

// Names each case after its row instead of an index, so names must stay unique and use only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<SplitCase>& param_info) {
  return param_info.param.name;
}

class SplitLogMessageTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLogMessageTest, GivesPiecesAndColours) {
  EXPECT_EQ(SplitLogMessage(GetParam().message), GetParam().pieces);
}

// A "[ERR]" tag gives red over everything, and "[HOST]" gives blue over any escape. Among escapes
// red wins whatever its place, as "\033[34mA\033[31mB" gives red. The escapes shown here with one
// number are removed even when they do not colour, while "\033[1m" and "\033[1;31m" stay as text.
INSTANTIATE_TEST_SUITE_P(
    Colours, SplitLogMessageTest,
    ::testing::Values(
        SplitCase{"HostLineIsBlue",
                  "[HOST] prepare loader. \r\n",
                  {{"[HOST] prepare loader. \r", kLogBlue}}},
        SplitCase{"PlainLineIsBlack", "U-Boot 2019.04\r\n", {{"U-Boot 2019.04\r", kLogBlack}}},
        SplitCase{"GreenEscapeColoursAndIsRemoved",
                  "\033[32mPASS: dram test\033[0m\r\n",
                  {{"PASS: dram test\r", kLogGreen}}},
        SplitCase{"OliveEscape", "\033[33mwarning\033[0m", {{"warning", kLogOlive}}},
        SplitCase{"HostOutranksRedEscape",
                  "\033[31m[HOST]\033[0m burn done\r\n",
                  {{"[HOST] burn done\r", kLogBlue}}},
        SplitCase{"ErrIsRed",
                  "[ERR] invalid WrLoader file path.\r\n",
                  {{"[ERR] invalid WrLoader file path.\r", kLogRed}}},
        SplitCase{"ErrOutranksHost",
                  "[HOST][ERR] ConnectToDevice er=ER_TIMEOUT\n",
                  {{"[HOST][ERR] ConnectToDevice er=ER_TIMEOUT", kLogRed}}},
        SplitCase{"ErrOutranksGreenEscape",
                  "\033[32m[ERR] nand ecc\033[0m",
                  {{"[ERR] nand ecc", kLogRed}}},
        SplitCase{"BlueThenRedEscapeGivesRed", "\033[34mA\033[31mB\033[0m", {{"AB", kLogRed}}},
        SplitCase{"RedThenBlueEscapeGivesRed", "\033[31mA\033[34mB\033[0m", {{"AB", kLogRed}}},
        SplitCase{"OtherForegroundEscapesRemovedButNotColouring",
                  "\033[37mgrey\033[0m",
                  {{"grey", kLogBlack}}},
        SplitCase{"BoldAndTwoParameterEscapesStay",
                  "\033[1mx\033[1;31m",
                  {{"\033[1mx\033[1;31m", kLogBlack}}}),
    CaseName);

// Each "\n" ends a piece and is dropped, and a "\r" before it stays so the view can end the line
// there. Lines empty in the raw text are skipped, but a line made only of escapes gives an empty
// piece.
INSTANTIATE_TEST_SUITE_P(
    Splitting, SplitLogMessageTest,
    ::testing::Values(
        SplitCase{"EmptyMessage", "", {}}, SplitCase{"OnlyLineEnds", "\n\n", {}},
        // Neither piece ends in "\r", so the view joins them on one line.
        SplitCase{"TwoNewlineOnlyLinesWithGap",
                  "first\n\nsecond\n",
                  {{"first", kLogBlack}, {"second", kLogBlack}}},
        SplitCase{"FragmentWithoutLineEnd", "connecting...", {{"connecting...", kLogBlack}}},
        SplitCase{"EachLineColouredOnItsOwn",
                  "[HOST] a\r\nplain\r\n\033[31mb\r\n",
                  {{"[HOST] a\r", kLogBlue}, {"plain\r", kLogBlack}, {"b\r", kLogRed}}},
        SplitCase{"CarriageReturnInsideStays", "50%\r60%\r\n", {{"50%\r60%\r", kLogBlack}}},
        SplitCase{"PieceEmptyAfterEscapesStillAppended", "\033[0m\n", {{"", kLogBlack}}}),
    CaseName);

// Writers on several threads and one reader woken only when Push asks for it, as the log view
// wakes its window thread: every piece arrives, each writer's pieces in order, none stranded.
TEST(LogPieceQueueTest, EveryPieceReachesTheReaderInOrderPerWriter) {
  LogPieceQueue queue;
  std::mutex wake_lock;  // protects wakes and writers_done
  std::condition_variable wake_signal;
  int wakes = 0;
  bool writers_done = false;

  constexpr int kPerWriter = 2000;
  std::vector<std::string> received;
  std::thread reader([&] {
    while (true) {
      {
        std::unique_lock<std::mutex> lock(wake_lock);
        wake_signal.wait(lock, [&] { return wakes > 0 || writers_done; });
        // The reader leaves only when writers are done and no wake is owed, so every true Push is
        // followed by a TakeAll.
        if (wakes == 0) break;
        --wakes;
      }
      for (LogPiece& piece : queue.TakeAll()) received.push_back(std::move(piece.text));
    }
  });
  std::vector<std::thread> writers;
  for (char name : {'a', 'b', 'c'}) {
    writers.emplace_back([&, name] {
      for (int i = 0; i < kPerWriter; ++i) {
        // The count is raised under the lock, so a wake that falls between the reader's check and
        // its wait is not lost.
        if (queue.Push({{std::string(1, name) + std::to_string(i), kLogBlack}})) {
          std::lock_guard<std::mutex> lock(wake_lock);
          ++wakes;
          wake_signal.notify_one();
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  {
    std::lock_guard<std::mutex> lock(wake_lock);
    // Set only after all writers joined, so no Push can follow the reader's last TakeAll.
    writers_done = true;
    wake_signal.notify_one();
  }
  reader.join();

  // Empty here means no piece was left behind by a Push that returned false.
  EXPECT_TRUE(queue.TakeAll().empty());
  ASSERT_EQ(received.size(), 3u * kPerWriter);
  std::map<char, int> next;
  for (const std::string& text : received) {
    // Each text is the writer letter and its counter, so per letter the numbers must come as 0, 1,
    // 2 and so on.
    ASSERT_EQ(std::stoi(text.substr(1)), next[text[0]]) << text;
    ++next[text[0]];
  }
}

}  // namespace
}  // namespace tarnbell
