#include "ui/main_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

#include "common/fixed_text.h"
#include "common/path_text.h"
#include "image/flash_layout.h"
#include "image/partition_table.h"
#include "settings/settings_document.h"
#include "settings/settings_record.h"
#include "ui/app_icon.h"
#include "ui/dialogs.h"
#include "ui/dlg_info.h"
#include "ui/dlg_uart_np.h"
#include "ui/dlg_usb.h"
#include "ui/dlg_usb_np.h"
#include "ui/drive_watcher.h"
#include "ui/page_environment.h"
#include "ui/qt_text.h"
#include "usb/permission_notice.h"

namespace tarnbell {
namespace {

const QString kProfileOrganisation = QStringLiteral("Local AppWizard-Generated Applications");
const QString kProfileApplication = QStringLiteral("Tarnbell");
const QString kPathIniKey = QStringLiteral("Tarnbell/PathIni");

// Whether `path` can be written without destroying what is there: an existing file must open
// for writing without being truncated; a missing one is created (and `created` set, so that a
// failed save can take it away again).
bool CanCreateOrReplace(const QString& path, bool& created) {
  created = false;
  QFile file(path);
  if (file.exists()) return file.open(QIODevice::WriteOnly | QIODevice::Append);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  created = true;
  return true;
}

}  // namespace

WindowPages MakeStandardPages(PageHost& host) {
  const Environment& environment = host.GetEnvironment();
  PageEnvironment page_environment;
  page_environment.slots.drives = &environment.drives;
  page_environment.slots.clock = &environment.clock;
  page_environment.slots.claims = environment.claims.get();
  page_environment.extra_serial_ports = environment.extra_serial_ports;
  WindowPages pages;
  pages.usb = new CDlgUsb(host, page_environment);
  pages.info = new CDlgInfo(host);
  pages.usb_np = new CDlgUsbNp(host, page_environment);
  pages.uart_np = new CDlgUartNp(host, page_environment);
  return pages;
}

MainWindow::MainWindow(Dialogs& dialogs, const PageFactory& make_pages, QWidget* parent)
    : MainWindow(dialogs, MachineEnvironment(), make_pages, parent) {}

MainWindow::MainWindow(Dialogs& dialogs, const Environment& environment,
                       const PageFactory& make_pages, QWidget* parent)
    : QDialog(parent),
      dialogs_(dialogs),
      environment_(environment),
      settings_(std::make_unique<SettingsRecord>()),
      layout_(std::make_unique<FlashLayout>()) {
  QString title = QStringLiteral("Tarnbell");
  if (!environment_.description.empty()) {
    title += QStringLiteral(" - ") + QString::fromStdString(environment_.description);
  }
  setWindowTitle(title);
  setWindowIcon(AppIcon());
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  ResetToNewDocument(*settings_);
  BuildControls();

  pages_ = make_pages(*this);
  sheet_->AddPage(QStringLiteral("USB"), pages_.usb, kDialogUsb);
  sheet_->AddPage(QStringLiteral("INFO"), pages_.info, kDialogInfo);
  sheet_->AddPage(QStringLiteral("USB"), pages_.usb_np, kDialogUsbNp);
  sheet_->AddPage(QStringLiteral("UART"), pages_.uart_np, kDialogUartNp);
  sheet_->CreatePages();
  sheet_->SetTabs(nullptr, 0);

  drive_watcher_ = new DriveRemovalWatcher(this);
  connect(drive_watcher_, &DriveRemovalWatcher::driveRemoved, this, &MainWindow::OnDriveRemoved);
  auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, &MainWindow::ShowAbout);
  resize(760, 640);

  // The drive backend's one notice that this system refuses access to the boards. It may come
  // from a probe or a worker thread, so the box is shown from the window thread.
  QPointer<MainWindow> self(this);
  SetPermissionNoticeHandler([self](const std::string& text) {
    QMetaObject::invokeMethod(
        qApp,
        [self, text] {
          if (self) self->dialogs_.Warning(self, QString(), FromBytes(text));
        },
        Qt::QueuedConnection);
  });
}

MainWindow::~MainWindow() {
  SetPermissionNoticeHandler({});
  // The pages (children of the sheet) join their workers when they go; those workers read the
  // record copy and the layout, so the pages go first, before this window's members.
  delete sheet_;
  sheet_ = nullptr;
}

void MainWindow::BuildControls() {
  auto* new_ini = new QPushButton(QStringLiteral("New INI"), this);
  auto* load_ini = new QPushButton(QStringLiteral("Load INI"), this);
  auto* save_ini = new QPushButton(QStringLiteral("Save INI"), this);
  load_bin_ = new QPushButton(QStringLiteral("Load BIN"), this);
  load_bin_->setEnabled(false);
  package_path_ = new QLineEdit(this);
  package_path_->setReadOnly(true);
  sheet_ = new CSheetMain(this);
  for (QPushButton* button : {new_ini, load_ini, save_ini, load_bin_}) {
    button->setAutoDefault(false);
    button->setMinimumWidth(90);
  }
  connect(new_ini, &QPushButton::clicked, this, &MainWindow::NewIni);
  connect(load_ini, &QPushButton::clicked, this, &MainWindow::LoadIni);
  connect(save_ini, &QPushButton::clicked, this, &MainWindow::SaveIni);
  connect(load_bin_, &QPushButton::clicked, this, &MainWindow::LoadBin);

  auto* commands = new QHBoxLayout;
  commands->addWidget(new_ini);
  commands->addWidget(load_ini);
  commands->addWidget(save_ini);
  commands->addStretch(1);
  auto* package = new QHBoxLayout;
  package->addWidget(load_bin_);
  package->addWidget(package_path_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(commands);
  layout->addLayout(package);
  layout->addWidget(sheet_, 1);
}

QString MainWindow::PathIni() {
  QSettings profile(kProfileOrganisation, kProfileApplication);
  return profile.value(kPathIniKey).toString();
}

void MainWindow::SetPathIni(const QString& path) {
  QSettings profile(kProfileOrganisation, kProfileApplication);
  profile.setValue(kPathIniKey, path);
}

QString MainWindow::PackagePathText() const {
  return package_path_->text();
}

void MainWindow::Critical(const QString& text) {
  dialogs_.Critical(this, QString(), text);
}

void MainWindow::CopySettings(SettingsRecord& destination) const {
  destination = *settings_;
}

FlashLayout& MainWindow::GetLayout() {
  return *layout_;
}

void MainWindow::DistributeSettings() {
  package_path_->setText(FromBytes(FieldText(settings_->bin_path)));
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    page->ShowSettings(*settings_);
  }
}

void MainWindow::CollectSettings() {
  // An unchanged path keeps its bytes exactly, whatever their encoding.
  const QString shown = package_path_->text();
  if (shown != FromBytes(FieldText(settings_->bin_path))) {
    StoreTextCut(settings_->bin_path, ToBytes(shown));
  }
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    page->CollectSettings(*settings_);
  }
}

void MainWindow::RebuildPartitionTable() {
  const int status = tarnbell::RebuildPartitionTable(*layout_, *settings_);
  if (status != 0) Critical(QStringLiteral("fdt get_partition failed, er =%1\n").arg(status));
}

void MainWindow::ShowAllInOneTabs() {
  const SheetPage set[] = {{QStringLiteral("USB"), pages_.usb, kDialogUsb},
                           {QStringLiteral("INFO"), pages_.info, kDialogInfo}};
  sheet_->SetTabs(set, 2);
  load_bin_->setEnabled(true);
}

void MainWindow::ShowNonAllInOneTabs() {
  const SheetPage set[] = {{QStringLiteral("UART"), pages_.uart_np, kDialogUartNp},
                           {QStringLiteral("USB"), pages_.usb_np, kDialogUsbNp}};
  sheet_->SetTabs(set, 2);
  load_bin_->setEnabled(false);
}

bool MainWindow::RefuseWhileRunning() {
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    if (page->IsBusy()) {
      // Workers read the loaded package while they run; it must not be replaced under them.
      Critical(QStringLiteral("a run is in progress; wait until it has ended."));
      return true;
    }
  }
  return false;
}

void MainWindow::NewIni() {
  if (RefuseWhileRunning()) return;
  FirmwareTypeAnswer answer;
  if (!dialogs_.AskFirmwareType(this, answer)) return;
  // What the pages hold is the record: an all-in-one "New INI" keeps it, so take it in first.
  CollectSettings();
  if (answer.firmware_type != 0) {
    ShowNonAllInOneTabs();
    ResetToNewDocument(*settings_);
  } else {
    if (answer.package_path.size() >= sizeof(settings_->bin_path)) {
      Critical(QStringLiteral("path too long: %1").arg(FromBytes(answer.package_path)));
      return;
    }
    ShowAllInOneTabs();
    FlashLayout opened;
    if (opened.open_all_in_one(answer.package_path.c_str()) != 0) opened = FlashLayout();
    *layout_ = std::move(opened);
    StoreText(settings_->bin_path, answer.package_path);
    RebuildPartitionTable();
  }
  DistributeSettings();
  SetPathIni(QStringLiteral("new.ini"));
}

