#pragma once

// ui/dialogs: the station's dialogs (access, settings, administration and what
// it opens). They use ui/base only, never a page's insides.

#include "core/export.h"

#include <QDialog>

class QPushButton;

namespace korvela {

// The main window's administration list: the protected settings always, and
// for a logged-in operator the station's connections, the archive and journal
// settings, the logout and, where
// scenario windows exist, the windows-and-displays dialog. The shell carries
// out what is chosen.
class KORVELA_EXPORT AdministrationDialog : public QDialog {
    Q_OBJECT

public:
    AdministrationDialog(bool authenticated, bool windowsAvailable, QWidget* parent = nullptr);

signals:
    void settingsChosen();
    void connectionsChosen();
    void historianChosen();
    void logoutChosen();
    void windowsChosen();

private:
    QPushButton* addEntry(const QString& text, const char* name);
};

} // namespace korvela
