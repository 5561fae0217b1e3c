/*
 * Drives a shown CXListCtrl with real mouse and key events from QTest to check its cells: check
 * boxes that toggle on a click, line editors opened by a double-click or OpenEditor, and drop-down
 * lists opened by a click or OpenDropDown. Tests read results back through GetCellText,
 * GetCellCheck and the modified flags. They count the grid's checkBoxClicked, listClick, editEnd
 * and comboSelection signals with QSignalSpy. Clicks land at cell centres taken from visualRect,
 * so the grid must be sized and shown before any event is sent.
 */
#include "ui/x_list_ctrl.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>

namespace tarnbell {
namespace {

// A shown grid of four rows and three columns: column 0 holds a check box, column 1 is
// editable, column 2 is a drop-down.
class GridTest : public ::testing::Test {
 protected:
  // The 400x240 size leaves empty viewport below the four rows, which the case that closes a list
  // below the rows relies on.
  void SetUp() override {
    grid_.resize(400, 240);
    grid_.InsertColumn(0, QStringLiteral("No"), 60);
    grid_.InsertColumn(1, QStringLiteral("Offset"), 120);
    grid_.InsertColumn(2, QStringLiteral("Type"), 120);
    for (int row = 0; row < 4; ++row) {
      grid_.AddRow(row, QStringLiteral("%1").arg(row));
      // State 0 starts every check box unchecked. Column 2 gets no check box, editor or list here,
      // so the drop-down tests add one first.
      grid_.SetCellCheck(row, 0, 0);
      grid_.SetCellEditable(row, 1, true);
      // Row r shows "0x" + r + "000", so row 1 reads "0x1000", as the editor test expects.
      grid_.SetCellText(row, 1, QStringLiteral("0x%1").arg(row) + QStringLiteral("000"));
    }
    grid_.show();
  }

  // visualRect gives viewport coordinates, which is why the clicks below are sent to viewport()
  // and not to the grid.
  QPoint CellCentre(int row, int column) {
    return grid_.visualRect(grid_.model()->index(row, column)).center();
  }
  void Click(int row, int column) {
    QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, CellCentre(row, column));
  }
  void DoubleClick(int row, int column) {
    QTest::mouseDClick(grid_.viewport(), Qt::LeftButton, {}, CellCentre(row, column));
  }

