/*
 * Builds the program window around a Workspace that holds the settings record shared by all pages
 * and the loaded package. The buttons and shortcuts lead to NewIni, LoadIni, SaveIni and LoadBin.
 * Each asks the operator through Dialogs, lets the workspace act, and reports the WorkspaceOutcome
 * through ShowError. The record then goes out to the pages with DistributeSettings, and it comes
 * back through CollectSettings before a save or a modified check. Notices from other threads reach
 * the window through queued calls guarded by QPointer. Closing runs through done(), which offers
 * to save and then waits for busy pages.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

#include "common/fixed_text.h"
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

// Organisation and application names of the per-user QSettings store; under kPathIniKey it keeps
// the last INI path, which serves as the file dialogs' start and as the save prompt's name.
const QString kProfileOrganisation = QStringLiteral("Local AppWizard-Generated Applications");
const QString kProfileApplication = QStringLiteral("Tarnbell");
const QString kPathIniKey = QStringLiteral("Tarnbell/PathIni");

}  // namespace

// The pages receive pointers into the host's Environment (drives, clock, and the claims object
// that the environment still owns), so that environment must outlive the pages; MainWindow hands
// over its own environment_ member.
WindowPages MakeStandardPages(PageHost& host) {
  const Environment& environment = host.GetEnvironment();
  PageEnvironment page_environment;
  page_environment.slots.drives = &environment.drives;
  page_environment.slots.clock = &environment.clock;
  page_environment.slots.claims = environment.claims.get();
  page_environment.extra_serial_ports = environment.extra_serial_ports;
  page_environment.records = host.GetRunRecorder();
  WindowPages pages;
  pages.usb = new CDlgUsb(host, page_environment);
  pages.info = new CDlgInfo(host);
  pages.usb_np = new CDlgUsbNp(host, page_environment);
  pages.uart_np = new CDlgUartNp(host, page_environment);
  return pages;
}

// Delegates with MachineEnvironment(), so the pages reach the machine's drives and real time.
MainWindow::MainWindow(Dialogs& dialogs, const PageFactory& make_pages, QWidget* parent)
    : MainWindow(dialogs, MachineEnvironment(), make_pages, parent) {}

// AnyPageBusy becomes the workspace's busy query; it may be asked before make_pages has filled
// pages_, which is why AnyPageBusy skips null pages.
MainWindow::MainWindow(Dialogs& dialogs, const Environment& environment,
                       const PageFactory& make_pages, QWidget* parent)
    : QDialog(parent),
      dialogs_(dialogs),
      environment_(environment),
      // Workers read the loaded package while they run; it must not be replaced under them.
      workspace_([this] { return AnyPageBusy(); }) {
  // For example, a description of "demo" gives the title "Tarnbell - demo"; an empty description
  // leaves just "Tarnbell".
  QString title = QStringLiteral("Tarnbell");
  if (!environment_.description.empty()) {
    title += QStringLiteral(" - ") + QString::fromStdString(environment_.description);
  }
  setWindowTitle(title);
  setWindowIcon(AppIcon());
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  // BuildControls creates sheet_, which AddPage needs, and StartRunRecords sets recorder_, which
  // MakeStandardPages reads through GetRunRecorder; if the pages were made first they would get a
  // null recorder.
  BuildControls();
  StartRunRecords();

  pages_ = make_pages(*this);
  // All four pages are registered once, and two of them share the label "USB", so the dialog ids
  // tell them apart; SetTabs(nullptr, 0) then shows no tabs until ShowTabs picks a set.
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
  // Ctrl+S goes through SaveIniCommand because the table needs a member returning void, and
  // SaveIni returns bool.
  const struct {
    QKeySequence keys;
    void (MainWindow::*command)();
  } shortcuts[] = {{QKeySequence(Qt::CTRL | Qt::Key_N), &MainWindow::NewIni},
                   {QKeySequence(Qt::CTRL | Qt::Key_O), &MainWindow::LoadIni},
                   {QKeySequence(Qt::CTRL | Qt::Key_S), &MainWindow::SaveIniCommand}};
  for (const auto& shortcut : shortcuts) {
    connect(new QShortcut(shortcut.keys, this), &QShortcut::activated, this, shortcut.command);
  }
  // Never larger than the screen leaves room for (a 1920x1080 screen at scale 2 is 960x540).
  QSize size(760, 640);
  // screen() can be null before the window is placed; then the full 760x640 is kept.
  if (const QScreen* shown_on = screen()) size = size.boundedTo(shown_on->availableSize());
  resize(size);

  // The drive backend's one notice that this system refuses access to the boards. It may come
  // from a probe or a worker thread, so the box is shown from the window thread.
  QPointer<MainWindow> self(this);
  // The copied text and the QPointer go into a call queued on the application object, so Warning
  // runs on the window thread; if the window has gone by then, the notice is dropped.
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
  // Clears the handler so that notices arriving after this point no longer queue calls aimed at
  // this window.
  SetPermissionNoticeHandler({});
  // The pages (children of the sheet) join their workers when they go; they hold what their runs
  // read, and they ask the workspace whether they are busy, so they go first.
  delete sheet_;
  sheet_ = nullptr;
}

void MainWindow::BuildControls() {
  auto* new_ini = new QPushButton(QStringLiteral("New INI"), this);
  auto* load_ini = new QPushButton(QStringLiteral("Load INI"), this);
  auto* save_ini = new QPushButton(QStringLiteral("Save INI"), this);
  load_bin_ = new QPushButton(QStringLiteral("Load BIN"), this);
  // Stays disabled until ShowTabs shows the all-in-one set.
  load_bin_->setEnabled(false);
  package_path_ = new QLineEdit(this);
  package_path_->setReadOnly(true);
  sheet_ = new CSheetMain(this);
  hint_ = new QLabel(QStringLiteral("New INI or Load INI to begin"), this);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setEnabled(false);
  for (QPushButton* button : {new_ini, load_ini, save_ini, load_bin_}) {
    // Without autoDefault no button becomes the dialog's default, so Enter cannot click one;
    // keyPressEvent also swallows Enter.
    button->setAutoDefault(false);
    button->setMinimumWidth(90);
  }
  connect(new_ini, &QPushButton::clicked, this, &MainWindow::NewIni);
  connect(load_ini, &QPushButton::clicked, this, &MainWindow::LoadIni);
  connect(save_ini, &QPushButton::clicked, this, &MainWindow::SaveIniCommand);
  connect(load_bin_, &QPushButton::clicked, this, &MainWindow::LoadBin);

  auto* commands = new QHBoxLayout;
  commands->addWidget(new_ini);
  commands->addWidget(load_ini);
  commands->addWidget(save_ini);
  commands->addStretch(1);
  auto* package = new QHBoxLayout;
  package->addWidget(load_bin_);
  package->addWidget(package_path_, 1);
  // Top to bottom: commands, package row, hint, sheet (the only stretching item) and the status
  // line, hidden until it has text.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(commands);
  layout->addLayout(package);
  layout->addWidget(hint_);
  layout->addWidget(sheet_, 1);
  status_line_ = new QLabel(this);
  status_line_->setWordWrap(true);
  status_line_->hide();
  layout->addWidget(status_line_);
}

void MainWindow::StartRunRecords() {
  std::optional<std::string> path = RunRecordsPathFromEnvironment();
  // Without a records path there is no writer and no recorder; GetRunRecorder returns null and the
  // pages record nowhere.
  if (!path) return;
  // The writer reports from a board's thread; the window shows it on its own.
  QPointer<MainWindow> window(this);
  record_writer_ =
      std::make_unique<RunRecordWriter>(std::move(*path), [window](const std::string& message) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, text = FromBytes(message)] {
              if (window != nullptr) window->ShowStatusLine(text);
            },
            Qt::QueuedConnection);
      });
  recorder_ = std::make_shared<RunRecorder>(*record_writer_, environment_.clock);
}

QString MainWindow::StatusLineText() const {
  return status_line_->text();
}

void MainWindow::ShowStatusLine(const QString& text) {
  status_line_->setText(text);
  // An empty text hides the line, so ShowStatusLine(QString()) clears it.
  status_line_->setVisible(!text.isEmpty());
}

QString MainWindow::PathIni() {
  // The store is opened on each call; a key never set reads back as an empty string.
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
  destination = workspace_.Settings();
}

std::shared_ptr<const FlashLayout> MainWindow::GetLayout() {
  // The shared pointer lets a page keep this package alive for its workers even after LoadBin
  // replaces the workspace's.
  return workspace_.Package();
}

void MainWindow::DistributeSettings() {
  const SettingsRecord& settings = workspace_.Settings();
  // bin_path is a fixed-size byte field; FieldText takes its text and FromBytes turns it into the
  // displayed path.
  package_path_->setText(FromBytes(FieldText(settings.bin_path)));
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    page->ShowSettings(settings);
  }
}

void MainWindow::CollectSettings() {
  SettingsRecord& settings = workspace_.MutableSettings();
  // An unchanged path keeps its bytes exactly, whatever their encoding.
  const QString shown = package_path_->text();
  // Converting the stored bytes and back might not give the same bytes, so the field is rewritten
  // only when the operator changed the text; StoreTextCut cuts it to the field's capacity.
  if (shown != FromBytes(FieldText(settings.bin_path))) {
    StoreTextCut(settings.bin_path, ToBytes(shown));
  }
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    page->CollectSettings(settings);
  }
}

void MainWindow::ShowTabs(TabSet tabs) {
  // For kNone only the hint appears; the sheet's tabs and the Load BIN button stay as they were.
  hint_->setVisible(tabs == TabSet::kNone);
  if (tabs == TabSet::kAllInOne) {
    const SheetPage set[] = {{QStringLiteral("USB"), pages_.usb, kDialogUsb},
                             {QStringLiteral("INFO"), pages_.info, kDialogInfo}};
    sheet_->SetTabs(set, 2);
    load_bin_->setEnabled(true);
  } else if (tabs == TabSet::kPartitionWrite) {
    const SheetPage set[] = {{QStringLiteral("UART"), pages_.uart_np, kDialogUartNp},
                             {QStringLiteral("USB"), pages_.usb_np, kDialogUsbNp}};
    sheet_->SetTabs(set, 2);
    load_bin_->setEnabled(false);
  }
}

bool MainWindow::AnyPageBusy() const {
  for (const Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    // Null entries are skipped because the workspace can ask before make_pages has run.
    if (page != nullptr && page->IsBusy()) return true;
  }
  return false;
}

bool MainWindow::RefuseWhileRunning() {
  // Asked before any dialog: the workspace would refuse the change anyway.
  if (!workspace_.RunActive()) return false;
  WorkspaceOutcome refused;
  refused.error = WorkspaceError::kRunActive;
  ShowError(refused);
  return true;
}

// kNone shows nothing, so callers may pass an outcome that succeeded.
void MainWindow::ShowError(const WorkspaceOutcome& outcome, bool opening_document) {
  const QString path = FromBytes(outcome.path);
  switch (outcome.error) {
    case WorkspaceError::kNone:
      return;
    case WorkspaceError::kRunActive:
      Critical(QStringLiteral("a run is in progress; wait until it has ended."));
      return;
    case WorkspaceError::kPathTooLong:
      Critical(QStringLiteral("path too long: %1").arg(path));
      return;
    case WorkspaceError::kDocumentNotLoaded:
      Critical(QStringLiteral("parse json failed, er =%1\n").arg(outcome.status));
      return;
    case WorkspaceError::kPackageNotOpened:
      if (opening_document) {
        Critical(QStringLiteral("Failed to open all-in-one bin.(er =%1)\nThere is no partition "
                                "info can be updated.\nUse 'Load BIN' button to reload the "
                                "right bin.\n")
                     .arg(outcome.status));
      } else {
        Critical(QStringLiteral("open fdt failed, er =%1\n").arg(outcome.status));
      }
      return;
    case WorkspaceError::kPartitionTable:
      Critical(QStringLiteral("fdt get_partition failed, er =%1\n").arg(outcome.status));
      return;
    case WorkspaceError::kCannotCreate:
      Critical(QStringLiteral("cannot create %1").arg(path));
      return;
    case WorkspaceError::kCannotSetDocument:
      Critical(QStringLiteral("cannot set json, er = %1").arg(outcome.status));
      return;
  }
}

void MainWindow::NewIni() {
  if (RefuseWhileRunning()) return;
  FirmwareTypeAnswer answer;
  if (!dialogs_.AskFirmwareType(this, answer)) return;
  // A firmware_type of 0 is passed as true; the callback lets the workspace pull the pages' fields
  // when it needs them.
  const WorkspaceOutcome outcome = workspace_.NewDocument(
      answer.firmware_type == 0, answer.package_path, [this] { CollectSettings(); });
  // If nothing was shown, only the error is reported; an outcome that was shown may still carry an
  // error, which appears after the tabs are set.
  if (!outcome.shown) return ShowError(outcome);
  ShowTabs(workspace_.Tabs());
  ShowError(outcome);
  DistributeSettings();
  // The baseline for HasUnsavedChanges is set after the pages show the record, so an untouched new
  // document does not count as modified.
  TakeShownAsUnmodified();
  // Later file dialogs then start at "new.ini", and the save prompt names it.
  SetPathIni(QStringLiteral("new.ini"));
}

void MainWindow::LoadIni() {
  if (RefuseWhileRunning()) return;
  const QString chosen = dialogs_.GetOpenFileName(
      this, QString(), PathIni(), ConvertFileFilter(kLoadIniFilter), QStringLiteral("ini"));
  if (chosen.isEmpty()) return;
  const WorkspaceOutcome outcome = workspace_.LoadDocument(ToBytes(chosen));
  if (!outcome.shown) return ShowError(outcome);
  // The path is remembered only for a document that was shown.
  SetPathIni(chosen);
  ShowError(outcome, true);
  ShowTabs(workspace_.Tabs());
  // With a partition-write document that names a WrLoader, the second-set USB page is brought
  // forward; if several entries matched, the last one would win.
  if (workspace_.Tabs() == TabSet::kPartitionWrite &&
      workspace_.Settings().usbnp.wrloader_path[0] != '\0') {
    for (int i = 0; i < sheet_->TabSetCount(); ++i) {
      if (sheet_->TabSetEntry(i).dialog_id == kDialogUsbNp) sheet_->SelectTab(i);
    }
  }
  DistributeSettings();
  TakeShownAsUnmodified();
}

bool MainWindow::SaveIni() {
  const QString chosen = dialogs_.GetSaveFileName(
      this, QString(), PathIni(), ConvertFileFilter(kIniFilter), QStringLiteral("ini"));
  // Cancelling the dialog returns false, as a failed save does, so MayDiscardChanges keeps the
  // window open.
  if (chosen.isEmpty()) return false;
  const WorkspaceOutcome outcome =
      workspace_.SaveDocument(ToBytes(chosen), [this] { CollectSettings(); });
  if (!outcome.ok()) {
    ShowError(outcome);
    return false;
  }
  SetPathIni(chosen);
  return true;
}

void MainWindow::TakeShownAsUnmodified() {
  // The pages show some fields in their own form (a drop-down's choice, a cut text): what they
  // give back for an untouched document is the document.
  CollectSettings();
  workspace_.MarkUnmodified();
}

bool MainWindow::HasUnsavedChanges() {
  // With no document shown there is nothing to save; otherwise the pages' current fields are
  // collected first, so edits made only in the pages count.
  if (workspace_.Tabs() == TabSet::kNone) return false;
  CollectSettings();
  return workspace_.Modified();
}

bool MainWindow::MayDiscardChanges() {
  if (!HasUnsavedChanges()) return true;
  // For example, "C:/boards/unit.ini" gives "unit.ini"; an unset PathIni gives "the settings".
  QString name = QFileInfo(PathIni()).fileName();
  if (name.isEmpty()) name = QStringLiteral("the settings");
  switch (dialogs_.AskSaveChanges(this, QStringLiteral("Save changes to %1?").arg(name))) {
    case Dialogs::SaveChoice::kSave:
      return SaveIni();  // a cancelled or failed save keeps the window
    case Dialogs::SaveChoice::kDiscard:
      return true;
    case Dialogs::SaveChoice::kCancel:
      break;
  }
  return false;
}

void MainWindow::LoadBin() {
  if (RefuseWhileRunning()) return;
  // The dialog starts at the record's current bin path.
  const QString chosen = dialogs_.GetOpenFileName(
      this, QString(), FromBytes(FieldText(workspace_.Settings().bin_path)),
      ConvertFileFilter(kBinFilter), QStringLiteral("bin"));
  if (chosen.isEmpty()) return;
  const WorkspaceOutcome outcome =
      workspace_.LoadPackage(ToBytes(chosen), [this] { CollectSettings(); });
  ShowError(outcome);
  // Errors are reported in every case, but the record is pushed to the pages only when the
  // workspace showed the package.
  if (outcome.shown) DistributeSettings();
}

void MainWindow::OnDriveRemoved(char letter) {
  // For example, 'C' gives slot 2; anything outside 'A'..'Z' is ignored. Only the two USB pages
  // have slots.
  if (letter < 'A' || letter > 'Z') return;
  const int slot = letter - 'A';
  pages_.usb->ResetSlot(slot);
  pages_.usb_np->ResetSlot(slot);
}

void MainWindow::ShowAbout() {
  dialogs_.About(this);
}

void MainWindow::done(int result) {
  // While the wait loop below runs, Escape or the close button would call done() again; the flag
  // makes those calls return.
  if (closing_) return;
  // Edits are never lost silently: unsaved changes are saved, discarded on purpose, or kept.
  if (!MayDiscardChanges()) return;
  // Boards are never cut off mid-write: the operator chooses between waiting and not closing.
  if (AnyPageBusy() &&
      !dialogs_.Question(this, QString(),
                         QStringLiteral("Boards are still being written.\nClose Tarnbell as soon "
                                        "as every running board has finished?"))) {
    return;
  }
  // Each page's PrepareToClose is called once per close attempt, after the operator has agreed.
  closing_ = true;
  for (Page* page : {pages_.usb, pages_.info, pages_.usb_np, pages_.uart_np}) {
    page->PrepareToClose();
  }
  if (AnyPageBusy()) {
    // The pages' timers notice the end of their runs; the commands stay out of reach meanwhile.
    const QString title = windowTitle();
    setWindowTitle(title + QStringLiteral(" - closing when the running boards have finished"));
    setEnabled(false);
    while (AnyPageBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    setEnabled(true);
    setWindowTitle(title);
  }
  // The flag is cleared before QDialog::done, so a window that is shown again can be closed again.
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
  // The window's right-click menu offers only the About box, the same one F1 opens.
  menu.addAction(QStringLiteral("&About Tarnbell..."), this, &MainWindow::ShowAbout);
  menu.exec(event->globalPos());
}

}  // namespace tarnbell
