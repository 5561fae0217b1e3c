#pragma once

#include <QIcon>

namespace tarnbell {

// The program icon (window, About box), drawn once.
QIcon AppIcon();

}  // namespace tarnbell