  CXListCtrl grid_;
  const QStringList types_{QStringLiteral("auto"), QStringLiteral("nand"), QStringLiteral("nor"),
                           QStringLiteral("emmc")};
};

TEST_F(GridTest, ClickTogglesCheckBoxAndNotifiesOnceBeforeThePlainClick) {
  QSignalSpy toggled(&grid_, &CXListCtrl::checkBoxClicked);
  // -2 differs from every GetCellCheck result, so it survives only if listClick never fires.
  int check_seen_by_click = -2;
  QObject::connect(&grid_, &CXListCtrl::listClick, &grid_, [&](int row, int column) {
    check_seen_by_click = grid_.GetCellCheck(row, column);
  });

  Click(2, 0);
  EXPECT_EQ(grid_.GetCellCheck(2, 0), 1);
  // One click sends exactly one checkBoxClicked carrying row 2 and column 0. The listClick slot
  // already sees state 1, so the toggle is done before listClick is sent.
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_EQ(toggled.at(0), (QVariantList{2, 0}));
  EXPECT_EQ(check_seen_by_click, 1);  // the grid's own handling came first
  EXPECT_TRUE(grid_.GetCellModified(2, 0));
  EXPECT_TRUE(grid_.GetModified());

  // A second click returns the box to 0 and sends a second checkBoxClicked.
  Click(2, 0);
  EXPECT_EQ(grid_.GetCellCheck(2, 0), 0);
  EXPECT_EQ(toggled.count(), 2);
}

TEST_F(GridTest, DisabledRowIgnoresClicks) {
  // A disabled row takes no toggle, opens no editor and sends no listClick, whether clicked once
  // or twice.
  grid_.SetRowEnabled(1, false);
  QSignalSpy clicks(&grid_, &CXListCtrl::listClick);
  Click(1, 0);
  DoubleClick(1, 1);
  EXPECT_EQ(grid_.GetCellCheck(1, 0), 0);
  EXPECT_EQ(grid_.ActiveEditor(), nullptr);
  EXPECT_EQ(clicks.count(), 0);
}

// Rows and columns must lie inside the grid. Getters out of range give -1 or an empty string and
// setters give false. A check state of 2 is refused, a row cannot be added at 9 when only 4 exist,
// and a drop-down needs an item list. None of these calls adds a row.
TEST_F(GridTest, OutOfRangeCellsAreRefused) {
  EXPECT_EQ(grid_.GetCellCheck(0, 1), -1);  // no check box
  EXPECT_EQ(grid_.GetCellCheck(4, 0), -1);  // row == row count
  EXPECT_EQ(grid_.GetCellCheck(0, -1), -1);
  EXPECT_FALSE(grid_.SetCellText(4, 0, QStringLiteral("x")));
  EXPECT_FALSE(grid_.SetCellText(0, 3, QStringLiteral("x")));
  EXPECT_TRUE(grid_.GetCellText(-1, 0).isEmpty());
  EXPECT_FALSE(grid_.SetCellCheck(0, 0, 2));
  EXPECT_EQ(grid_.AddRow(9, QStringLiteral("x")), -1);
  EXPECT_FALSE(grid_.SetCellDropDown(0, 2, true, nullptr, 4, 0, false));
  EXPECT_EQ(grid_.rowCount(), 4);
}

TEST_F(GridTest, EditorEnterTakesTheValueAndEscapeRestores) {
  QSignalSpy ended(&grid_, &CXListCtrl::editEnd);

  DoubleClick(1, 1);
  QLineEdit* editor = grid_.ActiveEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QStringLiteral("0x1000"));
  editor->setText(QStringLiteral("0x8000"));
  // Escape drops the typed text and closes the editor without editEnd, so the cell keeps "0x1000"
  // and stays unmodified.
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(grid_.ActiveEditor(), nullptr);
  EXPECT_EQ(grid_.GetCellText(1, 1), QStringLiteral("0x1000"));
  EXPECT_EQ(ended.count(), 0);
  EXPECT_FALSE(grid_.GetCellModified(1, 1));

  DoubleClick(1, 1);
  editor = grid_.ActiveEditor();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("0x8000"));
  // Return writes the typed text, sends editEnd once with row 1 and column 1, and marks the cell
  // modified.
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(grid_.GetCellText(1, 1), QStringLiteral("0x8000"));
  ASSERT_EQ(ended.count(), 1);
  EXPECT_EQ(ended.at(0), (QVariantList{1, 1}));
  EXPECT_TRUE(grid_.GetCellModified(1, 1));
}

TEST_F(GridTest, EditorEndingWithTheSameTextNotifiesWithoutModifying) {
  QSignalSpy ended(&grid_, &CXListCtrl::editEnd);
  ASSERT_TRUE(grid_.OpenEditor(0, 1));
  // Enter on unchanged text still sends editEnd but leaves the modified flag clear, so "modified"
  // means the text actually differed.
  QTest::keyClick(grid_.ActiveEditor(), Qt::Key_Enter);
  EXPECT_EQ(ended.count(), 1);
  EXPECT_FALSE(grid_.GetCellModified(0, 1));
}

TEST_F(GridTest, DoubleClickOnCellThatIsNotEditableOpensNothing) {
  // Column 2 has neither an editor nor a drop-down yet, so a double-click there opens nothing.
  DoubleClick(0, 2);
  EXPECT_EQ(grid_.ActiveEditor(), nullptr);
  grid_.setColumnWidth(1, 4);  // too narrow to edit in
  EXPECT_FALSE(grid_.OpenEditor(0, 1));
}

TEST_F(GridTest, RemovingRowsWhileEditingEndsWithoutValue) {
  QSignalSpy ended(&grid_, &CXListCtrl::editEnd);
  ASSERT_TRUE(grid_.OpenEditor(3, 1));
  // Clearing the rows closes the open editor without editEnd and without writing back; the cell
  // itself is gone afterwards.
  grid_.RemoveAllRows();
  EXPECT_EQ(grid_.ActiveEditor(), nullptr);
  EXPECT_EQ(ended.count(), 0);
  EXPECT_EQ(grid_.GetCellText(3, 1), QString());
}

