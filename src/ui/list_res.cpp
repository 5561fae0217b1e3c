/*
 * Defines only a constructor that passes the parent to CXListCtrl.
 */
#include "ui/list_res.h"

namespace tarnbell {

CListRes::CListRes(QWidget* parent) : CXListCtrl(parent) {}

}  // namespace tarnbell
