/*
 * Shows run reports as coloured lines in a read-only view capped at kMaxLogLines blocks, and
 * accepts text from any thread. Every entry point ends in AppendPieces, which pushes the pieces
 * onto the pending_ queue. On the view's own thread the queue is drained at once; on other threads
 * a queued DrainPending is posted when Push returns true. A right-click menu clears the log or,
 * when dialogs_ is set, saves it as UTF-8 text.
 */
#include "ui/log_view.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QMenu>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <utility>

#include "ui/dialogs.h"
#include "ui/queued_event_sink.h"

namespace tarnbell {
namespace {

// Uses Courier New when the font database has it, otherwise the system's fixed-width font; the
// constructor then copies the widget's own point size onto it.
QFont LogFont() {
  const QString face = QStringLiteral("Courier New");
  if (QFontDatabase::families().contains(face)) return QFont(face);
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setMaximumBlockCount(kMaxLogLines);
  QFont font = LogFont();
  font.setPointSizeF(this->font().pointSizeF());
  setFont(font);
}

LogView::~LogView() = default;

void LogView::LogMessageCallback(void* page_log, const char* text) {
  if (page_log == nullptr || text == nullptr) return;
  static_cast<LogView*>(page_log)->AppendPieces(SplitLogMessage(text));
}

std::shared_ptr<EventSink> LogView::MakeMessageSink() {
  // Only Message events reach the log; every other event kind is dropped.
  return std::make_shared<QueuedEventSink>(this, [this](const RunEvent& event) {
    if (const auto* message = std::get_if<Message>(&event)) {
      AppendPieces(SplitLogMessage(message->text.c_str()));
    }
  });
}

void LogView::AppendLogLine(LogColour colour, std::string_view text) {
  std::vector<LogPiece> pieces;
  pieces.push_back({std::string(text), colour});
  AppendPieces(std::move(pieces));
}

void LogView::AppendPieces(std::vector<LogPiece> pieces) {
  if (pieces.empty()) return;
  const bool schedule = pending_.Push(std::move(pieces));
  if (QThread::currentThread() == thread()) {
    DrainPending();  // earlier pieces from other threads go first
  } else if (schedule) {
    QMetaObject::invokeMethod(this, &LogView::DrainPending, Qt::QueuedConnection);
  }
}

void LogView::DrainPending() {
  const std::vector<LogPiece> pieces = pending_.TakeAll();
  QTextCursor cursor(document());
  QTextCharFormat format;
  for (const LogPiece& piece : pieces) {
    if (piece.text.empty()) continue;
    format.setForeground(QColor(piece.colour.red, piece.colour.green, piece.colour.blue));
    cursor.movePosition(QTextCursor::End);
    // Bytes from the board need not be UTF-8; invalid sequences become replacement characters.
    QString text = QString::fromUtf8(piece.text.data(), static_cast<qsizetype>(piece.text.size()));
    // "\r" ends a paragraph; a "\r\n" never reaches here (pieces are split at "\n").
    const QStringList paragraphs = text.split(QLatin1Char('\r'));
    // For example "a\rb" inserts "a", starts a new block and inserts "b"; a trailing "\r" leaves
    // an empty new block.
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
      if (i > 0) cursor.insertBlock();
      if (!paragraphs[i].isEmpty()) cursor.insertText(paragraphs[i], format);
    }
    // The view scrolls to the bottom after each piece.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  }
}

void LogView::CleanAll() {
  // Queued pieces are drained first so they are cleared too instead of reappearing after the
  // clear.
  DrainPending();
  clear();
}

bool LogView::SaveLog(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  const QByteArray bytes = toPlainText().toUtf8();
  // Success needs every byte written and the flush to succeed; Text mode gives the platform's line
  // endings.
  return file.write(bytes) == bytes.size() && file.flush();
}

QMenu* LogView::CreateLogMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QStringLiteral("Clean all"), this, &LogView::CleanAll);
  if (dialogs_ != nullptr) {
    menu->addAction(QStringLiteral("Save log..."), this, [this] {
      const QString path = dialogs_->GetSaveFileName(
          this, QStringLiteral("Save log"), QString(),
          QStringLiteral("log files (*.log);;all files (*)"), QStringLiteral("log"));
      if (path.isEmpty()) return;
      if (!SaveLog(path)) {
        dialogs_->Critical(this, QString(), QStringLiteral("cannot create %1").arg(path));
      }
    });
  }
  return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateLogMenu(this);
  menu->exec(event->globalPos());
  // The menu is deleted once exec returns, so each right-click builds a new one.
  delete menu;
}

}  // namespace tarnbell
