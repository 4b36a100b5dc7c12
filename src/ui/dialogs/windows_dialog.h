#pragma once

#include "core/export.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace korvela {

class WindowSession;

// "Окна и экраны": one row per scenario window with its display target and
// the display it lands on; the operator opens windows, moves a target to
// another display, switches full screen and brings a window back to the
// primary display. The list follows every change of the window registry.
class KORVELA_EXPORT WindowsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 520;
    static inline const QString kSystemPlacement = QStringLiteral(
        "Расположение окон управляется системой. При необходимости перенесите окно средствами рабочего стола.");
    static inline const QString kActionFailed = QStringLiteral("Не удалось изменить состояние окна");
    static inline const QString kOpenFailed = QStringLiteral("Не удалось открыть окно: ");

    using PageTitle = std::function<QString(const std::string& pageId)>;

    WindowsDialog(WindowSession& session, PageTitle pageTitle, QWidget* parent = nullptr);

    // The last notice shown, while it is shown.
    QString noticeText() const;

    QCoro::Task<void> openWindow(std::string key);
    // Runs one window operation; a failure shows "Не удалось изменить состояние окна".
    QCoro::Task<void> windowAction(std::function<QCoro::Task<void>()> operation);

private:
    void rebuild();
    void fitToContent();
    QWidget* row(const std::string& key);
    void showNotice(const QString& text);

    WindowSession& session_;
    PageTitle pageTitle_;
    QVBoxLayout* rows_;
    QWidget* list_ = nullptr;
    QLabel* notice_;
};

} // namespace korvela