TEST_F(GridTest, DropDownAppliesInitialChoiceOnceThenFollowsTheCellText) {
  ASSERT_TRUE(grid_.SetCellDropDown(0, 2, true, &types_, 4, 0, false));
  EXPECT_EQ(grid_.GetCellText(0, 2), QStringLiteral("auto"));  // set at once

  QSignalSpy chosen(&grid_, &CXListCtrl::comboSelection);
  Click(0, 2);
  QListWidget* list = grid_.ActiveDropDown();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 4);
  // The list opens on the current text "auto" at index 0. Two Down presses reach index 2, "nor",
  // and Return closes the list, writes "nor", sends comboSelection once and marks the cell.
  EXPECT_EQ(list->currentRow(), 0);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(grid_.ActiveDropDown(), nullptr);
  EXPECT_EQ(grid_.GetCellText(0, 2), QStringLiteral("nor"));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0), (QVariantList{0, 2}));
  EXPECT_TRUE(grid_.GetCellModified(0, 2));

  // The initial choice is spent: the next opening selects the item equal to the text.
  ASSERT_TRUE(grid_.OpenDropDown(0, 2));
  // The list now opens on "nor" at index 2. The Down followed by Escape is discarded: the text
  // stays and no signal is sent.
  EXPECT_EQ(grid_.ActiveDropDown()->currentRow(), 2);
  QTest::keyClick(grid_.ActiveDropDown(), Qt::Key_Down);
  QTest::keyClick(grid_.ActiveDropDown(), Qt::Key_Escape);
  EXPECT_EQ(grid_.GetCellText(0, 2), QStringLiteral("nor"));
  EXPECT_EQ(chosen.count(), 1);
}

TEST_F(GridTest, DropDownChoosesByClickAndHandlesOddCellTexts) {
  const QStringList unsorted{QStringLiteral("nor"), QStringLiteral("auto"), QStringLiteral("emmc")};
  // The three items come out in sorted order (auto, emmc, nor), so item 2 picked below is "nor".
  ASSERT_TRUE(grid_.SetCellDropDown(1, 2, true, &unsorted, 10, 7, true));
  EXPECT_EQ(grid_.GetCellText(1, 2), QStringLiteral("auto"));  // sorted; 7 taken as 0

  // A text that is no item selects the first one.
  ASSERT_TRUE(grid_.OpenDropDown(1, 2));
  QTest::keyClick(grid_.ActiveDropDown(), Qt::Key_Escape);
  grid_.SetCellText(1, 2, QStringLiteral("spi"));
  ASSERT_TRUE(grid_.OpenDropDown(1, 2));
  QListWidget* list = grid_.ActiveDropDown();
  EXPECT_EQ(list->currentRow(), 0);
  const QRect last = list->visualItemRect(list->item(2));
  // A press and release on an item choose it just as Return does.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, last.center());
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, last.center());
  EXPECT_EQ(grid_.GetCellText(1, 2), QStringLiteral("nor"));

  // An empty cell takes the first item when the list opens.
  grid_.SetCellText(1, 2, QString());
  ASSERT_TRUE(grid_.OpenDropDown(1, 2));
  EXPECT_EQ(grid_.GetCellText(1, 2), QStringLiteral("auto"));
  QTest::keyClick(grid_.ActiveDropDown(), Qt::Key_Escape);
}

TEST_F(GridTest, DropDownClosedByAClickBelowTheRowsTakesNothing) {
  ASSERT_TRUE(grid_.SetCellDropDown(0, 2, true, &types_, 4, 0, false));
  QSignalSpy chosen(&grid_, &CXListCtrl::comboSelection);
  const struct {
    QPoint where;  // where the click that closes the list lands
    QString text;
  } cases[] = {
      {QPoint(10, grid_.viewport()->height() - 5), QStringLiteral("auto")},  // below the rows
      {CellCentre(3, 0), QStringLiteral("nand")},  // elsewhere: the focus leaves, value taken
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(grid_.OpenDropDown(0, 2));
    QListWidget* list = grid_.ActiveDropDown();
    // Row 1 is selected but not confirmed. Closing the list's window then stands for an outside
    // click at the cursor, which is placed first where that click would land.
    list->setCurrentRow(1);
    QCursor::setPos(grid_.viewport()->mapToGlobal(c.where));
    list->window()->close();
    EXPECT_EQ(grid_.ActiveDropDown(), nullptr);
    EXPECT_EQ(grid_.GetCellText(0, 2), c.text);
  }
  // Below the rows the text stays "auto"; on another cell the focus leaves and "nand" is taken.
  // Only the second case sends comboSelection, giving 1.
  EXPECT_EQ(chosen.count(), 1);
}

