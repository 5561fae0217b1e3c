#include "ui/page.h"

#include "ui/log_view.h"

namespace tarnbell {

Page::Page(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {}

void Page::ResetSlot(int /*slot_index*/) {}

void Page::PrepareToClose() {}

void Page::SetBusy(bool busy) {
  busy_ = busy;
  if (busy) {
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
  }
  // The log's text area sets its own cursor; it follows the page while busy.
  for (LogView* log : findChildren<LogView*>()) {
    if (busy) {
      log->viewport()->setCursor(Qt::WaitCursor);
    } else {
      log->viewport()->setCursor(Qt::IBeamCursor);
    }
  }
}

}  // namespace tarnbell
