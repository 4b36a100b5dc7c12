#pragma once

#include <QCoroTask>

class QDialog;

namespace korvela {

// Opens `dialog` window-modal and completes with its result code once it
// finishes, or with QDialog::Rejected when it is destroyed first (its window
// went away). No nested event loop runs meanwhile.
QCoro::Task<int> dialogResult(QDialog* dialog);

} // namespace korvela
