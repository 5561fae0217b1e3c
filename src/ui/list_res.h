#pragma once

#include "ui/x_list_ctrl.h"

namespace tarnbell {

// The pages' grid: the editable grid with grid lines, full-row and single selection.
class CListRes : public CXListCtrl {
  Q_OBJECT

 public:
  explicit CListRes(QWidget* parent = nullptr);
};

}  // namespace tarnbell
