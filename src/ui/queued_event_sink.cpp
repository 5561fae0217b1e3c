#include "ui/queued_event_sink.h"

#include <QCoreApplication>

namespace tarnbell {

QueuedEventSink::QueuedEventSink(QObject* receiver, std::function<void(const RunEvent&)> deliver)
    : target_(std::make_shared<const Target>(Target{receiver, std::move(deliver)})) {}

void QueuedEventSink::OnEvent(const RunEvent& event) {
  // Queued on the application object, which lives on the window thread as long as any window:
  // calls from one thread arrive in the order they were made.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [target = target_, event] {
        if (target->receiver != nullptr) target->deliver(event);
      },
      Qt::QueuedConnection);
}

}  // namespace tarnbell
