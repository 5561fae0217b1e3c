#include "ui/usb_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "settings/settings_record.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace tarnbell {
namespace {

constexpr int kProbeIntervalMs = 500;
constexpr int kRunIntervalMs = 1000;

}  // namespace

UsbPage::UsbPage(PageHost& host, const PageEnvironment& environment,
                 CheckFailureShown check_failure, QWidget* parent)
    : Page(host, parent),
      start_timers_(environment.start_timers),
      check_failure_(check_failure),
      setting_(MakeSettingRow(this, host)) {
  connect(setting_.upgrade, &QPushButton::clicked, this, &UsbPage::OnUpgrade);
  LayOutInOneRow(setting_);
  auto_ = new QCheckBox(QStringLiteral("Auto"), setting_.group);
  tally_ = new QLabel(setting_.group);
  auto* row = static_cast<QHBoxLayout*>(setting_.group->layout());
  row->addWidget(auto_);
  row->addWidget(tally_);
  connect(auto_, &QCheckBox::toggled, this, &UsbPage::OnAutoToggled);

  probe_timer_.setInterval(kProbeIntervalMs);
  run_timer_.setInterval(kRunIntervalMs);
  connect(&probe_timer_, &QTimer::timeout, this, &UsbPage::OnProbeTimer);
  connect(&run_timer_, &QTimer::timeout, this, &UsbPage::OnRunTimer);
}

UsbPage::~UsbPage() {
  probe_timer_.stop();
  run_timer_.stop();
  // Threads still running end here, before the list, the log and the settings copy they use go
  // (the page's widgets are deleted after this).
  slots_.reset();
}

void UsbPage::StartSlots(const UsbFleet::Options& options, DeviceListView* list) {
  list_ = list;
  slots_ = std::make_unique<UsbFleet>(options);
  slots_->SetAutoStart(auto_->isChecked());
  if (list_ != nullptr) slots_->RefreshDeviceList(*list_);
  SwitchTimer(PageTimer::kProbe);
}

void UsbPage::OnAutoToggled(bool on) {
  slots_->SetAutoStart(on);
}

void UsbPage::ShowTally() {
  const UsbFleet::Tally tally = slots_->tally();
  tally_->setText(QStringLiteral("ok %1, failed %2, running %3")
                      .arg(tally.ok)
                      .arg(tally.failed)
                      .arg(tally.running));
}

void UsbPage::SwitchTimer(PageTimer timer) {
  active_timer_ = timer;
  probe_timer_.stop();
  run_timer_.stop();
  if (!start_timers_) return;
  if (timer == PageTimer::kProbe) probe_timer_.start();
  if (timer == PageTimer::kRun) run_timer_.start();
}

void UsbPage::ResetSlot(int slot_index) {
  slots_->ResetSlot(slot_index);
}

void UsbPage::PrepareToClose() {
  closing_ = true;
  // An Auto run would go on for ever: it ends with the boards that are running now.
  slots_->SetAutoStart(false);
  if (active_timer_ == PageTimer::kProbe) SwitchTimer(PageTimer::kNone);
}

void UsbPage::OnProbeTimer() {
  if (slots_->running() || closing_) return;
  slots_->ProbeTick(list_);
}

void UsbPage::OnUpgrade() {
  // The button is disabled while a run is active; a key or a queued click must not get past it.
  if (slots_->running() || closing_) return;
  host_.CollectSettings();
  auto copy = std::make_unique<SettingsRecord>();
  host_.CopySettings(*copy);
  const bool in_box = check_failure_ == CheckFailureShown::kMessageBox;
  std::string error_text;
  std::shared_ptr<const FlashLayout> package = host_.GetLayout();
  switch (slots_->StartRun(*copy, *package, list_, in_box ? &error_text : nullptr)) {
    case StartResult::kCheckFailed:
      // Shown only in the log, the check has already reported itself there.
      if (in_box) host_.GetDialogs().Critical(this, QString(), FromBytes(error_text));
      return;
    case StartResult::kNoDevice:
      host_.GetDialogs().Critical(this, QString(), QString::fromLatin1(kNoDeviceToUpdate));
      return;
    case StartResult::kBusy:
      return;
    case StartResult::kStarted:
      break;
  }
  run_package_ = std::move(package);
  if (slots_->auto_start()) ShowTally();
  SetBusy(true);
  setting_.upgrade->setEnabled(false);
  SwitchTimer(PageTimer::kRun);
}

void UsbPage::OnRunTimer() {
  slots_->RunTick(list_);
  if (slots_->auto_start() || !tally_->text().isEmpty()) ShowTally();
  if (slots_->running()) return;
  run_package_.reset();
  SwitchTimer(closing_ ? PageTimer::kNone : PageTimer::kProbe);
  SetBusy(false);
  setting_.upgrade->setEnabled(true);
}

}  // namespace tarnbell
