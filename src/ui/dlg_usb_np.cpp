#include "ui/dlg_usb_np.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/fixed_text.h"
#include "settings/settings_record.h"
#include "ui/dialogs.h"
#include "ui/load_file_button.h"
#include "ui/log_view.h"
#include "ui/partition_grid.h"
#include "ui/qt_text.h"

namespace tarnbell {
namespace {

constexpr int kProbeIntervalMs = 500;
constexpr int kRunIntervalMs = 1000;

}  // namespace

CDlgUsbNp::CDlgUsbNp(PageHost& host, QWidget* parent)
    : CDlgUsbNp(host, PageEnvironment{}, parent) {}

CDlgUsbNp::CDlgUsbNp(PageHost& host, const PageEnvironment& environment, QWidget* parent)
    : Page(host, parent), start_timers_(environment.start_timers) {
  auto* setting = new QGroupBox(QStringLiteral("Setting"), this);
  auto* load = new QPushButton(QStringLiteral("Load WrLoader"), setting);
  wrloader_ = new QLineEdit(setting);
  start_ = new QPushButton(QStringLiteral("Upgrade"), setting);
  connect(load, &QPushButton::clicked, this,
          [this] { LoadFileInto(wrloader_, host_.GetDialogs(), this); });
  connect(start_, &QPushButton::clicked, this, &CDlgUsbNp::OnUpgrade);
  auto* row = new QHBoxLayout(setting);
  row->addWidget(load);
  row->addWidget(wrloader_, 1);
  row->addWidget(start_);

  grid_ = new CPartitionGrid(host.GetDialogs(), this);
  log_ = new LogView(this);
  log_->SetDialogs(&host.GetDialogs());

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(setting);
  layout->addWidget(grid_, 3);
  layout->addWidget(new QLabel(QStringLiteral("Log:"), this));
  layout->addWidget(log_, 2);

  DeviceSlots::Options options;
  options.kind = SlotRunKind::kPartitionWrite;
  options.environment = environment.slots;
  options.log_callback = &LogView::LogMessageCallback;
  options.log_user_data = log_;
  slots_ = std::make_unique<DeviceSlots>(options);

  probe_timer_.setInterval(kProbeIntervalMs);
  run_timer_.setInterval(kRunIntervalMs);
  connect(&probe_timer_, &QTimer::timeout, this, &CDlgUsbNp::OnProbeTimer);
  connect(&run_timer_, &QTimer::timeout, this, &CDlgUsbNp::OnRunTimer);
  SwitchTimer(PageTimer::kProbe);
}

CDlgUsbNp::~CDlgUsbNp() {
  probe_timer_.stop();
  run_timer_.stop();
  // Threads still running end here, before the log they report into goes.
  slots_.reset();
}

void CDlgUsbNp::SwitchTimer(PageTimer timer) {
  active_timer_ = timer;
  probe_timer_.stop();
  run_timer_.stop();
  if (!start_timers_) return;
  if (timer == PageTimer::kProbe) probe_timer_.start();
  if (timer == PageTimer::kRun) run_timer_.start();
}

void CDlgUsbNp::ShowSettings(const SettingsRecord& settings) {
  wrloader_->setText(FromBytes(FieldText(settings.usbnp.wrloader_path)));
  grid_->ShowRows(settings.usbnp.partition);
}

void CDlgUsbNp::CollectSettings(SettingsRecord& settings) {
  StoreControlText(settings.usbnp.wrloader_path, wrloader_->text());
  grid_->CollectRows(settings.usbnp.partition);
}

void CDlgUsbNp::ResetSlot(int slot_index) {
  slots_->ResetSlot(slot_index);
}

void CDlgUsbNp::PrepareToClose() {
  closing_ = true;
  if (active_timer_ == PageTimer::kProbe) SwitchTimer(PageTimer::kNone);
}

void CDlgUsbNp::OnProbeTimer() {
  if (slots_->running() || closing_) return;
  slots_->ProbeTick(nullptr);
}

void CDlgUsbNp::OnUpgrade() {
  // The button is disabled while a run is active; a key or a queued click must not get past it.
  if (slots_->running() || closing_) return;
  host_.CollectSettings();
  auto copy = std::make_unique<SettingsRecord>();
  host_.CopySettings(*copy);
  // A failing check has already reported itself in the log.
  switch (slots_->StartRun(*copy, host_.GetLayout(), nullptr, nullptr)) {
    case StartResult::kNoDevice:
      host_.GetDialogs().Critical(this, QString(), QString::fromLatin1(kNoDeviceToUpdate));
      return;
    case StartResult::kCheckFailed:
    case StartResult::kBusy:
      return;
    case StartResult::kStarted:
      break;
  }
  SetBusy(true);
  start_->setEnabled(false);
  SwitchTimer(PageTimer::kRun);
}

void CDlgUsbNp::OnRunTimer() {
  slots_->RunTick(nullptr);
  if (slots_->running()) return;
  SwitchTimer(closing_ ? PageTimer::kNone : PageTimer::kProbe);
  SetBusy(false);
  start_->setEnabled(true);
}

}  // namespace tarnbell
