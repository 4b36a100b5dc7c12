#pragma once

// ui/archive: the archive and journal viewer, its row list and record view.
// Uses ui/base and the page's component interface.

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QDate>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvela {

class ArchiveRowList;
class FlowLayout;
class HistoryPoints;
class RecordTextView;
struct ArchiveRow;
class ScenarioDataSource;

// The archive ("history") or journal viewer of a page: the operator picks a
// period and a tag or journal filters, asks for the records, pages through
// them a hundred at a time and opens the full text of a long record. Only the
// answer to the latest request counts; everything is disabled while loading.
class KORVELA_EXPORT ArchiveWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPageSize = 100;
    static constexpr size_t kDetailLimit = 16'777'216;

    ArchiveWidget(ScenarioDataSource* source, bool archive, std::vector<std::string> tags,
                  const Clock& clock = SystemClock::instance(), QWidget* parent = nullptr);
    ~ArchiveWidget() override;

    // Asks for another station's rows (by its node identifier) instead of
    // this station's own.
    void setStation(std::string station) { station_ = std::move(station); }
    bool archive() const { return archive_; }
    int64_t fromMs() const { return fromMs_; }
    int64_t toMs() const { return toMs_; }
    const std::optional<std::string>& tag() const { return tag_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<json::object>& result() const { return result_; }

    // Asks for the first page, or with `next` for the page after the current one.
    QCoro::Task<void> load(bool next = false);
    // Fetches every part of a record and shows it in the "Полная запись" dialog.
    QCoro::Task<void> detail(json::object detailRef);
    // Opens the day picker for the start (or the end) of the period.
    void period(bool end);
    // What picking a day does: the start of that day, or its last millisecond.
    // Until an end is picked, the period ends when the query is made.
    void pickDay(bool end, QDate day);
    void selectTag(const std::string& tag);

    // "2024-03-05 23:59:59" in local time.
    static QString dateTimeText(int64_t ms);
    // The last millisecond of a local day (the next day's start − 1 ms, so a
    // day with a daylight-saving change keeps its real length).
    static int64_t dayEndMs(QDate day);

signals:
    // A load or detail fetch has settled (shown, dropped or failed).
    void settled();

private:
    void buildControls(QVBoxLayout* layout);
    json::object recordRequest(bool next) const;
    void showResult();
    // The error, the progress and what can be pressed.
    void showState();
    void showRows(const json::array& rows);
    ArchiveRow rowEntry(const json::object& row) const;
    // After "Следующие 100": the page is shown from its top.
    void showNewPage(bool focusRows);
    int64_t periodEndMs() const;
    void showDetail(std::unique_ptr<RecordTextView> view);
    void fail(const QString& text);
    void refreshControls();
    void clearResult();

    ScenarioDataSource* source_;
    const bool archive_;
    const std::vector<std::string> tags_;
    std::optional<std::string> station_;
    const Clock& clock_;

    std::optional<std::string> tag_;
    int64_t fromMs_;
    int64_t toMs_;
    bool toChosen_ = false;
    bool fetchingDetail_ = false;
    std::optional<json::object> result_;
    std::optional<std::string> error_;
    bool loading_ = false;
    int64_t generation_ = 0;

    QPushButton* fromButton_ = nullptr;
    QPushButton* toButton_ = nullptr;
    QComboBox* tagBox_ = nullptr;
    QLineEdit* kindField_ = nullptr;
    QComboBox* directionBox_ = nullptr;
    QLineEdit* topicField_ = nullptr;
    QComboBox* severityBox_ = nullptr;
    QComboBox* alarmBox_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* countLabel_ = nullptr;
    HistoryPoints* chart_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    ArchiveRowList* rows_ = nullptr;
    QPushButton* nextButton_ = nullptr;
};

// Makes "archive" and "journal" page elements show the viewer.
KORVELA_EXPORT void registerArchiveComponent();

} // namespace korvela
