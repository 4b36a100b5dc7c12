#include "platform/file_picker.h"

#include "core/errors.h"
#include "platform/dialog_frame.h"
#include "platform/dialog_wait.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <vector>
#include <QGridLayout>

namespace korvela {

std::optional<PickedFile> pickedFileAt(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    PickedFile file;
    file.name = info.fileName().toStdString();
    file.size = info.size();
    file.readAll = [path] {
        QFile input(QString::fromStdString(path));
        if (!input.open(QIODevice::ReadOnly))
            throw StateError("Не удалось прочитать файл");
        const QByteArray bytes = input.readAll();
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    };
    return file;
}

namespace {

// Shows the title above the dialog's own rows: a kiosk without a window
// manager draws no title bars.
void addHeading(QFileDialog* dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid)
        return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed entry{};
        grid->getItemPosition(grid->count() - 1, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        entry.item = grid->takeAt(grid->count() - 1);
        placed.push_back(entry);
    }
    const int columns = grid->columnCount();
    for (const Placed& entry : placed)
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
    auto* heading = new QLabel(dialog->windowTitle());
    heading->setObjectName(QStringLiteral("dialogHeading")); // styled as every dialog's title
    heading->setTextFormat(Qt::PlainText);
    grid->addWidget(heading, 0, 0, 1, columns);
}

QFileDialog* fileDialog(QWidget* parent, const QString& title)
{
    auto* dialog = new QFileDialog(parent, kDialogWindowFlags);
    dialog->setWindowTitle(title);
    dialog->setObjectName(QStringLiteral("filePicker"));
    // The widget-based dialog: it takes the station's look and language, and
    // it is the same dialog under every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    addHeading(dialog);
    // Room for the name, size, type and date columns without cutting them.
    dialog->resize(900, 580);
    return dialog;
}

} // namespace

QCoro::Task<std::optional<PickedFile>> DialogFilePicker::pickFile(QWidget* parent, const std::string& title)
{
    // Not deleted on close: the resumption after `finished` is queued, and it
    // must still find the dialog to read the chosen path. Released below, or
    // with its parent if that goes first.
    QPointer<QFileDialog> dialog = fileDialog(parent, QString::fromStdString(title));
    const int result = co_await dialogResult(dialog);
    QStringList chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->selectedFiles();
        dialog->deleteLater();
    }
    if (chosen.isEmpty())
        co_return std::nullopt;
    const std::string path = chosen.first().toStdString();
    co_return pickedFileAt(path);
}

} // namespace korvela
