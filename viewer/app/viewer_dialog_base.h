#pragma once
// The one base class of the desktop viewer's plain dialogs, named here alone so the whole set can
// move onto another base at once.
#include <QDialog>

namespace viewer {

using ViewerDialogBase = QDialog;

}  // namespace viewer
