/*
 * Drives LogView through its static LogMessageCallback, which any thread may call, and through
 * AppendLogLine on the window thread, then reads the document back as plain text and colours.
 * Calls from the test's own thread show at once, while calls from other threads wait for the event
 * loop. The menu from CreateLogMenu is checked for Clean all and, once dialogs are set, Save log.
 */
#include "ui/log_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_dialogs.h"
#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

// A trailing line break leaves a final empty string in the list.
QStringList Lines(const LogView& log) {
  return log.toPlainText().split(QLatin1Char('\n'));
}

// The colour of the text at the start of paragraph `block`.
QColor ColourOfLine(const LogView& log, int block) {
  // A cursor's charFormat is the format of the character before it, so the cursor steps past the
  // block's first character to read that character's colour.
  QTextCursor cursor(log.document()->findBlockByNumber(block));
  cursor.movePosition(QTextCursor::NextCharacter);
  return cursor.charFormat().foreground().color();
}

// Lets queued appends from other threads reach the log (no timing is measured).
void ProcessUntil(const std::function<bool()>& done) {
  // Thirty-second cap, so a piece that never arrives fails the checks below instead of hanging the
  // run.
  QDeadlineTimer safety(30000);
  while (!done() && !safety.hasExpired()) QCoreApplication::processEvents();
}

TEST(LogViewTest, MessagesBecomeColouredLinesThatJoinWithoutCarriageReturn) {
  LogView log;
  LogView::LogMessageCallback(&log, "[HOST] prepare loader. \r\n");
  LogView::LogMessageCallback(&log, "\033[32mdram ok\033[0m\r\n");
  LogView::LogMessageCallback(&log, "[HOST][ERR] ConnectToDevice er=ER_TIMEOUT\n");
  LogView::LogMessageCallback(&log, "first\n\nsecond\n");
  LogView::LogMessageCallback(&log, "connecting...");
  LogView::LogMessageCallback(&log, " done\r\n");

  // The first two pieces end in "\r" and each closes a line. The third has none, so "first",
  // "second", "connecting..." and " done\r" run on after it. The last line break leaves an empty
  // final block.
  EXPECT_EQ(Lines(log),
            (QStringList{QStringLiteral("[HOST] prepare loader. "), QStringLiteral("dram ok"),
                         QStringLiteral("[HOST][ERR] ConnectToDevice "
                                        "er=ER_TIMEOUTfirstsecondconnecting... done"),
                         QString()}));
  EXPECT_EQ(ColourOfLine(log, 0), QColor(0, 0, 255));
  EXPECT_EQ(ColourOfLine(log, 1), QColor(0, 128, 0));
  // The joined line takes the red of its first piece.
  EXPECT_EQ(ColourOfLine(log, 2), QColor(255, 0, 0));
}

TEST(LogViewTest, PiecesFromSeveralThreadsKeepTheirOrder) {
  LogView log;
  constexpr int kPerThread = 300;
  std::vector<std::thread> workers;
  for (char name : {'A', 'B'}) {
    workers.emplace_back([&log, name] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string line = std::string(1, name) + std::to_string(i) + "\r\n";
        LogView::LogMessageCallback(&log, line.c_str());
      }
    });
  }
  for (int i = 0; i < kPerThread; ++i) {
    log.AppendLogLine(kLogBlack, "W" + std::to_string(i) + "\r");
  }
  for (std::thread& worker : workers) worker.join();
  // 900 lines, each ending in "\r", give 901 blocks, counting the empty one after the last break.
  ProcessUntil([&] { return log.document()->blockCount() > 3 * kPerThread; });

  std::map<QChar, int> next;
  int lines = 0;
  for (const QString& line : Lines(log)) {
    if (line.isEmpty()) continue;
    ASSERT_EQ(line.mid(1).toInt(), next[line[0]]) << line.toStdString();
    ++next[line[0]];
    ++lines;
  }
  EXPECT_EQ(lines, 3 * kPerThread);
}

TEST(LogViewTest, CleanAllEmptiesWhatCameBeforeAndLaterPiecesContinue) {
  LogView log;
  log.AppendLogLine(kLogBlack, "shown\r");
  std::thread worker([&log] { LogView::LogMessageCallback(&log, "queued\r\n"); });
  worker.join();  // queued for the window thread, not shown yet

  std::unique_ptr<QMenu> menu(log.CreateLogMenu(nullptr));
  ASSERT_FALSE(menu->actions().isEmpty());
  QAction* clean = menu->actions().first();
  EXPECT_EQ(clean->text(), QStringLiteral("Clean all"));
  clean->trigger();
  QCoreApplication::processEvents();
  // Events were processed after Clean all and nothing shows, so the queued piece was dropped as
  // well.
  EXPECT_TRUE(log.toPlainText().isEmpty());

  LogView::LogMessageCallback(&log, "[HOST] next run\r\n");
  EXPECT_EQ(Lines(log).first(), QStringLiteral("[HOST] next run"));
  EXPECT_EQ(ColourOfLine(log, 0), QColor(0, 0, 255));
}

TEST(LogViewTest, SaveLogIsOfferedWithDialogsAndWritesPlainText) {
  LogView log;
  std::unique_ptr<QMenu> without(log.CreateLogMenu(nullptr));
  // Without dialogs, only Clean all is offered.
  EXPECT_EQ(without->actions().size(), 1);

  testing::FakeDialogs dialogs;
  testing::TempDir dir;
  log.SetDialogs(&dialogs);
  LogView::LogMessageCallback(&log, "\033[31mboot\033[0m\r\n[HOST] done\r\n");
  dialogs.file_answers.push_back(QString::fromStdString(dir.File("run.log")));
  std::unique_ptr<QMenu> menu(log.CreateLogMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Save log..."));
  menu->actions()[1]->trigger();
  // The file holds the plain text: the escapes are gone and each line ends in "\n".
  EXPECT_EQ(testing::ReadFileText(dir.File("run.log")), "boot\n[HOST] done\n");
  EXPECT_TRUE(dialogs.Errors().empty());
}

}  // namespace
}  // namespace tarnbell
