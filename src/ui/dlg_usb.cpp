#include "ui/dlg_usb.h"

#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "common/fixed_text.h"
#include "settings/settings_record.h"
#include "ui/dialogs.h"
#include "ui/list_res.h"
#include "ui/load_file_button.h"
#include "ui/partition_grid.h"
#include "ui/qt_text.h"

namespace tarnbell {
namespace {

constexpr int kProbeIntervalMs = 500;
constexpr int kRunIntervalMs = 1000;

}  // namespace

// The device list as the slots see it.
class CDlgUsb::ListView : public DeviceListView {
 public:
  explicit ListView(CListRes& list) : list_(list) {}
  std::string CellText(int row, int column) const override {
    return ToBytes(list_.GetCellText(row, column));
  }
  void SetCellText(int row, int column, std::string_view text) override {
    list_.SetCellText(row, column, FromBytes(text));
  }
  void SetRowColour(int row, SlotColour colour) override {
    for (int column = 0; column < 4; ++column) {
      list_.SetCellColors(row, column, QColor(colour.red, colour.green, colour.blue), QColor());
    }
  }

 private:
  CListRes& list_;
};

CDlgUsb::CDlgUsb(PageHost& host, QWidget* parent) : CDlgUsb(host, PageEnvironment{}, parent) {}

CDlgUsb::CDlgUsb(PageHost& host, const PageEnvironment& environment, QWidget* parent)
    : Page(host, parent), start_timers_(environment.start_timers) {
  auto* setting = new QGroupBox(QStringLiteral("Setting"), this);
  auto* load = new QPushButton(QStringLiteral("Load WrLoader"), setting);
  wrloader_ = new QLineEdit(setting);
  upgrade_ = new QPushButton(QStringLiteral("Upgrade"), setting);
  connect(load, &QPushButton::clicked, this,
          [this] { LoadFileInto(wrloader_, host_.GetDialogs(), this); });
  connect(upgrade_, &QPushButton::clicked, this, &CDlgUsb::OnUpgrade);
  auto* row = new QHBoxLayout(setting);
  row->addWidget(load);
  row->addWidget(wrloader_, 1);
  row->addWidget(upgrade_);

  devices_ = new CListRes(this);
  const Qt::Alignment centre = Qt::AlignCenter;
  devices_->InsertColumn(kColumnDrive, QStringLiteral("Drive"), 0, centre);
  devices_->InsertColumn(kColumnStatus, QStringLiteral("Status"), 0, centre);
  devices_->InsertColumn(kColumnElapsed, QStringLiteral("Elapsed time"), 0, centre);
  devices_->InsertColumn(kColumnComment, QStringLiteral("Comment"), 0, centre);
  for (int i = 0; i < kSlotCount; ++i) devices_->AddRow(i, QString(QChar('A' + i)));
  SetColumnPercents(*devices_, {6, 20, 14});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(setting);
  layout->addWidget(devices_, 1);

  view_ = std::make_unique<ListView>(*devices_);
  DeviceSlots::Options options;
  options.kind = SlotRunKind::kUpgrade;
  options.environment = environment.slots;
  slots_ = std::make_unique<DeviceSlots>(options);
  slots_->RefreshDeviceList(*view_);

  probe_timer_.setInterval(kProbeIntervalMs);
  run_timer_.setInterval(kRunIntervalMs);
  connect(&probe_timer_, &QTimer::timeout, this, &CDlgUsb::OnProbeTimer);
  connect(&run_timer_, &QTimer::timeout, this, &CDlgUsb::OnRunTimer);
  SwitchTimer(PageTimer::kProbe);
}

CDlgUsb::~CDlgUsb() {
  probe_timer_.stop();
  run_timer_.stop();
  // Threads still running end here, before the list and the settings copy they use go.
  slots_.reset();
}

void CDlgUsb::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  SetColumnPercents(*devices_, {6, 20, 14});
}

void CDlgUsb::SwitchTimer(PageTimer timer) {
  active_timer_ = timer;
  probe_timer_.stop();
  run_timer_.stop();
  if (!start_timers_) return;
  if (timer == PageTimer::kProbe) probe_timer_.start();
  if (timer == PageTimer::kRun) run_timer_.start();
}

void CDlgUsb::ShowSettings(const SettingsRecord& settings) {
  wrloader_->setText(FromBytes(FieldText(settings.usb.wrloader_path)));
}

void CDlgUsb::CollectSettings(SettingsRecord& settings) {
  StoreControlText(settings.usb.wrloader_path, wrloader_->text());
}

void CDlgUsb::ResetSlot(int slot_index) {
  slots_->ResetSlot(slot_index);
}

void CDlgUsb::PrepareToClose() {
  closing_ = true;
  if (active_timer_ == PageTimer::kProbe) SwitchTimer(PageTimer::kNone);
}

void CDlgUsb::OnProbeTimer() {
  if (slots_->running() || closing_) return;
  slots_->ProbeTick(view_.get());
}

void CDlgUsb::OnUpgrade() {
  // The button is disabled while a run is active; a key or a queued click must not get past it.
  if (slots_->running() || closing_) return;
  host_.CollectSettings();
  auto copy = std::make_unique<SettingsRecord>();
  host_.CopySettings(*copy);
  std::string error_text;
  switch (slots_->StartRun(*copy, host_.GetLayout(), view_.get(), &error_text)) {
    case StartResult::kCheckFailed:
      host_.GetDialogs().Critical(this, QString(), FromBytes(error_text));
      return;
    case StartResult::kNoDevice:
      host_.GetDialogs().Critical(this, QString(), QString::fromLatin1(kNoDeviceToUpdate));
      return;
    case StartResult::kBusy:
      return;
    case StartResult::kStarted:
      break;
  }
  SetBusy(true);
  upgrade_->setEnabled(false);
  SwitchTimer(PageTimer::kRun);
}

void CDlgUsb::OnRunTimer() {
  slots_->RunTick(view_.get());
  if (slots_->running()) return;
  SwitchTimer(closing_ ? PageTimer::kNone : PageTimer::kProbe);
  SetBusy(false);
  upgrade_->setEnabled(true);
}

}  // namespace tarnbell
