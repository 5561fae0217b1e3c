#include "ui/dlg_usb_np.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "common/fixed_text.h"
#include "ui/list_res.h"
#include "ui/load_file_button.h"
#include "ui/log_view.h"
#include "ui/qt_text.h"
#include "ui/raw_partition_view.h"

namespace tarnbell {

CDlgUsbNp::CDlgUsbNp(PageHost& host, QWidget* parent)
    : Page(host, parent), shown_(std::make_unique<SettingsRecord::UsbNp>()) {
  std::memset(shown_.get(), 0, sizeof(*shown_));
  auto* setting = new QGroupBox(QStringLiteral("Setting"), this);
  auto* load = new QPushButton(QStringLiteral("Load WrLoader"), setting);
  wrloader_ = new QLineEdit(setting);
  start_ = new QPushButton(QStringLiteral("Upgrade"), setting);
  connect(load, &QPushButton::clicked, this,
          [this] { LoadFileInto(wrloader_, host_.GetDialogs(), this); });
  auto* row = new QHBoxLayout(setting);
  row->addWidget(load);
  row->addWidget(wrloader_, 1);
  row->addWidget(start_);

  grid_ = new CListRes(this);
  SetUpRawPartitionGrid(*grid_);
  ShowRawPartitionRows(*grid_, shown_->partition);
  log_ = new LogView(this);
  log_->SetDialogs(&host.GetDialogs());

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(setting);
  layout->addWidget(grid_, 3);
  layout->addWidget(new QLabel(QStringLiteral("Log:"), this));
  layout->addWidget(log_, 2);
}

CDlgUsbNp::~CDlgUsbNp() = default;

void CDlgUsbNp::ShowSettings(const SettingsRecord& settings) {
  *shown_ = settings.usbnp;
  wrloader_->setText(FromBytes(FieldText(settings.usbnp.wrloader_path)));
  ShowRawPartitionRows(*grid_, shown_->partition);
}

void CDlgUsbNp::CollectSettings(SettingsRecord& settings) {
  std::memcpy(settings.usbnp.partition, shown_->partition, sizeof(shown_->partition));
  StoreTextCut(settings.usbnp.wrloader_path, ToBytes(wrloader_->text()));
}

void CDlgUsbNp::ResetSlot(int /*slot_index*/) {}

}  // namespace tarnbell
