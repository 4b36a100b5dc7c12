/*
 * Checks the historian settings dialog against a real Historian and in-memory preferences. One
 * test checks the state text for a damaged archive and low disk space, the other checks that
 * settings are saved only when every field is valid. The first test writes plain text where the
 * SQLite file should be, so the historian sets the file aside. It also sets the low-space
 * threshold to INT64_MAX, so any disk counts as low.
 */
#include "ui/dialogs/historian_dialog.h"

#include "core/errors.h"
#include "platform/preferences.h"
#include "runtime/history/historian.h"
#include "test_support.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

// Finds an edit field by object name; returns null if there is none.
QLineEdit* field(const HistorianDialog& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}

TEST(HistorianDialog, ShowsWhyTheArchiveIsNotWrittenAndWhatWasSetAside)
{
    QTemporaryDir directory;
    const QString path = directory.filePath("history.sqlite");
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a database at all, only text\n");
    text.close();
    HistorianSettings settings;
    settings.sqlitePath = path.toStdString();
    settings.lowSpaceBytes = INT64_MAX;
    Historian historian(settings);
    // One journal entry and a flush give the historian a write to attempt before the dialog reads
    // its state.
    historian.journal({0, "login", "access", "info", "", {}});
    await(historian.flush());

    MemoryPreferences preferences;
    HistorianDialog dialog(preferences, &historian);
    const QString state = dialog.stateText();
    EXPECT_TRUE(state.contains(QStringLiteral("Записывается: ") + path)) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("Повреждённый файл отложен: ") + directory.path() + "/history.damaged-"))
        << state.toStdString();
    const auto* notice = dialog.findChild<QLabel*>("historianNotice");
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Мало места на диске"))) << notice->text().toStdString();

    // With no historian, the dialog reports the archive as off.
    HistorianDialog off(preferences, nullptr);
    EXPECT_TRUE(off.stateText().startsWith(QStringLiteral("Архив выключен")));
}

TEST(HistorianDialog, SavesValidSettingsAndNamesAWrongField)
{
    MemoryPreferences preferences;
    HistorianDialog dialog(preferences, nullptr);
    auto* backend = dialog.findChild<QComboBox*>("backend");
    EXPECT_FALSE(field(dialog, "host")->isVisibleTo(&dialog)) << "server fields only for PostgreSQL";
    // The host field appears only after the PostgreSQL backend is selected in the combo box.
    backend->setCurrentIndex(backend->findData("postgresql"));
    EXPECT_TRUE(field(dialog, "host")->isVisibleTo(&dialog));

    // 99999 is above the port range, so saving fails, names the port field and stores nothing, not
    // even the backend.
    field(dialog, "port")->setText("99999");
    EXPECT_FALSE(dialog.save());
    EXPECT_TRUE(dialog.outcomeText().contains(QStringLiteral("«Порт»"))) << dialog.outcomeText().toStdString();
    EXPECT_FALSE(preferences.get("historian.backend"));

    field(dialog, "port")->setText("6432");
    // Surrounding spaces are trimmed, so " 90 " is stored as "90".
    field(dialog, "retentionDays")->setText(" 90 ");
    EXPECT_TRUE(dialog.save()) << dialog.outcomeText().toStdString();
    EXPECT_EQ(preferences.get("historian.backend"), "postgresql");
    EXPECT_EQ(preferences.get("historian.postgresql.port"), "6432");
    EXPECT_EQ(preferences.get("historian.retentionDays"), "90");
}

} // namespace
} // namespace korvela
