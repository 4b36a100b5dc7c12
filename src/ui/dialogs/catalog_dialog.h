#pragma once

#include "core/export.h"
#include "core/json.h"
#include "scenario/catalog.h"

#include <QCoroTask>
#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvela {

class CatalogClient;

// What the operator chose in the catalogue and downloaded: the package file,
// already matched against its catalogue entry.
struct CatalogSelection {
    std::string bytes;
    std::string companyId;
    std::string scenarioId;
    std::string version;
};

// "1.5 МБ": bytes in megabytes (1,048,576 bytes) with one decimal, rounded
// half up, with a point.
KORVELA_EXPORT QString megabytesLabel(int64_t bytes);

// Browses the verified catalogue company → scenario → version and downloads
// the version the operator taps. It applies nothing: when it has closed,
// selection() holds the download, or nothing when the operator closed it.
// While a load or a download runs, nothing in it can be used and the
// operator cannot close it.
class KORVELA_EXPORT CatalogDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 550;
    static constexpr int kContentHeight = 370;
    static inline const QString kLoadFailed = QStringLiteral("Не удалось проверить каталог. Повторите загрузку позже.");
    static inline const QString kHostNotConfigured = QStringLiteral(
        "Адрес каталога для этой станции не настроен. Загрузите сценарий из файла: Настройки → «Загрузить сценарий из "
        "файла».");
    static inline const QString kDownloadFailed
        = QStringLiteral("Файл не загружен или не прошёл проверку. Сценарий не изменён.");

    // Starts loading the catalogue at once.
    explicit CatalogDialog(CatalogClient& client, QWidget* parent = nullptr);
    ~CatalogDialog() override;

    const std::optional<CatalogSelection>& selection() const { return selection_; }
    bool busy() const { return busy_; }
    QString error() const { return error_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<void> load();
    QCoro::Task<void> download(json::object version);
    void chooseCompany(const json::object& company);
    void chooseScenario(const json::object& scenario);
    void back();
    void refresh();
    void fillEntries();
    void addText(const QString& text);
    QPushButton* addEntry(const QString& title, const QString& subtitle, bool forward);

    CatalogClient& client_;
    std::optional<ScenarioCatalog> catalog_;
    std::optional<json::object> company_;
    std::optional<json::object> scenario_;
    QString error_;
    bool busy_ = true;
    bool hostMissing_ = false;
    std::optional<CatalogSelection> selection_;

    QProgressBar* progress_;
    QLabel* title_;
    QLabel* errorLine_;
    QWidget* entries_;
    QVBoxLayout* entryColumn_;
    QPushButton* backButton_;
    QPushButton* retryButton_;
    QPushButton* closeButton_;
};

} // namespace korvela
