#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "runs/run_event.h"

namespace tarnbell {

// Hands a run's events, from whichever thread they happen on, to the window thread, where
// `deliver` runs with each one in order — unless `receiver` is gone by then, in which case the
// event is dropped. So a board's run never touches a widget from its own thread, and a widget
// that goes first takes nothing down with it. Make it on the window thread, with a
// QCoreApplication running.
class QueuedEventSink : public EventSink {
 public:
  QueuedEventSink(QObject* receiver, std::function<void(const RunEvent&)> deliver);
  void OnEvent(const RunEvent& event) override;  // any thread

 private:
  struct Target {
    QPointer<QObject> receiver;  // read on the window thread only
    std::function<void(const RunEvent&)> deliver;
  };
  const std::shared_ptr<const Target> target_;  // shared with the calls still queued
};

}  // namespace tarnbell
