/*
 * Turns udev removals of whole sd disks into driveRemoved signals carrying a drive letter. The
 * constructor subscribes a udev monitor to block disks and wakes OnReadable through a socket
 * notifier. Any failed step leaves monitor_ null, so IsWatching reports false.
 */
#include "ui/drive_watcher.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

namespace tarnbell {

char RemovedDriveLetter(const char* action, const char* devname) {
  if (action == nullptr || devname == nullptr || std::strcmp(action, "remove") != 0) return 0;
  // The "/dev/" prefix is optional: "/dev/sdc" and "sdc" both give 'C', while "sde1" fails the
  // length test.
  if (std::strncmp(devname, "/dev/", 5) == 0) devname += 5;
  if (std::strlen(devname) != 3 || devname[0] != 's' || devname[1] != 'd') return 0;
  const char unit = devname[2];
  if (unit < 'a' || unit > 'z') return 0;
  return static_cast<char>('A' + (unit - 'a'));
}

DriveRemovalWatcher::DriveRemovalWatcher(QObject* parent) : QObject(parent) {
  udev_ = udev_new();
  // udev_ can stay set when a later step fails; the destructor releases it either way.
  if (udev_ == nullptr) return;
  udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    udev_monitor_unref(monitor);
    return;
  }
  monitor_ = monitor;
  notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DriveRemovalWatcher::OnReadable);
}

DriveRemovalWatcher::~DriveRemovalWatcher() {
  delete notifier_;  // before the descriptor it watches goes
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

void DriveRemovalWatcher::OnReadable() {
  // The monitor's socket is non-blocking: take every queued event.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char letter =
        RemovedDriveLetter(udev_device_get_action(device), udev_device_get_sysname(device));
    udev_device_unref(device);
    if (letter != 0) Q_EMIT driveRemoved(letter);
  }
}

}  // namespace tarnbell
