#include "ui/dlg_uart_np.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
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

CDlgUartNp::CDlgUartNp(PageHost& host, QWidget* parent)
    : Page(host, parent), shown_(std::make_unique<SettingsRecord::UartNp>()) {
  std::memset(shown_.get(), 0, sizeof(*shown_));
  auto* setting = new QGroupBox(QStringLiteral("Setting"), this);
  auto* load = new QPushButton(QStringLiteral("Load WrLoader"), setting);
  wrloader_ = new QLineEdit(setting);
  wrloader_->setReadOnly(true);
  serial_port_ = new QComboBox(setting);
  serial_port_->setEditable(true);
  for (int i = 1; i <= 9; ++i) serial_port_->addItem(QStringLiteral("COM%1").arg(i));
  start_ = new QPushButton(QStringLiteral("Upgrade"), setting);
  connect(load, &QPushButton::clicked, this,
          [this] { LoadFileInto(wrloader_, host_.GetDialogs(), this); });
  auto* rows = new QGridLayout(setting);
  rows->addWidget(load, 0, 0);
  rows->addWidget(wrloader_, 0, 1, 1, 2);
  rows->addWidget(new QLabel(QStringLiteral("Serial Port:"), setting), 1, 0);
  rows->addWidget(serial_port_, 1, 1);
  rows->addWidget(start_, 1, 2);
  rows->setColumnStretch(1, 1);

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

CDlgUartNp::~CDlgUartNp() = default;

void CDlgUartNp::ShowSettings(const SettingsRecord& settings) {
  *shown_ = settings.uartnp;
  wrloader_->setText(FromBytes(FieldText(settings.uartnp.wrloader_path)));
  serial_port_->setEditText(FromBytes(FieldText(settings.uartnp.serial_port)));
  ShowRawPartitionRows(*grid_, shown_->partition);
}

void CDlgUartNp::CollectSettings(SettingsRecord& settings) {
  std::memcpy(settings.uartnp.partition, shown_->partition, sizeof(shown_->partition));
  StoreTextCut(settings.uartnp.wrloader_path, ToBytes(wrloader_->text()));
  StoreTextCut(settings.uartnp.serial_port, ToBytes(serial_port_->currentText()));
}

}  // namespace tarnbell
