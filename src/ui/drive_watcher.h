#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tarnbell {

// The drive letter of a removed whole disk: 'A'..'Z' for "remove" of sda..sdz, 0 for anything
// else (other actions, partitions such as sde1, other device names).
char RemovedDriveLetter(const char* action, const char* devname);

// Watches block-device removals through a udev monitor and reports each removed sd<x> disk by
// its drive letter. Runs on the thread that owns it (a socket notifier on the monitor).
class DriveRemovalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit DriveRemovalWatcher(QObject* parent = nullptr);
  ~DriveRemovalWatcher() override;

  // False when no monitor could be set up (no udev): removals are then found by the pages'
  // probe timers alone.
  bool IsWatching() const { return monitor_ != nullptr; }

 Q_SIGNALS:
  void driveRemoved(char letter);

 private:
  void OnReadable();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarnbell
