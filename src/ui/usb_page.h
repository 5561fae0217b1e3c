#pragma once

#include <QTimer>
#include <memory>

#include "runs/usb_fleet.h"
#include "ui/page.h"
#include "ui/page_environment.h"
#include "ui/page_parts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnbell {

// What the two USB pages share: the "Setting" row, the drive slots and the two timers. While
// idle the probe timer (500 ms) recognises boards as they are plugged in; "Upgrade" starts a run
// on all Plugged boards at once and the run timer (1000 ms) follows it until the last board has
// ended. With "Auto" ticked (production) the run goes on by itself: the run timer also probes and
// starts each newly plugged board at once, a board once until it is unplugged, with the tally
// beside the box; unticked, the run ends with its last board. A page says whether it lists the
// boards and how a failed check before a run is shown.
class UsbPage : public Page {
  Q_OBJECT

 public:
  // How a check that refuses the run before any board starts is shown.
  enum class CheckFailureShown {
    kMessageBox,  // a message box with the check's error text
    kLogOnly,     // the check has reported itself in the page's log
  };

  ~UsbPage() override;

  void ResetSlot(int slot_index) override;
  void PrepareToClose() override;

  // The handlers of "Upgrade" and of the two timers.
  void OnUpgrade();
  void OnProbeTimer();
  void OnRunTimer();

  PageTimer ActiveTimer() const { return active_timer_; }
  QLineEdit* WrLoaderEdit() const { return setting_.wrloader; }
  QPushButton* UpgradeButton() const { return setting_.upgrade; }
  QCheckBox* AutoBox() const { return auto_; }
  QLabel* TallyLabel() const { return tally_; }
  UsbFleet& Slots() { return *slots_; }

 protected:
  // Builds the "Setting" row; the page then builds the rest and calls StartSlots.
  UsbPage(PageHost& host, const PageEnvironment& environment, CheckFailureShown check_failure,
          QWidget* parent);

  QGroupBox* SettingGroup() const { return setting_.group; }

  // Creates the slots and starts probing. With `list`, the slots show each board in it (a child
  // of the page, so it outlives the slots).
  void StartSlots(const UsbFleet::Options& options, DeviceListView* list = nullptr);

 private:
  void SwitchTimer(PageTimer timer);
  void OnAutoToggled(bool on);
  void ShowTally();

  const bool start_timers_;
  const CheckFailureShown check_failure_;
  SettingRow setting_;
  QCheckBox* auto_ = nullptr;                       // "Auto", beside "Upgrade"; off by default
  QLabel* tally_ = nullptr;                         // "ok N, failed M, running K" of an Auto run
  DeviceListView* list_ = nullptr;                  // null: the boards are not listed
  std::shared_ptr<const FlashLayout> run_package_;  // what the run reads, held until it ends
  std::unique_ptr<UsbFleet> slots_;  // destroyed (threads joined) before the list and log
  QTimer probe_timer_;
  QTimer run_timer_;
  PageTimer active_timer_ = PageTimer::kNone;
  bool closing_ = false;  // the window is closing: no more probing
};

}  // namespace tarnbell
