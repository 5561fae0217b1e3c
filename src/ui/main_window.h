#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "runs/run_recorder.h"
#include "ui/page.h"
#include "ui/sheet_main.h"
#include "workspace/environment.h"
#include "workspace/workspace.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnbell {

class DriveRemovalWatcher;

// The four pages in registration order.
struct WindowPages {
  Page* usb = nullptr;      // CDlgUsb, "USB" of the all-in-one set (dialog 131)
  Page* info = nullptr;     // CDlgInfo, "INFO" (132)
  Page* usb_np = nullptr;   // CDlgUsbNp, "USB" of the non-all-in-one set (137)
  Page* uart_np = nullptr;  // CDlgUartNp, "UART" (138)
};
// Makes the four pages for a window (tests substitute their own).
using PageFactory = std::function<WindowPages(PageHost& host)>;
WindowPages MakeStandardPages(PageHost& host);

inline constexpr int kDialogUsb = 131;
inline constexpr int kDialogInfo = 132;
inline constexpr int kDialogUsbNp = 137;
inline constexpr int kDialogUartNp = 138;

// The program's window ("Tarnbell"): "New INI", "Load INI", "Save INI", "Load BIN", the package
// path and the tab sheet. Its workspace owns the settings record all pages share and the loaded
// package, and decides what each command does; the window asks the operator, says what went wrong,
// moves the record between the workspace and the pages and forwards drive removals to the USB
// pages. Enter does nothing; Escape and the close button close it; Ctrl+N, Ctrl+O and Ctrl+S are
// the first three buttons. Window thread only.
class MainWindow : public QDialog, public PageHost {
  Q_OBJECT

 public:
  // `dialogs` must outlive the window. "PathIni" lives in QSettings("Local AppWizard-Generated
  // Applications", "Tarnbell").
  // `environment` is where the pages reach boards and time; the machine's by default.
  MainWindow(Dialogs& dialogs, const Environment& environment,
             const PageFactory& make_pages = MakeStandardPages, QWidget* parent = nullptr);
  explicit MainWindow(Dialogs& dialogs, const PageFactory& make_pages = MakeStandardPages,
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // PageHost
  void CollectSettings() override;
  void CopySettings(SettingsRecord& destination) const override;
  std::shared_ptr<const FlashLayout> GetLayout() override;
  Dialogs& GetDialogs() override { return dialogs_; }
  const Environment& GetEnvironment() const override { return environment_; }
  std::shared_ptr<RunRecorder> GetRunRecorder() override { return recorder_; }
  // A line under the tabs for what the operator should know but need not answer (a run record
  // that cannot be written); hidden while empty.
  void ShowStatusLine(const QString& text);
  QString StatusLineText() const;

  // The commands of the four buttons.
  void NewIni();
  void LoadIni();
  // True when the document was saved.
  bool SaveIni();
  void LoadBin();
  // A removed volume: both USB pages forget the board on that letter ('A'..'Z').
  void OnDriveRemoved(char letter);
  void ShowAbout();
  // Closing (Escape, the close button, the window manager): unsaved changes to the settings
  // are offered for saving first ("Save changes to <name>?": Save, Discard, Cancel keeps the
  // window); then the pages stop watching for boards, and a run in progress is allowed to end
  // first, since its workers read the window's record copy and package.
  void done(int result) override;

  const SettingsRecord& Settings() const { return workspace_.Settings(); }
  CSheetMain& Sheet() { return *sheet_; }
  const WindowPages& Pages() const { return pages_; }
  QPushButton* LoadBinButton() const { return load_bin_; }
  QString PackagePathText() const;

  // The per-user "PathIni" value.
  static QString PathIni();
  static void SetPathIni(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  void StartRunRecords();
  void DistributeSettings();
  void ShowTabs(TabSet tabs);
  void Critical(const QString& text);
  // Says what went wrong in a command; `opening_document` picks the text of a package that did
  // not open ("Load INI" explains what is left; "Load BIN" just names the status).
  void ShowError(const WorkspaceOutcome& outcome, bool opening_document = false);
  bool AnyPageBusy() const;
  void SaveIniCommand() { SaveIni(); }
  // Whether the pages' fields and the record differ from the last made, loaded or saved document.
  bool HasUnsavedChanges();
  void TakeShownAsUnmodified();
  // True when closing may go on: nothing unsaved, or saved, or discarded by the operator.
  bool MayDiscardChanges();
  // True (after saying so) while a page runs workers that read the package.
  bool RefuseWhileRunning();

  Dialogs& dialogs_;
  const Environment environment_;
  // Run records of every page's boards (TARNBELL_RECORDS); the writer outlives the recorder,
  // and both outlive the pages (members go after the destructor has deleted the pages).
  std::unique_ptr<RunRecordWriter> record_writer_;
  std::shared_ptr<RunRecorder> recorder_;
  QLabel* status_line_ = nullptr;
  Workspace workspace_;
  WindowPages pages_;
  CSheetMain* sheet_ = nullptr;
  QPushButton* load_bin_ = nullptr;
  QLineEdit* package_path_ = nullptr;
  QLabel* hint_ = nullptr;  // "New INI or Load INI to begin", until a document is shown
  DriveRemovalWatcher* drive_watcher_ = nullptr;
  bool closing_ = false;  // done() is waiting for the pages' runs to end
};

}  // namespace tarnbell
