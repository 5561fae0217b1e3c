// The main window while boards are being written: closing asks first and then waits for the
// runs, and the drive layer's permission notice reaches the operator in a box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <thread>

#include "fake_dialogs.h"
#include "page_test_host.h"
#include "ui/main_window.h"
#include "usb/permission_notice.h"

namespace tarnbell {
namespace {

// A page that only counts the window's close preparations.
class QuietPage : public Page {
 public:
  using Page::Page;
  void ShowSettings(const SettingsRecord&) override {}
  void CollectSettings(SettingsRecord&) override {}
  void PrepareToClose() override { ++prepared; }
  int prepared = 0;
};

class WindowRunsTest : public ::testing::Test {
 protected:
  WindowRunsTest()
      : window_(dialogs_, [this](PageHost& host) {
          usb_ = new QuietPage(host);
          return WindowPages{usb_, new QuietPage(host), new QuietPage(host), new QuietPage(host)};
        }) {
    window_.show();
  }

  testing::FakeDialogs dialogs_;
  QuietPage* usb_ = nullptr;
  MainWindow window_;
};

TEST_F(WindowRunsTest, ClosingDuringARunAsksAndThenWaitsSayingSo) {
  usb_->SetBusy(true);
  window_.reject();  // the operator answers no
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, QStringLiteral("question"));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(usb_->prepared, 0);  // still watching for boards

  dialogs_.question_answers = {true};
  QString title_while_waiting;
  QTimer::singleShot(0, usb_, [&] {
    title_while_waiting = window_.windowTitle();
    EXPECT_TRUE(window_.isVisible());
    usb_->SetBusy(false);  // the run ends
  });
  window_.reject();
  EXPECT_FALSE(window_.isVisible());
  EXPECT_EQ(usb_->prepared, 1);
  EXPECT_TRUE(title_while_waiting.endsWith(
      QStringLiteral(" - closing when the running boards have finished")))
      << title_while_waiting.toStdString();
}

TEST_F(WindowRunsTest, PermissionNoticeFromAWorkerIsShownOnceInABox) {
  ResetPermissionNoticeForTesting();
  std::thread worker([] {
    ReportPermissionDenied("opening /dev/sde", EACCES);
    ReportPermissionDenied("opening /dev/sdf", EACCES);
  });
  worker.join();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !dialogs_.boxes.empty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, QStringLiteral("warning"));
  EXPECT_EQ(dialogs_.boxes[0].text,
            QString::fromStdString(PermissionNoticeText("opening /dev/sde", EACCES)));
  ResetPermissionNoticeForTesting();
}

}  // namespace
}  // namespace tarnbell
