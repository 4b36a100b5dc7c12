#pragma once

#include <QCoroTask>

class QDialog;

namespace korvela {

// Opens a window-modal dialog and waits for it without a nested event loop.
// Completes when the dialog finishes, or when it goes away with its window
// before that.
QCoro::Task<void> dialogClosed(QDialog* dialog);

} // namespace korvela
