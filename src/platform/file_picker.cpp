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
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QString::fromStdString(title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return pickedFileAt(dialog->selectedFiles().first().toStdString());
}

} // namespace korvela
