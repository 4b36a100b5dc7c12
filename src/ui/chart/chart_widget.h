#pragma once

// ui/chart: the trend ("chart" page element): its pens' lines from the
// archive joined to live samples, painted by the station, with panning,
// zooming, a reading cursor and CSV export. Uses ui/base and the page's
// component interface.

#include "core/export.h"
#include "platform/clock.h"
#include "runtime/engine/chart_props.h"
#include "ui/chart/trend_painter.h"
#include "ui/chart/trend_series.h"
#include "ui/page/page_components.h"

#include <QCoroTask>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace korvela {

class FilePicker;
class ScenarioDataSource;
class TagStore;
class TrendPlot;

// The trend of a page. The past comes from the page's data source (the
// historian, decimated to the plot's pixel columns, sample by sample once
// zoomed in), the present from the tag store as it notifies; see TrendSeries
// for how they join. Live, the period ends now and moves on; dragging,
// the wheel or the keys leave live mode, "Сейчас" comes back.
class KORVELA_EXPORT ChartWidget : public QWidget, public PageComponent {
    Q_OBJECT

public:
    static constexpr int kDefaultHeight = 320;
    // Waits this long after the last pan or zoom before asking the archive.
    static constexpr int kFetchDelayMs = 120;

    ChartWidget(ChartProps props, const TagStore& tags, ScenarioDataSource* source,
                const Clock& clock = SystemClock::instance(), QWidget* parent = nullptr);
    ~ChartWidget() override;

    void pageRendered(const PageComponentRequest& request) override;

    // For tests: the picker that asks where an export goes.
    void setFilePicker(FilePicker* picker) { picker_ = picker; }

    bool live() const { return live_; }
    int64_t startMs() const { return endMs() - spanMs_; }
    int64_t endMs() const;
    int64_t spanMs() const { return spanMs_; }
    const ChartProps& props() const { return props_; }
    const TrendSeries& series(size_t pen) const { return *series_[pen]; }
    TrendFrame frame() const;
    std::optional<int64_t> cursorMs() const { return cursorMs_; }
    // The status line: loading, a failure of the archive or an export.
    QString status() const;
    // What the chart shows, as text: the pens, then the cursor's readings
    // (or the latest values); also its accessible description.
    QString readingsText() const;

    // What the operator's gestures and keys do.
    void panBy(double fraction);
    void panToEnd(int64_t endMs);
    void zoomTime(double factor, std::optional<int64_t> anchorMs = std::nullopt);
    void zoomValue(double factor, std::optional<double> anchorFraction = std::nullopt);
    void resetValueZoom();
    void goLive();
    void setCursorMs(std::optional<int64_t> ms);
    void moveCursor(int columns);

    // Asks the archive for what the period needs now (normally done by a
    // timer after changes); settles when every pen has its answer.
    QCoro::Task<void> loadHistory();
    // Asks where to save and writes the period shown as CSV.
    QCoro::Task<void> exportCsv();

    QString penName(size_t pen) const;

signals:
    void historyLoaded();
    void exportFinished(bool saved);

private:
    friend class TrendPlot;

    void buildLayout();
    void indexPens();
    void takeLiveSamples();
    void scheduleFetch();
    void viewChanged();
    void showStatus();
    void refreshReadings();
    std::optional<int64_t> holdUntil(size_t pen) const;
    std::array<TrendRange, 2> axisRanges(const QRectF& plot) const;
    QString readingText(size_t pen, int64_t ms) const;
    QCoro::Task<std::vector<TrendPoint>> exportedPoints(size_t pen, int64_t fromMs, int64_t toMs);

    ChartProps props_;
    const TagStore& tags_;
    ScenarioDataSource* source_;
    const Clock& clock_;
    std::vector<std::unique_ptr<TrendSeries>> series_;
    std::vector<QColor> colors_;
    // Each pen's place in the store's samples (SIZE_MAX: none yet).
    std::vector<size_t> positions_;
    size_t indexedCount_ = SIZE_MAX;

    bool live_ = true;
    int64_t spanMs_;
    int64_t fixedEndMs_ = 0;
    std::optional<std::array<TrendRange, 2>> valueZoom_;
    std::optional<int64_t> cursorMs_;

    int64_t generation_ = 0;
    bool loading_ = false;
    bool exporting_ = false;
    bool exportTruncated_ = false;
    QString archiveError_;
    QString exportStatus_;

    TrendPlot* plot_ = nullptr;
    QLabel* legend_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* readings_ = nullptr;
    QPushButton* nowButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QTimer* fetchTimer_ = nullptr;
    QTimer* liveTimer_ = nullptr;
    FilePicker* picker_ = nullptr;
    std::unique_ptr<FilePicker> ownPicker_;
};

// Makes "chart" page elements show the trend.
KORVELA_EXPORT void registerChartComponent();

} // namespace korvela
