/*
 * Runs raw partition writes through one serial port and shows their progress in a bar and their
 * reports in a log. OnUpgrade collects the host's settings and checks a private copy with a
 * temporary UpgradeEngine. If that passes, it starts the UartFleet with the copy and the port. The
 * page timer then calls OnTimer, which refreshes the bar from the run's ProgressModel. Once the
 * fleet reports the run ended, OnTimer releases the package and re-enables Upgrade. closing_
 * blocks new runs after PrepareToClose.
 */
#include "ui/dlg_uart_np.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "serial/port_list.h"
#include "settings/settings_record.h"
#include "ui/dialogs.h"
#include "ui/log_view.h"
#include "ui/page_parts.h"
#include "ui/partition_grid.h"
#include "ui/qt_text.h"
#include "usb/drive_access.h"

namespace tarnbell {
namespace {

constexpr int kTimerIntervalMs = 500;

}  // namespace

// Ports found on the machine come first, then the extra ones; the joined list is sorted and
// duplicates are kept.
QStringList SerialPortChoices(const std::vector<std::string>& extra_ports) {
  QStringList choices;
  for (const SerialPortInfo& port : ListSerialPorts()) choices.append(FromBytes(port.name));
  for (const std::string& port : extra_ports) choices.append(FromBytes(port));
  choices.sort();
  return choices;
}

CDlgUartNp::CDlgUartNp(PageHost& host, QWidget* parent)
    : CDlgUartNp(host, PageEnvironment{}, parent) {}

CDlgUartNp::CDlgUartNp(PageHost& host, const PageEnvironment& environment, QWidget* parent)
    : Page(host, parent),
      start_timers_(environment.start_timers),
      environment_(environment.slots),
      run_(std::make_unique<UartFleet>(environment.slots.drives, environment.slots.clock)) {
  // The combo box is made inside the setting group's callback, so serial_port_ is set before the
  // grid layout below places it; its edit text starts empty so no port is preselected.
  const SettingRow setting = MakeSettingRow(this, host, [this, &environment](QGroupBox* group) {
    serial_port_ = new QComboBox(group);
    serial_port_->setEditable(true);
    serial_port_->setInsertPolicy(QComboBox::InsertAlphabetically);
    serial_port_->addItems(SerialPortChoices(environment.extra_serial_ports
                                                 ? environment.extra_serial_ports()
                                                 : std::vector<std::string>{}));
    serial_port_->setEditText(QString());
  });
  wrloader_ = setting.wrloader;
  wrloader_->setReadOnly(true);
  start_ = setting.upgrade;
  connect(start_, &QPushButton::clicked, this, &CDlgUartNp::OnUpgrade);
  auto* rows = new QGridLayout(setting.group);
  rows->addWidget(setting.load, 0, 0);
  rows->addWidget(wrloader_, 0, 1, 1, 2);
  rows->addWidget(new QLabel(QStringLiteral("Serial Port:"), setting.group), 1, 0);
  rows->addWidget(serial_port_, 1, 1);
  rows->addWidget(start_, 1, 2);
  rows->setColumnStretch(1, 1);

  // The run's progress, above the log: the same text as the USB pages' Progress column.
  progress_bar_ = new QProgressBar(this);
  // The bar counts in tenths of a percent: a fraction of 0.4235 shows as 423.
  progress_bar_->setRange(0, 1000);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(true);
  progress_bar_->setFormat(QString());
  const PartitionPageBody body = LayOutPartitionPage(this, host, setting.group, progress_bar_);
  grid_ = body.grid;
  log_ = body.log;

  timer_.setInterval(kTimerIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &CDlgUartNp::OnTimer);
  SwitchTimer(PageTimer::kRun);
}

CDlgUartNp::~CDlgUartNp() {
  timer_.stop();
  // A worker still running ends here, before the log it reports into goes.
  run_.reset();
}

void CDlgUartNp::SwitchTimer(PageTimer timer) {
  active_timer_ = timer;
  timer_.stop();
  // Any timer other than kRun leaves the timer stopped, and with start_timers_ false it never
  // runs.
  if (start_timers_ && timer == PageTimer::kRun) timer_.start();
}

void CDlgUartNp::ShowSettings(const SettingsRecord& settings) {
  wrloader_->setText(FromBytes(FieldText(settings.uartnp.wrloader_path)));
  serial_port_->setEditText(FromBytes(FieldText(settings.uartnp.serial_port)));
  grid_->ShowRows(settings.uartnp.partition);
}

void CDlgUartNp::CollectSettings(SettingsRecord& settings) {
  StoreControlText(settings.uartnp.wrloader_path, wrloader_->text());
  StoreControlText(settings.uartnp.serial_port, serial_port_->currentText());
  grid_->CollectRows(settings.uartnp.partition);
}

void CDlgUartNp::PrepareToClose() {
  // Only new runs are refused after this; a run already started goes on.
  closing_ = true;
}

void CDlgUartNp::OnUpgrade() {
  // One run at a time: the button is disabled while the run block is in use, and a key or a
  // queued click must not get past it.
  if (run_->in_use() || closing_) return;
  host_.CollectSettings();
  auto copy = std::make_unique<SettingsRecord>();
  host_.CopySettings(*copy);
  std::shared_ptr<const FlashLayout> package = host_.GetLayout();
  {
    UpgradeEngine check(
        environment_.drives != nullptr ? *environment_.drives : PlatformDriveAccess(),
        environment_.clock != nullptr ? *environment_.clock : SystemClock());
    // The check works on the same copy and package the run will use; when it fails the page stays
    // idle and Upgrade stays enabled.
    check.Attach(copy.get(), package.get());
    // A failing check has reported itself in the log.
    if (check.CheckUartPartitionWrite(log_, &LogView::LogMessageCallback) != kEngineOk) return;
  }
  SetBusy(true);
  start_->setEnabled(false);
  // run_package_ keeps this layout alive while the worker reads it; OnTimer drops it when the run
  // ends.
  run_package_ = std::move(package);
  // Each run gets a new ProgressModel, so the bar never shows an earlier run's state.
  progress_ = std::make_shared<ProgressModel>(environment_.clock != nullptr ? *environment_.clock
                                                                            : SystemClock());
  run_port_ = std::string(FieldText(copy->uartnp.serial_port));
  run_->SetWatchers(progress_, host_.GetRunRecorder());
  ShowProgress();
  run_->Start(*copy, run_package_.get(), {std::string(FieldText(copy->uartnp.serial_port))},
              log_->MakeMessageSink());
  SwitchTimer(PageTimer::kRun);
}

void CDlgUartNp::ShowProgress() {
  if (progress_ == nullptr) return;
  progress_bar_->setValue(static_cast<int>(progress_->Fraction(run_port_) * 1000));
  progress_bar_->setFormat(FromBytes(progress_->Text(run_port_)));
}

void CDlgUartNp::OnTimer() {
  int exit_code = kUartRunOk;
  ShowProgress();
  if (!run_->CollectEnded(&exit_code)) return;
  // Shown again after the run ends so the bar holds the final state, not the one read before
  // CollectEnded.
  ShowProgress();
  run_package_.reset();
  start_->setEnabled(true);
  SetBusy(false);
  SwitchTimer(PageTimer::kNone);
  // A failed check in the worker is shown in a box; a failed write only in the log.
  if (exit_code == kUartRunCheckFailed) {
    host_.GetDialogs().Critical(this, QString(), FromBytes(run_->error_text()));
  }
}

}  // namespace tarnbell
