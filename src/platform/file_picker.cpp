#include "platform/file_picker.h"

#include "core/errors.h"
#include "platform/dialog_frame.h"
#include "platform/dialog_wait.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <array>
#include <vector>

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

const QLocale& russian()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

// A size as the operator reads it: "512 Б", "32,34 КБ".
QString sizeText(qint64 bytes)
{
    static const std::array<QString, 5> units{QStringLiteral("Б"), QStringLiteral("КБ"), QStringLiteral("МБ"),
                                              QStringLiteral("ГБ"), QStringLiteral("ТБ")};
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(units[0]);
    double value = double(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return russian().toString(value, 'f', 2) + QLatin1Char(' ') + units[unit];
}

// The dialog's file list in the station's language whatever the
// environment's locale: Qt's file model writes sizes and dates in the
// system's locale (English under "C") and calls folders "Folder", a text
// Qt's Russian translation lacks.
class RussianFileList final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case kSizeColumn:
            return files->isDir(source) ? QString() : sizeText(files->size(source));
        case kTypeColumn:
            return files->isDir(source) ? QStringLiteral("Папка") : QIdentityProxyModel::data(index, role);
        case kDateColumn:
            return russian().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

private:
    // The columns of QFileSystemModel.
    static constexpr int kSizeColumn = 1;
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

QFileDialog* fileDialog(QWidget* parent, const QString& title, bool save = false)
{
    auto* dialog = new QFileDialog(parent, kDialogWindowFlags);
    dialog->setWindowTitle(title);
    dialog->setObjectName(QStringLiteral("filePicker"));
    // The widget-based dialog: it takes the station's look and language, and
    // it is the same dialog under every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setProxyModel(new RussianFileList(dialog));
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Сохранить"));
        dialog->setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
        dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Имя файла:"));
    }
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

QCoro::Task<std::optional<std::string>> DialogFilePicker::pickSaveFile(QWidget* parent, const std::string& title,
                                                                        const std::string& suggestedName)
{
    QPointer<QFileDialog> dialog = fileDialog(parent, QString::fromStdString(title), true);
    dialog->selectFile(QString::fromStdString(suggestedName));
    const int result = co_await dialogResult(dialog);
    QStringList chosen;
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->selectedFiles();
        dialog->deleteLater();
    }
    if (chosen.isEmpty())
        co_return std::nullopt;
    std::string path = chosen.first().toStdString();
    co_return path;
}

} // namespace korvela
