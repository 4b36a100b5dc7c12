#include "platform/file_picker.h"

#include "core/errors.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QCoroSignal>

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

QCoro::Task<std::optional<PickedFile>> DialogFilePicker::pickFile(QWidget* parent, const std::string& title)
{
    // Not deleted on close: the resumption after `finished` is queued, and it
    // must still find the dialog to read the chosen path. Released below, or
    // with its parent if that goes first.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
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
