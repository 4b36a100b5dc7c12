#pragma once

// ui/shell: the application root, the shell of every window, its navigation
// and brand. Uses every folder of ui.

#include "core/export.h"
#include "core/json.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "scenario/node_role.h"
#include "ui/page/scenario_page.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace korvela {

class AlarmBanner;
class AlarmFeed;
class AlarmScreen;
class Annunciator;
class AutoHideNavigation;
class Engine;
class EngineView;
class FilePicker;
class ScenarioPackage;
class WindowSession;

// The one screen of every window: the header with the brand, the selected
// page of the current scenario and the navigation between pages. In the main
// window it also offers the administration destination and the import of
// scenario packages.
class KORVELA_EXPORT EngineShell : public QWidget {
    Q_OBJECT

public:
    static constexpr int64_t kScenarioFileLimit = 25'165'824;
    static constexpr int kNoticeMs = 4000;
    static inline const QString kVersion = QStringLiteral("2.0.0");

    // Exactly one of `engine` and `view` is given. Without a picker the
    // station's file dialog is used.
    EngineShell(Engine* engine, EngineView* view, WindowSession* session, std::optional<std::string> pageId,
                QWidget* parent = nullptr, FilePicker* filePicker = nullptr);
    ~EngineShell() override;

    // The current scenario document, or null without one.
    const json::object* body() const;
    NodeRole role() const;
    bool authenticated() const;
    // The pages of the current role, empty while nobody is logged in.
    std::vector<std::string> pageIds() const;
    QString pageTitle(const std::string& pageId) const;
    const std::optional<std::string>& selectedPage() const { return selected_; }
    bool settingsBusy() const { return settingsBusy_; }

    // Called on every change notification of the engine or the view.
    void changed();

    QCoro::Task<void> importScenario();
    // Asks the operator to apply a verified package; failures of applying
    // reach the caller.
    QCoro::Task<void> offerScenario(std::shared_ptr<const ScenarioPackage> package,
                                    ScenarioOrigin origin = ScenarioOrigin::file);

    // The catalogue flow: choose and download a version in the catalogue
    // dialog, open it as a package, check that it is the version chosen and
    // offer it like a file. Every failure ends in one notice.
    QCoro::Task<void> loadCatalog();

    void administration();
    // "Окна и экраны": completes when the dialog closes.
    QCoro::Task<void> windows();
    // The station's connections; only for a logged-in operator.
    void connections();
    void historianSettings();
    QCoro::Task<void> settings();
    QCoro::Task<void> settingsContent();
    // "Забыл первый пароль": the recovery flow through the master.
    QCoro::Task<void> recoverPassword(std::shared_ptr<DeviceAccess> access, PasswordKind kind);
    // "Забыл второй пароль" of the settings: the same recovery for the second password.
    QCoro::Task<void> recoverSecondPassword();

    // "Тревоги": the alarm list in place of the page, while the station has alarms to show.
    void showAlarms();
    bool alarmsShown() const { return alarmsShown_; }

    // For tests and the surrounding frame.
    AutoHideNavigation* navigation() const { return navigation_; }
    AlarmFeed* alarmFeed() const { return alarmFeed_.get(); }
    AlarmBanner* alarmBanner() const { return banner_; }
    AlarmScreen* alarmScreen() const { return alarmScreen_; }
    Annunciator* annunciator() const { return annunciator_; }
    QWidget* pageWidget() const { return page_; }
    QString noticeText() const;

signals:
    // Emitted whenever the screen has been rebuilt.
    void rebuilt();
    // A view window's operator asks for the main window, where the login is.
    void ownerWindowRequested();

private:
    void rebuild();
    void repairSelection();
    void select(int index);
    void showContent();
    QWidget* buildPage(const ScenarioPageKey& key);
    QWidget* buildSignInPrompt();
    std::optional<ScenarioPageKey> pageKey() const;
    int selectedIndex(size_t destinations) const;
    void closeDialogsAfterNextFrame();
    void showNotice(const QString& text);
    void showImportFailure(const QString& text);
    // Opens a dialog of this window; once it closes, the focus goes back to
    // where it was, or to the page area when that is gone.
    void present(QDialog* dialog);
    void returnFocus(const QPointer<QWidget>& opener);
    QPointer<QWidget> focusInWindow() const;
    QCoro::Task<void> logout(QPointer<QWidget> dialog);
    bool windowsAvailable() const;
    void buildAlarms(QHBoxLayout* headerRow);
    void addAlarmScreens(QHBoxLayout* headerRow, std::function<QCoro::Task<bool>()> gate);
    // Whether the alarm banner and list are offered: a logged-in operator and alarms to show.
    bool alarmsOffered() const;
    void openAlarmPage(const std::string& pageId);

    Engine* engine_;
    EngineView* view_;
    WindowSession* session_;
    std::optional<std::string> initialPage_;
    FilePicker* filePicker_;
    std::unique_ptr<FilePicker> ownPicker_;

    std::optional<std::string> selected_;
    bool seenAuthenticated_ = false;
    bool settingsBusy_ = false;

    QVBoxLayout* layout_;
    QWidget* contentHost_;
    QStackedLayout* contentStack_;
    AutoHideNavigation* navigation_ = nullptr;
    QWidget* page_ = nullptr;
    std::optional<ScenarioPageKey> pageKey_;
    QLabel* notice_;
    std::unique_ptr<AlarmFeed> alarmFeed_;
    AlarmBanner* banner_ = nullptr;
    AlarmScreen* alarmScreen_ = nullptr;
    Annunciator* annunciator_ = nullptr;
    QPushButton* silence_ = nullptr;
    bool alarmsShown_ = false;
};

} // namespace korvela