TEST_F(GridTest, DropDownOpensOnTheCellsTextAndOnlyAChoiceChangesIt) {
  // Built the way the partition grids are: "auto" as the initial choice, then the loaded values
  // shown, one of them a text that is none of the items.
  ASSERT_TRUE(grid_.SetCellDropDown(1, 2, true, &types_, 4, 0, false));
  QSignalSpy chosen(&grid_, &CXListCtrl::comboSelection);
  const struct {
    const char* name;
    std::function<void(QListWidget*)> close;
  } closings[] = {
      {"escape", [](QListWidget* list) { QTest::keyClick(list, Qt::Key_Escape); }},
      {"click away",
       [&](QListWidget* list) {
         QCursor::setPos(grid_.viewport()->mapToGlobal(CellCentre(3, 0)));
         list->window()->close();
       }},
  };
  // "NAND" is not an item because indexOf is case-sensitive, so it gives -1 and the list is
  // expected on row 0. Each text is tried with both ways of closing.
  for (const QString& text : types_ + QStringList{QStringLiteral("NAND")}) {
    for (const auto& closing : closings) {
      SCOPED_TRACE(text.toStdString() + ", " + closing.name);
      grid_.SetCellText(1, 2, text);
      Click(1, 2);
      QListWidget* list = grid_.ActiveDropDown();
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->currentRow(), std::max<int>(static_cast<int>(types_.indexOf(text)), 0));
      EXPECT_EQ(grid_.GetCellText(1, 2), text);  // opening shows, it does not write
      closing.close(list);
      EXPECT_EQ(grid_.ActiveDropDown(), nullptr);
      EXPECT_EQ(grid_.GetCellText(1, 2), text);
    }
  }
  // No opening, or closing without a choice, sent comboSelection or set the grid's modified flag,
  // even for a text that matches no item.
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_FALSE(grid_.GetModified());
}

TEST_F(GridTest, ArrowKeysSkipDisabledRows) {
  grid_.SetRowEnabled(1, false);
  grid_.SetRowEnabled(2, false);
  grid_.setFocus();
  grid_.setCurrentCell(0, 0);
  // Down from row 0 skips the disabled rows 1 and 2 to land on row 3, and Up skips them back to
  // row 0.
  QTest::keyClick(&grid_, Qt::Key_Down);
  EXPECT_EQ(grid_.currentRow(), 3);
  QTest::keyClick(&grid_, Qt::Key_Up);
  EXPECT_EQ(grid_.currentRow(), 0);
  grid_.SetRowEnabled(3, false);
  QTest::keyClick(&grid_, Qt::Key_Down);  // nothing enabled below: stay
  EXPECT_EQ(grid_.currentRow(), 0);
}

// Counts pixels darker than mid-grey in a band of the viewport.
int DarkPixels(const QImage& image, int top, int bottom) {
  int dark = 0;
  // Both bounds are clamped to the image height, so a band reaching past the bottom is simply cut
  // short.
  for (int y = top; y < bottom && y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) ++dark;
    }
  }
  return dark;
}

TEST_F(GridTest, EmptyGridShowsItsNotice) {
  grid_.RemoveAllRows();
  const QImage empty = grid_.viewport()->grab().toImage();
  // The notice is expected in a band from y 10 down one line of the grid's font plus 2 pixels;
  // everything below that band must stay light.
  const int text_bottom = 10 + grid_.fontMetrics().height() + 2;
  EXPECT_GT(DarkPixels(empty, 10, text_bottom), 0);
  EXPECT_EQ(DarkPixels(empty, text_bottom, empty.height()), 0);  // nothing else is painted
}

}  // namespace
}  // namespace tarnbell