void MainWindow::LoadIni() {
  if (RefuseWhileRunning()) return;
  const QString chosen = dialogs_.GetOpenFileName(
      this, QString(), PathIni(), ConvertFileFilter(kIniFilter), QStringLiteral("ini"));
  if (chosen.isEmpty()) return;
  SettingsDocument document;
  const int loaded = document.Load(MakeCwdRelative(ToBytes(chosen)));
  if (loaded != 0) {
    Critical(QStringLiteral("parse json failed, er =%1\n").arg(loaded));
    return;
  }
  document.GetRecord(*settings_);
  SetPathIni(chosen);

  if (settings_->bin_path[0] == '\0') {
    ShowNonAllInOneTabs();
    if (settings_->usbnp.wrloader_path[0] != '\0') {
      for (int i = 0; i < sheet_->TabSetCount(); ++i) {
        if (sheet_->TabSetEntry(i).dialog_id == kDialogUsbNp) sheet_->SelectTab(i);
      }
    }
  } else {
    FlashLayout opened;
    const int status = opened.open_all_in_one(settings_->bin_path);
    if (status != 0) {
      // Nothing of the failed package is kept: the pages must not run against half of it.
      *layout_ = FlashLayout();
      Critical(QStringLiteral("Failed to open all-in-one bin.(er =%1)\nThere is no partition "
                              "info can be updated.\nUse 'Load BIN' button to reload the right "
                              "bin.\n")
                   .arg(status));
      ClearPartitionTable(*settings_);
    } else {
      *layout_ = std::move(opened);
      const int compared = ComparePartitionTable(*layout_, *settings_);
      if (compared < 0) {
        // The record is already replaced: show it as loaded rather than leave the pages with
        // the previous document, which the next save would write back over it.
        Critical(QStringLiteral("fdt get_partition failed, er =%1\n").arg(compared));
      } else if (compared == kTableDiffers) {
        RebuildPartitionTable();
      }
    }
    ShowAllInOneTabs();
  }
  DistributeSettings();
}

void MainWindow::SaveIni() {
  const QString chosen = dialogs_.GetSaveFileName(
      this, QString(), PathIni(), ConvertFileFilter(kIniFilter), QStringLiteral("ini"));
  if (chosen.isEmpty()) return;
  const std::string path = MakeCwdRelative(ToBytes(chosen));
  const QString shown_path = FromBytes(path);
  bool created = false;
  if (!CanCreateOrReplace(shown_path, created)) {
    Critical(QStringLiteral("cannot create %1").arg(shown_path));
    return;
  }
  CollectSettings();
  SettingsDocument document;
  const int set = document.SetRecord(*settings_);
  if (set != 0) {
    if (created) QFile::remove(shown_path);
    Critical(QStringLiteral("cannot set json, er = %1").arg(set));
    return;
  }
  // The save replaces the file atomically: on failure the old file is still there.
  if (document.Save(path) != 0) {
    if (created) QFile::remove(shown_path);
    Critical(QStringLiteral("cannot create %1").arg(shown_path));
    return;
  }
  SetPathIni(chosen);
}

void MainWindow::LoadBin() {
  if (RefuseWhileRunning()) return;
  const QString chosen =
      dialogs_.GetOpenFileName(this, QString(), FromBytes(FieldText(settings_->bin_path)),
                               ConvertFileFilter(kBinFilter), QStringLiteral("bin"));
  if (chosen.isEmpty()) return;
  const std::string path = MakeCwdRelative(ToBytes(chosen));
  // Opened aside and kept only when it opens: the path shown and the layout stay in step.
  FlashLayout opened;
  const int status = opened.open_all_in_one(path.c_str());
  if (status != 0) {
    Critical(QStringLiteral("open fdt failed, er =%1\n").arg(status));
    return;
  }
  if (path.size() >= sizeof(settings_->bin_path)) {
    Critical(QStringLiteral("path too long: %1").arg(FromBytes(path)));
    return;
  }
  // The pages are shown again from the record: take their unsaved edits into it first.
  CollectSettings();
  *layout_ = std::move(opened);
  StoreText(settings_->bin_path, path);
  RebuildPartitionTable();
  DistributeSettings();
}

void MainWindow::OnDriveRemoved(char letter) {
  if (letter < 'A' || letter > 'Z') return;
  const int slot = letter - 'A';
  pages_.usb->ResetSlot(slot);
  pages_.usb_np->ResetSlot(slot);
}

void MainWindow::ShowAbout() {
  dialogs_.About(this);
}

void MainWindow::done(int result) {
  if (closing_) return;
  const Page* pages[] = {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np};
  const auto any_busy = [&pages] {
    for (const Page* page : pages) {
      if (page->IsBusy()) return true;
    }
    return false;
  };
  // Boards are never cut off mid-write: the operator chooses between waiting and not closing.
  if (any_busy() &&
      !dialogs_.Question(this, QString(),
                         QStringLiteral("Boards are still being written.\nClose Tarnbell as soon "
                                        "as every running board has finished?"))) {
    return;
  }
  closing_ = true;
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    page->PrepareToClose();
  }
  if (any_busy()) {
    // The pages' timers notice the end of their runs; the commands stay out of reach meanwhile.
    const QString title = windowTitle();
    setWindowTitle(title + QStringLiteral(" - closing when the running boards have finished"));
    setEnabled(false);
    while (any_busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    setEnabled(true);
    setWindowTitle(title);
  }
  closing_ = false;
  QDialog::done(result);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();  // Enter never closes the window
    return;
  }
  QDialog::keyPressEvent(event);  // Escape closes it
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("&About Tarnbell..."), this, &MainWindow::ShowAbout);
  menu.exec(event->globalPos());
}

}  // namespace tarnbell
