#pragma once

#include <QPlainTextEdit>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/log_pieces.h"
#include "runs/run_event.h"

class QMenu;

namespace tarnbell {

class Dialogs;

// The log pane of the partition-write pages: read-only, monospace, coloured pieces. Appends may
// come from any thread (window, workers, the serial reader); they are queued under the log lock
// and shown on the window thread in the order of the calls, so the window thread never waits
// on a worker. The log keeps its newest kMaxLogLines paragraphs.
class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxLogLines = 100000;

  explicit LogView(QWidget* parent = nullptr);
  ~LogView() override;

  // The engine's MessageCallback: `page_log` is the LogView. Splits the text into coloured
  // pieces and appends each. Any thread; the view must outlive the callers.
  static void LogMessageCallback(void* page_log, const char* text);
  // Where a run's events go to have their message texts shown here, from any thread; the texts
  // of a log that is gone by then are dropped.
  std::shared_ptr<EventSink> MakeMessageSink();

  // Appends one piece in its colour without a line break ("\r" ends a paragraph); scrolls to
  // the end. Any thread.
  void AppendLogLine(LogColour colour, std::string_view text);
  void AppendPieces(std::vector<LogPiece> pieces);

  // Empties the log (pieces appended before the call go with it). Window thread.
  void CleanAll();
  // Writes the log as plain text; false when the file cannot be written. Window thread.
  bool SaveLog(const QString& path) const;

  // "Save log..." asks for the file through these dialogs; without them it is not offered.
  void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }
  // The right-click menu: "Clean all" and "Save log...". The caller owns it.
  QMenu* CreateLogMenu(QWidget* parent);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void DrainPending();  // window thread

  Dialogs* dialogs_ = nullptr;
  LogPieceQueue pending_;  // the log lock with its queue: appended, not yet shown
};

}  // namespace tarnbell
