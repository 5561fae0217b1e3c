/*
 * Drives MainWindow through FakeDialogs, whose queued answers give the operator's choices for
 * file, firmware-type, save and question dialogs, and which records each box and file request.
 * Each test works in a scratch directory that is also the working directory and holds pack.bin, so
 * chosen paths show as "./name". The tests cover loading, saving and creating settings documents,
 * which tab set each kind of document gets, Load BIN, refusal while a page is busy, drive removal,
 * closing with or without unsaved edits, and keyboard use. RecordingPage replaces the real pages
 * where only the order of the window's calls matters.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/version.h"
#include "fake_dialogs.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "image/flash_layout.h"
#include "settings/settings_document.h"
#include "settings/settings_record.h"
#include "ui/dlg_info.h"
#include "ui/dlg_uart_np.h"
#include "ui/dlg_usb.h"
#include "ui/dlg_usb_np.h"
#include "ui/list_res.h"
#include "ui/partition_grid.h"

namespace tarnbell {
namespace {

using testing::FakeDialogs;
using testing::SamplePartition;

// Every test runs in a scratch working directory with a fresh "PathIni".
class MainWindowTest : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_, so the directory exists when the guard switches into it.
  // Clearing the stored QSettings keeps values written by an earlier test's window out of this
  // one.
  MainWindowTest() : cwd_(dir_.path()) {
    QSettings(QStringLiteral("Local AppWizard-Generated Applications"), QStringLiteral("Tarnbell"))
        .clear();
    // Five partitions, whose labels and source files RecordForPackage copies so that a loaded
    // document matches the package.
    dir_.Write("pack.bin", testing::BuildSamplePackage(testing::TypicalPartitions()));
  }

  QString Path(const std::string& name) const { return QString::fromStdString(dir_.File(name)); }

  // Saves `record` as a settings document and returns its full path.
  QString WriteDocument(const std::string& name, const SettingsRecord& record) {
    SettingsDocument document;
    // Both return 0 on success, so a broken document shows up here instead of as a puzzling load
    // failure.
    EXPECT_EQ(document.SetRecord(record), 0);
    EXPECT_EQ(document.Save(dir_.File(name)), 0);
    return Path(name);
  }

  std::unique_ptr<SettingsRecord> NewRecord() {
    auto record = std::make_unique<SettingsRecord>();
    ResetToNewDocument(*record);
    return record;
  }

  // A record naming pack.bin whose table matches the package, with operator choices.
  std::unique_ptr<SettingsRecord> RecordForPackage() {
    auto record = NewRecord();
    StoreText(record->bin_path, "./pack.bin");
    StoreText(record->usb.wrloader_path, "./wrloader.bin");
    const auto parts = testing::TypicalPartitions();
    for (size_t i = 0; i < parts.size(); ++i) {
      // The ids "id0" to "id4" become the keys of flash_partition in saved JSON, as the "id3"
      // check relies on.
      FlashPartitionEntry& entry = record->flash_partition[i];
      StoreText(entry.id, "id" + std::to_string(i));
      StoreText(entry.label, parts[i].label);
      StoreText(entry.source_file, parts[i].source_file);
      entry.en = 1;
    }
    // Disabling row 1 and giving row 3 a user file are the operator choices that a matching load
    // keeps and a table rebuild drops.
    record->flash_partition[1].en = 0;
    StoreText(record->flash_partition[3].user_file, "./my-kernel.img");
    return record;
  }

  void LoadIni(MainWindow& window, const QString& path) {
    // Queued as the answer to the open dialog LoadIni shows; an empty path acts as a cancel.
    dialogs_.file_answers.push_back(path);
    window.LoadIni();
  }

  QStringList TabCaptions(MainWindow& window) {
    QStringList captions;
    for (int i = 0; i < window.Sheet().count(); ++i) captions << window.Sheet().tabText(i);
    return captions;
  }

  // Declaration order matters: cwd_ takes its path from dir_ while it is built.
  testing::TempDir dir_;
  testing::CurrentDirGuard cwd_;
  FakeDialogs dialogs_;
};

TEST_F(MainWindowTest, StartsWithoutTabsAndSavesANewDocument) {
  MainWindow window(dialogs_);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tarnbell"));
  EXPECT_EQ(window.Sheet().count(), 0);
  EXPECT_EQ(window.Sheet().TabSetCount(), 0);
  // All four pages exist from the start; only the tab set stays empty until a document is loaded
  // or created.
  EXPECT_EQ(window.Sheet().RegisteredCount(), 4);
  EXPECT_FALSE(window.LoadBinButton()->isEnabled());
  EXPECT_TRUE(window.PackagePathText().isEmpty());

  dialogs_.file_answers = {Path("first.ini")};
  // With nothing loaded, saving still writes a whole new document and makes the chosen file the
  // current PathIni.
  window.SaveIni();
  ASSERT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.file_requests[0].filter,
            QStringLiteral("ini files (*.ini);;all files (*.*) (*)"));
  EXPECT_EQ(dialogs_.file_requests[0].default_suffix, QStringLiteral("ini"));
  const auto saved = nlohmann::json::parse(testing::ReadFileText(dir_.File("first.ini")));
  EXPECT_EQ(saved["jsontype"], "tarnbell");
  EXPECT_EQ(saved["version"], "19081212");
  EXPECT_EQ(MainWindow::PathIni(), Path("first.ini"));
}

TEST_F(MainWindowTest, SaveThatCannotCreateTheFileSaysSoAndWritesNothing) {
  MainWindow window(dialogs_);
  const struct {
    QString chosen;
    QString text;
  } cases[] = {
      {Path("missing/a.ini"), QStringLiteral("cannot create ./missing/a.ini")},
      {Path(""), QStringLiteral("cannot create ./")},  // a folder, not a file
  };
  for (const auto& c : cases) {
    dialogs_.boxes.clear();
    dialogs_.file_answers = {c.chosen};
    window.SaveIni();
    ASSERT_EQ(dialogs_.Errors().size(), 1u);
    EXPECT_EQ(dialogs_.Errors()[0], c.text);
  }
  // A failed save leaves PathIni unset and the directory holding only pack.bin.
  EXPECT_TRUE(MainWindow::PathIni().isEmpty());
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"pack.bin"});
}

TEST_F(MainWindowTest, SaveKeepsWhatWasLoaded) {
  auto record = RecordForPackage();
  // Fields that no page shows must still survive the load and save round trip.
  StoreText(record->boot.uart_loader, "./boot-loader.bin");
  StoreText(record->usbnp.partition[3].offset, "0x4000");
  const QString path = WriteDocument("doc.ini", *record);
  MainWindow window(dialogs_);
  LoadIni(window, path);
  dialogs_.file_answers = {Path("copy.ini")};
  window.SaveIni();
  const auto copy = nlohmann::json::parse(testing::ReadFileText(dir_.File("copy.ini")));
  EXPECT_EQ(copy["boot"]["uart_loader"], "./boot-loader.bin");
  EXPECT_EQ(copy["bin_path"], "./pack.bin");
  // Raw partition rows are keyed by a two-digit index, "03" for row 3.
  EXPECT_EQ(copy["usbnp"]["partition"]["03"]["offset"], "0x4000");
  EXPECT_EQ(copy["flash_partition"]["id3"]["user_file"], "./my-kernel.img");
  EXPECT_EQ(copy["flash_partition"]["id1"]["en"], 0);
}

TEST_F(MainWindowTest, LoadWithoutPackageShowsThePartitionWritePages) {
  // Without bin_path the document is tied to no package, so it gets the UART and USB raw-write
  // pages; the USB page comes first only when usbnp.wrloader_path is set.
  for (bool usb_loader : {false, true}) {
    SCOPED_TRACE(usb_loader);
    auto record = NewRecord();
    StoreText(record->uartnp.wrloader_path, "./uart-loader.bin");
    if (usb_loader) StoreText(record->usbnp.wrloader_path, "./usb-loader.bin");
    const QString path = WriteDocument("np.ini", *record);
    MainWindow window(dialogs_);
    LoadIni(window, path);

    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(TabCaptions(window), (QStringList{"UART", "USB"}));
    EXPECT_EQ(window.Sheet().currentWidget(),
              usb_loader ? window.Pages().usb_np : window.Pages().uart_np);
    EXPECT_EQ(window.Sheet().CurrentPage(), window.Sheet().currentWidget());
    // Load BIN is enabled only for the package tab set.
    EXPECT_FALSE(window.LoadBinButton()->isEnabled());
    auto* uart = static_cast<CDlgUartNp*>(window.Pages().uart_np);
    EXPECT_EQ(uart->WrLoaderEdit()->text(), QStringLiteral("./uart-loader.bin"));
    EXPECT_EQ(MainWindow::PathIni(), path);
  }
}

TEST_F(MainWindowTest, LoadWithMatchingPackageKeepsTheOperatorsChoices) {
  const QString path = WriteDocument("doc.ini", *RecordForPackage());
  MainWindow window(dialogs_);
  LoadIni(window, path);

  EXPECT_TRUE(dialogs_.boxes.empty());
  // A readable package whose labels match gives the USB and INFO pages, and the disabled row and
  // user file stay as saved.
  EXPECT_EQ(TabCaptions(window), (QStringList{"USB", "INFO"}));
  EXPECT_EQ(window.Sheet().currentWidget(), window.Pages().usb);
  EXPECT_TRUE(window.LoadBinButton()->isEnabled());
  EXPECT_EQ(window.PackagePathText(), QStringLiteral("./pack.bin"));
  EXPECT_EQ(window.Settings().flash_partition[1].en, 0);
  EXPECT_EQ(FieldText(window.Settings().flash_partition[3].user_file), "./my-kernel.img");
  EXPECT_EQ(window.GetLayout()->get_partition_count(), 5);
  CListRes* grid = static_cast<CDlgInfo*>(window.Pages().info)->Grid();
  ASSERT_EQ(grid->rowCount(), 5);
  // In the INFO grid, column 2 shows the user file and column 0 the enable check.
  EXPECT_EQ(grid->GetCellText(3, 2), QStringLiteral("./my-kernel.img"));
  EXPECT_EQ(grid->GetCellCheck(1, 0), 0);
  auto* usb = static_cast<CDlgUsb*>(window.Pages().usb);
  EXPECT_EQ(usb->WrLoaderEdit()->text(), QStringLiteral("./wrloader.bin"));
}

TEST_F(MainWindowTest, LoadWithChangedLabelRebuildsTheTable) {
  auto record = RecordForPackage();
  // One label that no longer matches the package is enough to rebuild the whole table from the
  // package, dropping the disabled row and the user file.
  StoreText(record->flash_partition[4].label, "rootfs_old");
  const QString path = WriteDocument("doc.ini", *record);
  MainWindow window(dialogs_);
  LoadIni(window, path);

  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(window.Settings().flash_partition[1].en, 1);
  EXPECT_EQ(FieldText(window.Settings().flash_partition[3].user_file), "");
  EXPECT_EQ(FieldText(window.Settings().flash_partition[4].label), "rootfs");
}

TEST_F(MainWindowTest, LoadWithPackageThatCannotOpenShowsEmptyTable) {
  auto record = RecordForPackage();
  StoreText(record->bin_path, "./gone.bin");
  const QString path = WriteDocument("doc.ini", *record);
  MainWindow window(dialogs_);
  LoadIni(window, path);

  // The package tab set still appears with Load BIN enabled, so another package can be chosen, but
  // the table is cleared (empty first id) and the layout holds no package.
  ASSERT_EQ(dialogs_.Errors().size(), 1u);
  EXPECT_EQ(dialogs_.Errors()[0],
            QStringLiteral("Failed to open all-in-one bin.(er =-2)\nThere is no partition info "
                           "can be updated.\nUse 'Load BIN' button to reload the right bin.\n"));
  EXPECT_EQ(TabCaptions(window), (QStringList{"USB", "INFO"}));
  EXPECT_TRUE(window.LoadBinButton()->isEnabled());
  EXPECT_EQ(window.Settings().flash_partition[0].id[0], '\0');
  EXPECT_EQ(static_cast<CDlgInfo*>(window.Pages().info)->Grid()->rowCount(), 0);
  EXPECT_FALSE(window.GetLayout()->is_all_in_one());
}

TEST_F(MainWindowTest, LoadOfABadDocumentChangesNothing) {
  // This document fails to parse, so the record, tab set and PathIni must stay as they were.
  dir_.WriteText("bad.ini", R"({"jsontype": "Tarnbell", "version": "19081212"})");
  MainWindow window(dialogs_);
  LoadIni(window, Path("bad.ini"));
  ASSERT_EQ(dialogs_.Errors().size(), 1u);
  EXPECT_EQ(dialogs_.Errors()[0], QStringLiteral("parse json failed, er =-5\n"));
  EXPECT_EQ(window.Sheet().count(), 0);
  EXPECT_EQ(FieldText(window.Settings().jsontype), "tarnbell");
  EXPECT_TRUE(MainWindow::PathIni().isEmpty());

  // A cancelled load shows no box.
  LoadIni(window, QString());  // cancelled
  EXPECT_EQ(dialogs_.Errors().size(), 1u);
}

TEST_F(MainWindowTest, NewAllInOneKeepsOtherFieldsAndNonAllInOneResets) {
  const QString path = WriteDocument("doc.ini", *RecordForPackage());
  MainWindow window(dialogs_);
  LoadIni(window, path);

  // Firmware type 0 with a package path makes a package document. Loader paths carry over from the
  // loaded record, the table is rebuilt from the package, and PathIni becomes the bare name
  // "new.ini".
  dialogs_.firmware_answers = {FirmwareTypeAnswer{0, "./pack.bin"}};
  window.NewIni();
  EXPECT_EQ(TabCaptions(window), (QStringList{"USB", "INFO"}));
  EXPECT_EQ(FieldText(window.Settings().usb.wrloader_path), "./wrloader.bin");
  EXPECT_EQ(FieldText(window.Settings().flash_partition[3].user_file), "");  // rebuilt
  EXPECT_EQ(window.Settings().flash_partition[1].en, 1);
  EXPECT_EQ(MainWindow::PathIni(), QStringLiteral("new.ini"));

  // Type 1 starts a raw-write document from new-document values, clearing loader and package
  // paths.
  dialogs_.firmware_answers = {FirmwareTypeAnswer{1, ""}};
  window.NewIni();
  EXPECT_EQ(TabCaptions(window), (QStringList{"UART", "USB"}));
  EXPECT_FALSE(window.LoadBinButton()->isEnabled());
  EXPECT_EQ(FieldText(window.Settings().usb.wrloader_path), "");
  EXPECT_EQ(FieldText(window.Settings().bin_path), "");
  EXPECT_EQ(FieldText(window.Settings().jsontype), "tarnbell");
  EXPECT_EQ(FieldText(window.Settings().version), "19081212");
  EXPECT_TRUE(window.PackagePathText().isEmpty());

  // A cancelled firmware dialog changes nothing.
  dialogs_.firmware_answers = {std::nullopt};  // cancelled
  window.NewIni();
  EXPECT_EQ(TabCaptions(window), (QStringList{"UART", "USB"}));
}

TEST_F(MainWindowTest, LoadBinOfANonPackageKeepsPathTableAndLayout) {
  dir_.WriteText("notes.txt", "not a package");
  dir_.Write("other.bin",
             testing::BuildSamplePackage({{"loader", "loader", 0, 0x1000, "ldr.bin"}}));
  const QString path = WriteDocument("doc.ini", *RecordForPackage());
  MainWindow window(dialogs_);
  LoadIni(window, path);

  dialogs_.file_answers = {Path("notes.txt")};
  window.LoadBin();
  ASSERT_EQ(dialogs_.Errors().size(), 1u);
  // The file dialog opens at the current package, and a file that is not a package leaves the
  // path, table and layout alone.
  EXPECT_EQ(dialogs_.Errors()[0], QStringLiteral("open fdt failed, er =-11\n"));
  EXPECT_EQ(dialogs_.file_requests.back().initial, QStringLiteral("./pack.bin"));
  EXPECT_EQ(window.PackagePathText(), QStringLiteral("./pack.bin"));
  EXPECT_EQ(FieldText(window.Settings().flash_partition[3].user_file), "./my-kernel.img");
  EXPECT_EQ(window.GetLayout()->get_partition_count(), 5);

  dialogs_.file_answers = {Path("other.bin")};
  // A valid package replaces the path and layout and rebuilds the table, clearing the rows past
  // its one partition.
  window.LoadBin();
  EXPECT_EQ(dialogs_.Errors().size(), 1u);
  EXPECT_EQ(window.PackagePathText(), QStringLiteral("./other.bin"));
  EXPECT_EQ(window.GetLayout()->get_partition_count(), 1);
  EXPECT_EQ(FieldText(window.Settings().flash_partition[0].source_file), "ldr.bin");
  EXPECT_EQ(window.Settings().flash_partition[1].id[0], '\0');
}

// Edits made in the pages but not saved, a loader picked by button and an offset typed into a
// cell, must reach the record and stay on screen after either command.
TEST_F(MainWindowTest, LoadBinAndNewIniKeepEditsNotYetSaved) {
  const struct {
    const char* name;
    std::function<void(MainWindow&)> run;
  } commands[] = {
      {"Load BIN",
       [&](MainWindow& window) {
         dialogs_.file_answers = {Path("pack.bin")};
         window.LoadBin();
       }},
      {"New INI",
       [&](MainWindow& window) {
         dialogs_.firmware_answers = {FirmwareTypeAnswer{0, "./pack.bin"}};
         window.NewIni();
       }},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.name);
    MainWindow window(dialogs_);
    LoadIni(window, WriteDocument("doc.ini", *RecordForPackage()));
    auto* usb = static_cast<CDlgUsb*>(window.Pages().usb);
    QPushButton* load_loader = nullptr;
    for (QPushButton* button : usb->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Load WrLoader")) load_loader = button;
    }
    ASSERT_NE(load_loader, nullptr);
    dialogs_.file_answers = {Path("picked.bin")};
    load_loader->click();
    ASSERT_EQ(usb->WrLoaderEdit()->text(), QStringLiteral("./picked.bin"));
    CPartitionGrid* rows = static_cast<CDlgUsbNp*>(window.Pages().usb_np)->Grid();
    // Column 1 of a raw row is its offset.
    rows->SetCellText(2, 1, QStringLiteral("0x7000"));

    command.run(window);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(usb->WrLoaderEdit()->text(), QStringLiteral("./picked.bin"));
    EXPECT_EQ(FieldText(window.Settings().usb.wrloader_path), "./picked.bin");
    EXPECT_EQ(rows->GetCellText(2, 1), QStringLiteral("0x7000"));
    EXPECT_EQ(FieldText(window.Settings().usbnp.partition[2].offset), "0x7000");
  }
}

TEST_F(MainWindowTest, LookingAtATypeDropDownChangesNeitherTheRecordNorTheSave) {
  const char* const types[] = {"auto", "nand", "nor", "emmc"};
  auto record = NewRecord();
  // Each raw row gets its own type and offset, so a drop-down that picked a different entry on
  // closing would show as a changed type.
  for (RawPartitionEntry* rows : {record->usbnp.partition, record->uartnp.partition}) {
    for (int i = 0; i < 4; ++i) {
      StoreText(rows[i].offset, "0x" + std::to_string(i) + "000000");
      StoreText(rows[i].type, types[i]);
    }
  }
  MainWindow window(dialogs_);
  LoadIni(window, WriteDocument("np.ini", *record));
  CPartitionGrid* grids[] = {static_cast<CDlgUsbNp*>(window.Pages().usb_np)->Grid(),
                             static_cast<CDlgUartNp*>(window.Pages().uart_np)->Grid()};
  constexpr int kType = 3;
  for (CPartitionGrid* grid : grids) {
    for (int row = 0; row < 4; ++row) {
      ASSERT_TRUE(grid->OpenDropDown(row, kType));
      // First way to close: Escape inside the open drop-down.
      QTest::keyClick(grid->ActiveDropDown(), Qt::Key_Escape);
      ASSERT_TRUE(grid->OpenDropDown(row, kType));
      // Clicked away onto another row of the grid.
      QCursor::setPos(
          grid->viewport()->mapToGlobal(grid->visualRect(grid->model()->index(8, 0)).center()));
      grid->ActiveDropDown()->window()->close();
      ASSERT_EQ(grid->ActiveDropDown(), nullptr);
    }
  }

  dialogs_.file_answers = {Path("saved.ini")};
  window.SaveIni();
  ASSERT_TRUE(dialogs_.boxes.empty());
  const auto saved = nlohmann::json::parse(testing::ReadFileText(dir_.File("saved.ini")));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(types[i]);
    const std::string key = "0" + std::to_string(i);
    // Both the window's record and the saved file must still hold each row's first type.
    EXPECT_EQ(FieldText(window.Settings().usbnp.partition[i].type), types[i]);
    EXPECT_EQ(FieldText(window.Settings().uartnp.partition[i].type), types[i]);
    EXPECT_EQ(saved["usbnp"]["partition"][key]["type"], types[i]);
    EXPECT_EQ(saved["uartnp"]["partition"][key]["type"], types[i]);
  }
}

TEST_F(MainWindowTest, PackageIsNotReplacedWhileAPageRuns) {
  const QString path = WriteDocument("doc.ini", *RecordForPackage());
  MainWindow window(dialogs_);
  LoadIni(window, path);
  // One busy page blocks LoadBin, LoadIni and NewIni. Each shows an error before any file dialog,
  // so the single queued file answer stays unused and the package, layout and tabs are kept.
  window.Pages().usb->SetBusy(true);

  dialogs_.file_answers = {Path("doc.ini")};
  window.LoadBin();
  window.LoadIni();
  dialogs_.firmware_answers = {FirmwareTypeAnswer{1, ""}};
  window.NewIni();
  EXPECT_EQ(dialogs_.Errors().size(), 3u);
  EXPECT_EQ(dialogs_.file_answers.size(), 1u);  // no file dialog was shown
  EXPECT_EQ(window.GetLayout()->get_partition_count(), 5);
  EXPECT_EQ(TabCaptions(window), (QStringList{"USB", "INFO"}));
  // Cleared so the window is destroyed with no page running.
  window.Pages().usb->SetBusy(false);
}

// Pages that record what the window asks of them.
class RecordingPage : public Page {
 public:
  // Each call is logged as the page name plus the call, into one list shared by all four pages, so
  // the order across pages is kept.
  RecordingPage(PageHost& host, std::string name, std::vector<std::string>& calls)
      : Page(host), name_(std::move(name)), calls_(calls) {}
  void ShowSettings(const SettingsRecord&) override { calls_.push_back(name_ + " show"); }
  void CollectSettings(SettingsRecord&) override { calls_.push_back(name_ + " collect"); }
  void ResetSlot(int slot) override { calls_.push_back(name_ + " reset " + std::to_string(slot)); }
  void PrepareToClose() override { calls_.push_back(name_ + " prepare"); }

 private:
  std::string name_;
  std::vector<std::string>& calls_;
};

TEST_F(MainWindowTest, DriveRemovalResetsTheSlotInBothUsbPages) {
  std::vector<std::string> calls;
  // The factory's pages fill WindowPages in the order usb, info, usbnp, uartnp.
  MainWindow window(dialogs_, [&calls](PageHost& host) {
    return WindowPages{
        new RecordingPage(host, "usb", calls), new RecordingPage(host, "info", calls),
        new RecordingPage(host, "usbnp", calls), new RecordingPage(host, "uartnp", calls)};
  });
  // Letters count from 'A' as 0, so 'E' gives slot 4 and 'G' slot 6; only the two USB pages reset,
  // and a digit is ignored.
  window.OnDriveRemoved('E');
  window.OnDriveRemoved('G');
  window.OnDriveRemoved('1');  // not a letter
  EXPECT_EQ(calls, (std::vector<std::string>{"usb reset 4", "usbnp reset 4", "usb reset 6",
                                             "usbnp reset 6"}));

  calls.clear();
  dialogs_.file_answers = {Path("order.ini")};
  window.SaveIni();
  // Saving collects from the pages in WindowPages order.
  EXPECT_EQ(calls, (std::vector<std::string>{"usb collect", "info collect", "usbnp collect",
                                             "uartnp collect"}));
}

TEST_F(MainWindowTest, ClosingWaitsForARunningPage) {
  std::vector<std::string> calls;
  MainWindow window(dialogs_, [&calls](PageHost& host) {
    return WindowPages{
        new RecordingPage(host, "usb", calls), new RecordingPage(host, "info", calls),
        new RecordingPage(host, "usbnp", calls), new RecordingPage(host, "uartnp", calls)};
  });
  window.show();
  Page* running = window.Pages().usb_np;
  running->SetBusy(true);
  dialogs_.question_answers = {true};
  // The question is answered yes, so every page is prepared first. The zero-delay timer can only
  // fire while the window runs events as it waits for the busy page, so "run ended" comes after
  // each prepare call, and the window hides only after that.
  QTimer::singleShot(0, running, [&] {
    EXPECT_TRUE(window.isVisible());  // still open while the run goes on
    calls.push_back("run ended");
    running->SetBusy(false);
  });
  window.reject();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(calls, (std::vector<std::string>{"usb prepare", "info prepare", "usbnp prepare",
                                             "uartnp prepare", "run ended"}));
}

TEST_F(MainWindowTest, KeysF1ShowsAboutEnterKeepsTheWindowOpenEscapeClosesIt) {
  MainWindow window(dialogs_);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F1);
  EXPECT_EQ(dialogs_.about_shown, 1);
  // Return and Enter must leave the window open.
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Enter);
  EXPECT_TRUE(window.isVisible());
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  // Escape closes through reject, so the result is Rejected.
  EXPECT_EQ(window.result(), QDialog::Rejected);
}

TEST_F(MainWindowTest, TabClickFollowsTheShownPage) {
  MainWindow window(dialogs_);
  dialogs_.firmware_answers = {FirmwareTypeAnswer{1, ""}};
  window.NewIni();
  window.show();
  QTabBar* bar = window.Sheet().tabBar();
  // Tab 1 of the raw-write set is the USB page.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(window.Sheet().CurrentIndex(), 1);
  EXPECT_EQ(window.Sheet().CurrentPage(), window.Pages().usb_np);
  // Selecting tab 0 returns 1, the tab shown before. An index past the last tab returns -1 and
  // leaves tab 0 shown.
  EXPECT_EQ(window.Sheet().SelectTab(0), 1);
  EXPECT_EQ(window.Sheet().SelectTab(2), -1);
  EXPECT_EQ(window.Sheet().currentWidget(), window.Pages().uart_np);
}

}  // namespace
}  // namespace tarnbell

namespace tarnbell {
namespace {

TEST_F(MainWindowTest, ClosingWithUnsavedEditsAsksAndCancelKeepsTheWindow) {
  const struct {
    const char* name;
    std::function<void(MainWindow&)> close;
  } ways[] = {
      {"Escape", [](MainWindow& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
      {"close button", [](MainWindow& window) { window.close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    dialogs_.boxes.clear();
    MainWindow window(dialogs_);
    // Loaded and then edited, so the document has unsaved changes.
    LoadIni(window, WriteDocument("np.ini", *NewRecord()));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CPartitionGrid* grid = static_cast<CDlgUsbNp*>(window.Pages().usb_np)->Grid();
    grid->SetCellText(0, 1, QStringLiteral("0x7000"));

    way.close(window);  // the queue answers Cancel
    EXPECT_TRUE(window.isVisible());
    // The question names the loaded file.
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, QStringLiteral("save changes"));
    EXPECT_EQ(dialogs_.boxes[0].text, QStringLiteral("Save changes to np.ini?"));

    // Answering Save asks for a file, writes the edit and lets the close go on.
    dialogs_.save_answers = {Dialogs::SaveChoice::kSave};
    dialogs_.file_answers = {Path("saved.ini")};
    way.close(window);
    EXPECT_FALSE(window.isVisible());
    const auto saved = nlohmann::json::parse(testing::ReadFileText(dir_.File("saved.ini")));
    EXPECT_EQ(saved["usbnp"]["partition"]["00"]["offset"], "0x7000");
  }

  // Discarded: closes without a save dialog.
  MainWindow window(dialogs_);
  LoadIni(window, Path("saved.ini"));
  window.show();
  static_cast<CDlgUsbNp*>(window.Pages().usb_np)->Grid()->SetCellText(0, 1, "0x8000");
  // Discard closes at once; the used-up save answer shows that the question was asked.
  dialogs_.save_answers = {Dialogs::SaveChoice::kDiscard};
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(dialogs_.file_answers.empty() && dialogs_.save_answers.empty());
}

TEST_F(MainWindowTest, ClosingWithNothingUnsavedDoesNotAsk) {
  const struct {
    const char* name;
    std::function<void(MainWindow&)> prepare;
  } documents[] = {
      {"nothing loaded", [](MainWindow&) {}},
      {"loaded",
       [&](MainWindow& window) { LoadIni(window, WriteDocument("d.ini", *RecordForPackage())); }},
      {"new",
       [&](MainWindow& window) {
         dialogs_.firmware_answers = {FirmwareTypeAnswer{1, ""}};
         window.NewIni();
       }},
      {"edited and saved",
       [&](MainWindow& window) {
         LoadIni(window, WriteDocument("e.ini", *NewRecord()));
         static_cast<CDlgUsbNp*>(window.Pages().usb_np)->Grid()->SetCellText(1, 2, "0x10");
         // Saving over the loaded file clears the unsaved state again.
         dialogs_.file_answers = {Path("e.ini")};
         window.SaveIni();
       }},
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document.name);
    dialogs_.boxes.clear();
    MainWindow window(dialogs_);
    document.prepare(window);
    window.show();
    window.close();
    EXPECT_FALSE(window.isVisible());
    // No box at all, so no save question was asked.
    EXPECT_TRUE(dialogs_.boxes.empty());
  }
}

TEST_F(MainWindowTest, TabWalksARowsCellsAndOffsetsTakeOnlyHex) {
  MainWindow window(dialogs_);
  dialogs_.firmware_answers = {FirmwareTypeAnswer{1, ""}};
  window.NewIni();
  window.show();
  CPartitionGrid* grid = static_cast<CDlgUsbNp*>(window.Pages().usb_np)->Grid();
  constexpr int kOffset = 1, kSize = 2, kType = 3, kPath = 4;

  ASSERT_TRUE(grid->OpenEditor(0, kOffset));
  // The offset editor takes only hex text: each "z" and the "g" are refused, which leaves "0x10"
  // from "zz0x1g0".
  QTest::keyClicks(grid->ActiveEditor(), "zz0x1g0");  // only "0x10" gets in
  EXPECT_EQ(grid->ActiveEditor()->text(), QStringLiteral("0x10"));
  QTest::keyClick(grid->ActiveEditor(), Qt::Key_Tab);
  // Tab commits the cell and opens the next column's editor.
  EXPECT_EQ(grid->GetCellText(0, kOffset), QStringLiteral("0x10"));
  ASSERT_NE(grid->ActiveEditor(), nullptr);
  EXPECT_EQ(grid->currentColumn(), kSize);
  QTest::keyClicks(grid->ActiveEditor(), "zz");
  EXPECT_EQ(grid->ActiveEditor()->text(), QString());
  QTest::keyClick(grid->ActiveEditor(), Qt::Key_Tab);
  // The next Tab is sent to the grid itself, because no editor is open on the type cell.
  EXPECT_EQ(grid->ActiveEditor(), nullptr);  // the drop-down cell is current, not opened
  EXPECT_EQ(grid->currentColumn(), kType);
  QTest::keyClick(grid, Qt::Key_Tab);
  ASSERT_NE(grid->ActiveEditor(), nullptr);
  EXPECT_EQ(grid->currentColumn(), kPath);
  // Tab on the last column wraps to the next row's offset and skips column 0; Backtab returns to
  // the previous row's last column.
  QTest::keyClick(grid->ActiveEditor(), Qt::Key_Tab);  // on to the next row
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_EQ(grid->currentColumn(), kOffset);
  QTest::keyClick(grid->ActiveEditor(), Qt::Key_Backtab);
  EXPECT_EQ(grid->currentRow(), 0);
  EXPECT_EQ(grid->currentColumn(), kPath);
}

TEST_F(MainWindowTest, FirstRunHintShortcutsFilterAndVersion) {
  MainWindow window(dialogs_);
  window.show();
  QLabel* hint = nullptr;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // Found by its text; it shows only until a document exists.
    if (label->text() == QStringLiteral("New INI or Load INI to begin")) hint = label;
  }
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isVisible());

  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  // No file answers are queued, so both dialogs count as cancelled. Ctrl+O opens a load dialog
  // whose filter also offers json, and Ctrl+S opens a save dialog.
  ASSERT_EQ(dialogs_.file_requests.size(), 2u);
  EXPECT_FALSE(dialogs_.file_requests[0].save);
  EXPECT_EQ(dialogs_.file_requests[0].filter,
            QStringLiteral("ini files (*.ini);;all files (*.*) (*);;ini or json files (*.ini "
                           "*.json)"));
  EXPECT_TRUE(dialogs_.file_requests[1].save);
  dialogs_.firmware_answers = {FirmwareTypeAnswer{1, ""}};
  QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(dialogs_.firmware_answers.empty());
  // Ctrl+N uses up the firmware answer, and the new document hides the hint.
  EXPECT_FALSE(hint->isVisible());

  EXPECT_EQ(AboutText(), QStringLiteral("Tarnbell ") + QString::fromLatin1(kTarnbellVersion));
  // The about text is the name followed by a three-part dotted version.
  EXPECT_TRUE(
      AboutText().contains(QRegularExpression(QStringLiteral("^Tarnbell \\d+\\.\\d+\\.\\d+$"))));
}

}  // namespace
}  // namespace tarnbell
