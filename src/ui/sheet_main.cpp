/*
 * Keeps two page lists: the registered pages (`pages_`) and the tab set on show (`set_`), with
 * `current_` holding the selected index in the set. CreatePages puts every registered page in the
 * set, SetTabs swaps in another set, and SelectTab or a tab click moves `current_`. While code
 * changes the tabs, `changing_tabs_` makes OnCurrentChanged ignore the currentChanged signals that
 * addTab, clear and setCurrentIndex emit.
 */
#include "ui/sheet_main.h"

#include <QTabBar>
#include <algorithm>

#include "ui/page.h"

namespace tarnbell {

CSheetMain::CSheetMain(QWidget* parent) : QTabWidget(parent) {
  connect(this, &QTabWidget::currentChanged, this, &CSheetMain::OnCurrentChanged);
}

int CSheetMain::AddPage(const QString& caption, Page* page, int dialog_id) {
  // A 17th page is refused and `pages_` stays as it was.
  if (page_count_ >= kMaxPages) return 0;
  pages_[page_count_++] = SheetPage{caption, page, dialog_id};
  return 1;
}

void CSheetMain::CreatePages() {
  changing_tabs_ = true;
  for (int i = 0; i < page_count_; ++i) {
    addTab(pages_[i].page, pages_[i].caption);
    set_[i] = pages_[i];
  }
  set_count_ = page_count_;
  current_ = 0;
  setCurrentIndex(0);
  changing_tabs_ = false;
}

void CSheetMain::SetTabs(const SheetPage* list, int count) {
  count = std::clamp(count, 0, static_cast<int>(kMaxPages));
  changing_tabs_ = true;
  // The old set's pages are hidden before clear() drops their tabs, since clear() keeps them as
  // children.
  for (int i = 0; i < set_count_; ++i) {
    if (set_[i].page != nullptr) set_[i].page->hide();
  }
  clear();  // the pages stay children of the control
  for (int i = 0; i < count; ++i) {
    set_[i] = list[i];
    addTab(list[i].page, list[i].caption);
  }
  set_count_ = count;
  current_ = 0;
  if (count > 0) {
    setCurrentIndex(0);
    // The first page is shown explicitly, as an earlier SetTabs may have hidden it.
    set_[0].page->show();
  }
  changing_tabs_ = false;
}

int CSheetMain::SelectTab(int index) {
  if (index < 0 || index >= set_count_) return -1;
  const int previous = current_;
  if (index != current_) {
    changing_tabs_ = true;
    current_ = index;
    setCurrentIndex(index);
    changing_tabs_ = false;
  }
  return previous;
}

Page* CSheetMain::CurrentPage() const {
  // Only with an empty tab set (`set_count_` 0) is `current_` not below the count, giving null.
  return current_ < set_count_ ? set_[current_].page : nullptr;
}

void CSheetMain::OnCurrentChanged(int index) {
  // A click on a tab: the tab control has already shown the page, follow it.
  if (changing_tabs_ || index < 0 || index >= set_count_) return;
  current_ = index;
}

}  // namespace tarnbell
