#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>
#include <memory>

#include "fake_dialogs.h"
#include "image/flash_layout.h"
#include "settings/settings_record.h"
#include "ui/page.h"
#include "ui/usb_page.h"
#include "workspace/environment.h"

namespace tarnbell::testing {

// A window stand-in for one page: it owns the record, collects it from the page as the window
// does before a run, and answers the dialogs.
class PageTestHost : public PageHost {
 public:
  PageTestHost() : record(std::make_unique<SettingsRecord>()) { ResetToNewDocument(*record); }

  void CollectSettings() override {
    if (page != nullptr) page->CollectSettings(*record);
  }
  void CopySettings(SettingsRecord& destination) const override { destination = *record; }
  std::shared_ptr<const FlashLayout> GetLayout() override { return layout; }
  Dialogs& GetDialogs() override { return dialogs; }
  const Environment& GetEnvironment() const override { return environment; }

  Page* page = nullptr;
  std::unique_ptr<SettingsRecord> record;
  std::shared_ptr<FlashLayout> layout = std::make_shared<FlashLayout>();
  Environment environment = MachineEnvironment();
  FakeDialogs dialogs;
};

// Lets queued log appends from worker threads reach the window thread; the deadline only keeps
// a broken test from hanging.
inline bool ProcessEventsUntil(const std::function<bool()>& done) {
  QDeadlineTimer safety(30000);
  while (!done() && !safety.hasExpired()) QCoreApplication::processEvents();
  return done();
}

// One whole probe through a USB page's timer handler: start it, let it end, apply it.
inline void ProbeWhole(UsbPage& page) {
  page.OnProbeTimer();
  page.Slots().WaitForProbe();
  page.OnProbeTimer();
}

}  // namespace tarnbell::testing
