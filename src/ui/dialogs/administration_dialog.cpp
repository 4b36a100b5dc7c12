/*
 * A modal menu of flat buttons, each forwarding its click to one signal. The settings entry always
 * appears. The other entries appear only for an authenticated operator, and the windows entry also
 * needs windowsAvailable. The entries do not close the dialog themselves; only the close button
 * rejects it.
 */
#include "ui/dialogs/administration_dialog.h"

#include "platform/dialog_frame.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {

AdministrationDialog::AdministrationDialog(bool authenticated, bool windowsAvailable, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags)
{
    setObjectName(QStringLiteral("administration"));
    setWindowTitle(QStringLiteral("Администрирование"));
    setModal(true);
    auto* column = dialog::frameLayout(this);
    column->addWidget(theme::dialogHeading(windowTitle()));

    connect(addEntry(QStringLiteral("Настройки"), "settings"), &QPushButton::clicked, this,
            &AdministrationDialog::settingsChosen);
    if (authenticated)
        connect(addEntry(QStringLiteral("Подключения"), "connections"), &QPushButton::clicked, this,
                &AdministrationDialog::connectionsChosen);
    if (authenticated)
        connect(addEntry(QStringLiteral("Архив и журнал"), "historian"), &QPushButton::clicked, this,
                &AdministrationDialog::historianChosen);
    if (authenticated)
        connect(addEntry(QStringLiteral("Выйти"), "logout"), &QPushButton::clicked, this,
                &AdministrationDialog::logoutChosen);
    // Both conditions must hold for the windows entry to appear.
    if (authenticated && windowsAvailable)
        connect(addEntry(QStringLiteral("Окна и экраны"), "windows"), &QPushButton::clicked, this,
                &AdministrationDialog::windowsChosen);

    auto* actions = new QDialogButtonBox;
    // Giving it the reject role makes the box emit rejected, which is wired to reject below.
    QPushButton* close = actions->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(actions, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addSpacing(8);
    column->addWidget(actions);
}

QPushButton* AdministrationDialog::addEntry(const QString& text, const char* name)
{
    auto* entry = new QPushButton(text);
    entry->setObjectName(QString::fromLatin1(name));
    entry->setFlat(true);
    // A common minimum width lines up all entries, whatever their text length.
    entry->setMinimumWidth(320);
    entry->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 12px;"));
    // Relies on frameLayout having installed a QVBoxLayout on the dialog before any entry is
    // added; entries land in the order the constructor adds them.
    static_cast<QVBoxLayout*>(layout())->addWidget(entry);
    return entry;
}

} // namespace korvela
