/*
 * Shows a trend of tag values. Each pen's series holds live samples, taken from the tag store
 * whenever its notifier fires, and archived history, queried from the scenario data source. Pans,
 * zooms and resizes restart a single-shot timer whose timeout runs loadHistory. A generation
 * counter drops answers from loads that a newer load or the widget's destruction has superseded.
 * TrendPlot builds a fresh TrendFrame (plot rectangle, period and axis ranges) from the chart for
 * every paint and input event, and repaints only a strip when a live sample fits the painted
 * scale. exportCsv asks for a file, gathers raw archive and live points per pen, and writes the
 * CSV off the UI thread.
 */
#include "ui/chart/chart_widget.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/file_picker.h"
#include "runtime/async/background_work.h"
#include "runtime/engine/data_source.h"
#include "runtime/engine/page_values.h"
#include "runtime/tags/tag_store.h"
#include "ui/base/core_listenable.h"
#include "ui/base/flow_layout.h"
#include "ui/base/theme.h"
#include "ui/chart/trend_csv.h"
#include "ui/page/page_node.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace korvela {

namespace {

// Colours of pens that name none, distinct on the dark surface.
constexpr QRgb kPenColors[] = {0xFF54BBCD, 0xFFFFC107, 0xFF81C784, 0xFFE57373,
                               0xFFBA68C8, 0xFFFF8A65, 0xFF90CAF9, 0xFFF06292};
constexpr QRgb kPlotFill = 0xFF0D1821;
constexpr QRgb kCursor = 0xFFE3EAEE;
// plotRect reserves these margins; the right one widens to kSecondAxisMargin as soon as more than
// one axis is declared.
constexpr double kLeftMargin = 64;
constexpr double kRightMargin = 16;
constexpr double kSecondAxisMargin = 64;
constexpr double kTopMargin = 8;
constexpr double kBottomMargin = 24;
// A panning key moves a tenth of the period, a zoom key by this factor.
constexpr double kPanStep = 0.1;
// Plus divides the span by this and Minus multiplies it, so a 60 s period becomes 40 s or 90 s.
constexpr double kZoomStep = 1.5;
// A live chart with nothing new still moves on, at least this often.
constexpr int kLiveTickMs = 250;
// An export takes at most this many archived samples per pen.
constexpr int64_t kExportLimit = 2'000'000;

// Used for the cursor header in the readings line, down to milliseconds.
QString timeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz"));
}

// Six significant digits; 'g' switches to exponent form for large or tiny values, so 1234567
// becomes "1.23457e+06".
QString numberText(double value)
{
    return QString::number(value, 'g', 6);
}

// The base archive query. loadHistory adds "columns"; exportedPoints adds "mode" and "limit".
json::object trendRequest(const std::string& tag, int64_t fromMs, int64_t toMs)
{
    return json::object{{"kind", "trend"}, {"tag", tag}, {"from", fromMs}, {"to", toMs}};
}

// A value range with room above and below, never empty.
TrendRange padded(TrendRange range)
{
    // A flat range, with width under 1e-12 of its magnitude, is widened by max(0.5, 5% of |high|)
    // on each side: 20..20 becomes 19..21 and 0..0 becomes -0.5..0.5. Any other range gets 5% of
    // its width on each side, so 0..100 becomes -5..105.
    if (range.high - range.low < 1e-12 * std::max(1.0, std::abs(range.high))) {
        const double half = std::max(0.5, std::abs(range.high) * 0.05);
        return TrendRange{range.low - half, range.high + half};
    }
    const double room = (range.high - range.low) * 0.05;
    return TrendRange{range.low - room, range.high + room};
}

} // namespace

// The painted plot: grid, lines and the cursor; it takes the pointer, the
// wheel and the keys for its chart.
class TrendPlot final : public QWidget {
public:
    // Strong focus lets the plot receive the keys. Mouse tracking lets the cursor follow the
    // pointer with no button held. The opaque flag is possible because paintEvent fills every
    // dirty rectangle itself.
    explicit TrendPlot(ChartWidget& chart) : QWidget(&chart), chart_(chart)
    {
        setObjectName(QStringLiteral("trendPlot"));
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setMinimumHeight(60);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Both sides stay at least 10 px, so the ms-per-pixel division in mouseMoveEvent never divides
    // by zero. A 400 px wide plot with one axis spans x 64 to 384.
    QRectF plotRect() const
    {
        const double right = chart_.props_.axes.size() > 1 ? kSecondAxisMargin : kRightMargin;
        return QRectF(kLeftMargin, kTopMargin, std::max(10.0, width() - kLeftMargin - right),
                      std::max(10.0, height() - kTopMargin - kBottomMargin));
    }

    // The strip a live sample changes: from just before the new samples to
    // the plot's end; everything when the period moved by a pixel or a
    // value left the scale painted last.
    void liveChanged(int64_t fromMs, const std::array<std::optional<TrendRange>, 2>& values)
    {
        // A whole repaint is needed when nothing was painted whole yet, or the plot rectangle
        // changed. The same holds when the old start has moved a pixel or more from the left edge,
        // or when an axis scale differs from the one painted. A new value outside the painted
        // scale also forces it. With 60 s across 600 px, the 250 ms tick shifts the start by 2.5
        // px, so every tick repaints whole. With an hour across 600 px, a pixel is 6 s, so most
        // ticks repaint only the strip.
        const TrendFrame frame = chart_.frame();
        bool whole = !painted_ || painted_->plot != frame.plot
                     || std::abs(frame.x(painted_->startMs) - painted_->plot.left()) >= 1;
        for (size_t axis = 0; !whole && axis < values.size(); ++axis) {
            const TrendRange& scale = painted_->axes[axis];
            whole = frame.axes[axis].low != scale.low || frame.axes[axis].high != scale.high
                    || (values[axis] && (values[axis]->low < scale.low || values[axis]->high > scale.high));
        }
        if (whole) {
            update();
            return;
        }
        // The strip starts three pixels left of the earliest changed time and runs to the widget's
        // right edge.
        const double left = std::floor(frame.x(fromMs)) - 3;
        update(QRectF(left, 0, width() - left, height()).toAlignedRect());
    }

protected:
    // Only a paint of the whole widget is recorded in painted_, which liveChanged compares
    // against. A partial paint hands its dirty rectangle to the grid and line painters.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const TrendFrame frame = chart_.frame();
        const bool whole = event->rect() == rect();
        const QRectF dirty = whole ? QRectF() : QRectF(event->rect());
        painter.fillRect(event->rect(), QColor::fromRgba(page_colors::kSurface));
        painter.fillRect(whole ? frame.plot : frame.plot.intersected(dirty), QColor::fromRgba(kPlotFill));
        if (whole)
            painted_ = frame;
        std::array<QColor, 2> axisColors{QColor::fromRgba(page_colors::kSecondaryText),
                                         QColor::fromRgba(page_colors::kSecondaryText)};
        // With two axes, each axis label takes the colour of the last pen assigned to it. With one
        // axis, both keep the secondary text colour.
        for (size_t pen = 0; pen < chart_.props_.pens.size(); ++pen)
            if (chart_.props_.axes.size() > 1)
                axisColors[static_cast<size_t>(chart_.props_.pens[pen].axis)] = chart_.colors_[pen];
        paintTrendGrid(painter, frame, axisColors, dirty);
        std::vector<TrendLine> lines;
        lines.reserve(chart_.series_.size());
        for (size_t pen = 0; pen < chart_.series_.size(); ++pen)
            lines.push_back(TrendLine{chart_.series_[pen].get(), chart_.colors_[pen], chart_.props_.pens[pen].axis,
                                      chart_.holdUntil(pen)});
        paintTrendLines(painter, frame, lines, dirty);
        // The cursor is drawn only while its time lies inside the shown period.
        if (chart_.cursorMs_ && *chart_.cursorMs_ >= frame.startMs && *chart_.cursorMs_ <= frame.endMs)
            paintCursor(painter, frame);
        if (hasFocus()) {
            painter.setPen(QPen(QColor::fromRgba(theme::kSeed), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            // The half-pixel inset puts the one-pixel focus ring on pixel centres, inside the
            // widget.
            painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

    // The drag is measured against the x and the end time at the press, so rounding doesn't
    // accumulate over many move events.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        dragX_ = event->position().x();
        dragEndMs_ = chart_.endMs();
        setFocus(Qt::MouseFocusReason);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const TrendFrame frame = chart_.frame();
        // Dragging right moves the period earlier. With 60 s over 600 px (100 ms per px), a 50 px
        // drag to the right sets the end 5 s before the end at the press. panToEnd also leaves
        // live mode.
        if (dragX_ && (event->buttons() & Qt::LeftButton)) {
            const double msPerPixel = static_cast<double>(chart_.spanMs_) / frame.plot.width();
            chart_.panToEnd(dragEndMs_ - static_cast<int64_t>(std::llround((event->position().x() - *dragX_) * msPerPixel)));
        }
        // The cursor follows the pointer over the plot, button or not.
        if (frame.plot.contains(event->position()))
            chart_.setCursorMs(frame.msAt(event->position().x()));
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            dragX_.reset();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // One wheel notch is 120 units. The factor 1.25^-steps gives 0.8 (zoom in) for one notch
        // up and 1.25 for one notch down. Ctrl or Shift zooms values around the pointer's height
        // (0 at the bottom, 1 at the top); otherwise time is zoomed around the pointer's time. A
        // purely horizontal wheel is ignored.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps == 0)
            return;
        const double factor = std::pow(1.25, -steps);
        const TrendFrame frame = chart_.frame();
        if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
            const double fraction = (frame.plot.bottom() - event->position().y()) / frame.plot.height();
            chart_.zoomValue(factor, std::clamp(fraction, 0.0, 1.0));
        } else {
            chart_.zoomTime(factor, frame.msAt(event->position().x()));
        }
        event->accept();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Control turns Plus and Minus into value zoom; Up and Down always zoom values. Comma and
        // Period move the cursor one pixel column, or ten with Shift.
        const bool control = event->modifiers() & Qt::ControlModifier;
        switch (event->key()) {
        case Qt::Key_Left:
            chart_.panBy(-kPanStep);
            break;
        case Qt::Key_Right:
            chart_.panBy(kPanStep);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            control ? chart_.zoomValue(1 / kZoomStep) : chart_.zoomTime(1 / kZoomStep);
            break;
        case Qt::Key_Minus:
            control ? chart_.zoomValue(kZoomStep) : chart_.zoomTime(kZoomStep);
            break;
        case Qt::Key_Up:
            chart_.zoomValue(1 / kZoomStep);
            break;
        case Qt::Key_Down:
            chart_.zoomValue(kZoomStep);
            break;
        case Qt::Key_0:
            chart_.resetValueZoom();
            break;
        case Qt::Key_Comma:
        case Qt::Key_Less:
            chart_.moveCursor(event->modifiers() & Qt::ShiftModifier ? -10 : -1);
            break;
        case Qt::Key_Period:
        case Qt::Key_Greater:
            chart_.moveCursor(event->modifiers() & Qt::ShiftModifier ? 10 : 1);
            break;
        case Qt::Key_Escape:
            // With no cursor shown, Escape goes to the base class so it can reach the parent.
            if (!chart_.cursorMs_)
                return QWidget::keyPressEvent(event);
            chart_.setCursorMs(std::nullopt);
            break;
        case Qt::Key_End:
            chart_.goLive();
            break;
        default:
            return QWidget::keyPressEvent(event);
        }
        event->accept();
    }

    // A new width changes the columns per query, so history is fetched again at the new
    // resolution.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        chart_.scheduleFetch();
    }

    // The dotted focus ring drawn in paintEvent depends on focus, so focus changes repaint.
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    // A dashed vertical line, plus a dot per pen at the middle of its reading at the cursor time.
    // A pen with no hold passes INT64_MIN.
    void paintCursor(QPainter& painter, const TrendFrame& frame)
    {
        const double x = frame.x(*chart_.cursorMs_);
        painter.setPen(QPen(QColor::fromRgba(kCursor), 1, Qt::DashLine));
        painter.drawLine(QPointF(x, frame.plot.top()), QPointF(x, frame.plot.bottom()));
        painter.setRenderHint(QPainter::Antialiasing, true);
        for (size_t pen = 0; pen < chart_.series_.size(); ++pen) {
            const std::optional<TrendReading> reading =
                chart_.series_[pen]->readingAt(*chart_.cursorMs_, chart_.holdUntil(pen).value_or(INT64_MIN));
            if (!reading)
                continue;
            painter.setPen(Qt::NoPen);
            painter.setBrush(chart_.colors_[pen]);
            const double y = frame.y((reading->low + reading->high) / 2, chart_.props_.pens[pen].axis);
            painter.drawEllipse(QPointF(x, y), 3.5, 3.5);
        }
    }

    // TrendPlot is a child of the chart, so the chart outlives it.
    ChartWidget& chart_;
    // What the last whole painting showed.
    std::optional<TrendFrame> painted_;
    // Set only while the left button is held after a press on the plot.
    std::optional<double> dragX_;
    // The chart's end time when the drag began.
    int64_t dragEndMs_ = 0;
};

// fixedEndMs_ starts at now, so a chart declared not live shows the period ending at its creation.
// Pen colours come from the pen's own colour if given, otherwise from kPenColors in turn, so the
// ninth pen reuses the first colour.
ChartWidget::ChartWidget(ChartProps props, const TagStore& tags, ScenarioDataSource* source, const Clock& clock,
                         QWidget* parent)
    : QWidget(parent), props_(std::move(props)), tags_(tags), source_(source), clock_(clock),
      live_(props_.live), spanMs_(props_.spanMs), fixedEndMs_(clock.nowMs())
{
    const int64_t now = clock_.nowMs();
    for (size_t pen = 0; pen < props_.pens.size(); ++pen) {
        series_.push_back(std::make_unique<TrendSeries>(now));
        const std::optional<uint32_t> color = props_.pens[pen].color;
        colors_.push_back(QColor::fromRgba(color ? *color : kPenColors[pen % std::size(kPenColors)]));
    }
    // The layout must exist before takeLiveSamples and refreshReadings touch plot_ and readings_.
    // The timers are made afterwards, which is why scheduleFetch checks fetchTimer_.
    buildLayout();
    takeLiveSamples();
    // Listening changes nothing the page reads; the store outlives the page.
    connect(CoreUiListenable::listenable(const_cast<TagStore&>(tags_).notifier()), &CoreListenableAdapter::changed,
            this, [this] { takeLiveSamples(); });
    // Each scheduleFetch restarts this single-shot timer, so a burst of pans or zooms yields one
    // load, kFetchDelayMs after the last of them.
    fetchTimer_ = new QTimer(this);
    fetchTimer_->setSingleShot(true);
    fetchTimer_->setInterval(kFetchDelayMs);
    connect(fetchTimer_, &QTimer::timeout, this, [this] { runDetached(loadHistory(), "ChartWidget::loadHistory"); });
    // Held last values lengthen and the period slides even without new samples, so a visible live
    // chart repaints its newest strip and refreshes its readings on every tick.
    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(kLiveTickMs);
    connect(liveTimer_, &QTimer::timeout, this, [this] {
        if (!live_ || !isVisible())
            return;
        // The period moves on with the clock; the held last values grow.
        plot_->liveChanged(clock_.nowMs(), {});
        refreshReadings();
    });
    liveTimer_->start();
    scheduleFetch();
}

ChartWidget::~ChartWidget()
{
    // Answers arriving after the chart is gone are dropped.
    ++generation_;
}

// With no pens, a note is shown, the legend row and readings are hidden, and the plot is still
// added. Legend entries are coloured like their pens.
void ChartWidget::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (props_.pens.empty()) {
        auto* note = new QLabel(QStringLiteral("Тренд без перьев: в свойстве «pens» не назван ни один тег"), this);
        note->setObjectName(QStringLiteral("trendEmpty"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    auto* top = new QWidget(this);
    auto* flow = new FlowLayout(top);
    for (size_t pen = 0; pen < props_.pens.size(); ++pen) {
        auto* entry = new QLabel(QStringLiteral("● ") + penName(pen), top);
        entry->setObjectName(QStringLiteral("trendPen"));
        entry->setTextFormat(Qt::PlainText);
        entry->setStyleSheet(QStringLiteral("color: %1;").arg(colors_[pen].name()));
        flow->addWidget(entry);
    }
    nowButton_ = new QPushButton(QStringLiteral("Сейчас"), top);
    nowButton_->setObjectName(QStringLiteral("trendNow"));
    nowButton_->setToolTip(QStringLiteral("Вернуться к текущему времени (End)"));
    connect(nowButton_, &QPushButton::clicked, this, &ChartWidget::goLive);
    exportButton_ = new QPushButton(QStringLiteral("Экспорт CSV…"), top);
    exportButton_->setObjectName(QStringLiteral("trendExport"));
    connect(exportButton_, &QPushButton::clicked, this, [this] { runDetached(exportCsv(), "ChartWidget::exportCsv"); });
    flow->addWidget(nowButton_);
    flow->addWidget(exportButton_);
    top->setVisible(!props_.pens.empty());
    layout->addWidget(top);

    plot_ = new TrendPlot(*this);
    plot_->setAccessibleName(QStringLiteral("Тренд"));
    layout->addWidget(plot_, 1);

    readings_ = new QLabel(this);
    readings_->setObjectName(QStringLiteral("trendReadings"));
    readings_->setTextFormat(Qt::PlainText);
    readings_->setWordWrap(true);
    readings_->setVisible(!props_.pens.empty());
    layout->addWidget(readings_);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("trendStatus"));
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setWordWrap(true);
    statusLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(theme::kWarning).name()));
    layout->addWidget(statusLabel_);
    showStatus();
    refreshReadings();
}

void ChartWidget::pageRendered(const PageComponentRequest&) {}

// The label, plus ", unit" when a unit is declared: label "T1" with unit "°C" gives "T1, °C".
QString ChartWidget::penName(size_t pen) const
{
    const ChartPen& declared = props_.pens[pen];
    QString name = QString::fromStdString(declared.label);
    if (!declared.unit.empty())
        name += QStringLiteral(", ") + QString::fromStdString(declared.unit);
    return name;
}

int64_t ChartWidget::endMs() const
{
    return live_ ? clock_.nowMs() : fixedEndMs_;
}

// Caches each pen's index in the store's sample list; when a tag appears twice, the last match
// wins. The cache is kept while the sample count is unchanged and every cached index still names
// the pen's tag. SIZE_MAX marks a tag not found; it counts as current, so such a pen is looked up
// again only when the count changes.
void ChartWidget::indexPens()
{
    const auto& samples = tags_.samples();
    bool current = indexedCount_ == samples.size();
    for (size_t pen = 0; current && pen < positions_.size(); ++pen)
        current = positions_[pen] == SIZE_MAX || samples[positions_[pen]].name == props_.pens[pen].tag;
    if (current)
        return;
    positions_.assign(series_.size(), SIZE_MAX);
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t pen = 0; pen < series_.size(); ++pen)
            if (samples[i].name == props_.pens[pen].tag)
                positions_[pen] = i;
    indexedCount_ = samples.size();
}

void ChartWidget::takeLiveSamples()
{
    indexPens();
    const auto& samples = tags_.samples();
    std::optional<int64_t> earliest;
    std::array<std::optional<TrendRange>, 2> values;
    const auto take = [&](size_t pen, const TagSample& sample) {
        TrendSeries& series = *series_[pen];
        // The previous last live time is taken before the new sample is added. The repainted strip
        // then starts there, so the segment joining the previous sample to the new one is redrawn
        // too.
        const int64_t before = series.live().empty() ? INT64_MAX : series.live().back().ms;
        // A sample the series declines widens neither the strip nor the value ranges.
        if (!series.takeLive(sample, tags_.freshnessLimit(props_.pens[pen].tag)))
            return;
        earliest = std::min({earliest.value_or(INT64_MAX), before, sample.observedAt});
        const double value = trendValue(sample);
        // Axis numbers are clamped to 0 or 1. NaN values are left out of the range that
        // liveChanged checks against the painted scale.
        std::optional<TrendRange>& range = values[static_cast<size_t>(std::clamp(props_.pens[pen].axis, 0, 1))];
        if (!std::isnan(value))
            range = range ? TrendRange{std::min(range->low, value), std::max(range->high, value)}
                          : TrendRange{value, value};
    };
    // A burst of one tag within a batch counts sample by sample.
    for (const TagStore::Replaced& replaced : tags_.replacedSamples())
        for (size_t pen = 0; pen < series_.size(); ++pen)
            if (positions_[pen] == replaced.position)
                take(pen, replaced.sample);
    // Samples replaced within the batch are fed before each pen's current sample.
    for (size_t pen = 0; pen < series_.size(); ++pen)
        if (positions_[pen] < samples.size())
            take(pen, samples[positions_[pen]].sample);
    if (earliest && plot_)
        plot_->liveChanged(*earliest, values);
}

// How long the series holds its last live value, given the time now and the tag's freshness limit.
// Callers turn "no hold" into INT64_MIN.
std::optional<int64_t> ChartWidget::holdUntil(size_t pen) const
{
    return series_[pen]->liveHoldUntil(clock_.nowMs(), tags_.freshnessLimit(props_.pens[pen].tag));
}

// A value zoom overrides automatic scaling. Otherwise each declared axis, up to two, spans the
// union of the visible ranges of its pens, or 0..100 when none has data, padded. Declared min and
// max then replace the matching end. If that empties the range, it becomes 1 wide from the
// declared min, else 1 wide up to max. For example, min 50 over data 0..10 gives 50..10.5, which
// becomes 50..51.
std::array<TrendRange, 2> ChartWidget::axisRanges(const QRectF& plot) const
{
    if (valueZoom_)
        return *valueZoom_;
    TrendFrame period;
    period.plot = plot;
    period.startMs = startMs();
    period.endMs = endMs();
    std::array<TrendRange, 2> ranges{};
    for (size_t axis = 0; axis < props_.axes.size() && axis < 2; ++axis) {
        std::optional<TrendRange> seen;
        for (size_t pen = 0; pen < series_.size(); ++pen) {
            if (static_cast<size_t>(props_.pens[pen].axis) != axis)
                continue;
            if (const std::optional<TrendRange> range = visibleRange(*series_[pen], period, holdUntil(pen)))
                seen = seen ? TrendRange{std::min(seen->low, range->low), std::max(seen->high, range->high)} : *range;
        }
        TrendRange range = padded(seen.value_or(TrendRange{0, 100}));
        const ChartAxis& declared = props_.axes[axis];
        if (declared.min)
            range.low = *declared.min;
        if (declared.max)
            range.high = *declared.max;
        if (!(range.high > range.low))
            range = declared.min ? TrendRange{range.low, range.low + 1} : TrendRange{range.high - 1, range.high};
        ranges[axis] = range;
    }
    return ranges;
}

// Rebuilt on every call from the current plot size, period and axis ranges; at most two axes
// count.
TrendFrame ChartWidget::frame() const
{
    TrendFrame frame;
    frame.plot = plot_->plotRect();
    frame.endMs = endMs();
    frame.startMs = frame.endMs - spanMs_;
    frame.axisCount = static_cast<int>(std::min<size_t>(2, props_.axes.size()));
    frame.axes = axisRanges(frame.plot);
    return frame;
}

// The step is a fraction of the span: 0.1 of a 60 s period pans by 6 s.
void ChartWidget::panBy(double fraction)
{
    panToEnd(endMs() + static_cast<int64_t>(std::llround(fraction * static_cast<double>(spanMs_))));
}

void ChartWidget::panToEnd(int64_t end)
{
    live_ = false;
    // The clamp keeps the start, end minus span, no earlier than -kObservedAtLimitMs, and the end
    // no later than kObservedAtLimitMs.
    fixedEndMs_ = std::clamp<int64_t>(end, -TagStore::kObservedAtLimitMs + spanMs_, TagStore::kObservedAtLimitMs);
    viewChanged();
}

void ChartWidget::zoomTime(double factor, std::optional<int64_t> anchorMs)
{
    const int64_t end = endMs();
    const int64_t span = std::clamp<int64_t>(static_cast<int64_t>(std::llround(static_cast<double>(spanMs_) * factor)),
                                             ChartProps::kMinSpanMs, ChartProps::kMaxSpanMs);
    // Once the span is held at a clamp limit, further zooming that way does nothing.
    if (span == spanMs_)
        return;
    // The anchor (the pointer's time, else a live chart's end or the
    // middle) stays where it is on screen.
    const int64_t anchor = anchorMs.value_or(live_ ? end : end - spanMs_ / 2);
    const double after = static_cast<double>(end - anchor) / static_cast<double>(spanMs_);
    // The share of the period right of the anchor stays fixed. With span 60 s ending at 120 s and
    // anchor 90 s, the share is 0.5. Zooming to 40 s gives end 110 s and start 70 s, so the anchor
    // stays in the middle. A live chart anchored at its end keeps share 0, so it stays live.
    const int64_t newEnd = anchor + static_cast<int64_t>(std::llround(after * static_cast<double>(span)));
    spanMs_ = span;
    if (live_ && newEnd >= end) {
        viewChanged();
        return;
    }
    panToEnd(newEnd);
}

// Starts from the shown ranges and scales both axes around the same height fraction. For 0..100 at
// 0.5 with factor 1/1.5, the result is about 16.67..83.33. A result too narrow or not finite
// leaves that axis as it was. The result freezes automatic scaling until resetValueZoom, and needs
// no fetch because the period is unchanged.
void ChartWidget::zoomValue(double factor, std::optional<double> anchorFraction)
{
    const TrendFrame shown = frame();
    std::array<TrendRange, 2> ranges = shown.axes;
    const double at = anchorFraction.value_or(0.5);
    for (TrendRange& range : ranges) {
        const double anchor = range.low + (range.high - range.low) * at;
        const double low = anchor - (anchor - range.low) * factor;
        const double high = anchor + (range.high - anchor) * factor;
        if (high - low > 1e-9 * std::max(1.0, std::abs(anchor)) && std::isfinite(low) && std::isfinite(high))
            range = TrendRange{low, high};
    }
    valueZoom_ = ranges;
    plot_->update();
}

void ChartWidget::resetValueZoom()
{
    valueZoom_.reset();
    plot_->update();
}

void ChartWidget::goLive()
{
    live_ = true;
    viewChanged();
}

// Clearing the cursor makes the readings show "now" again.
void ChartWidget::setCursorMs(std::optional<int64_t> ms)
{
    cursorMs_ = ms;
    refreshReadings();
    plot_->update();
}

void ChartWidget::moveCursor(int columns)
{
    const TrendFrame shown = frame();
    // Without a cursor, the first move places it at the plot's centre, whatever the step.
    const double x = cursorMs_ ? shown.x(*cursorMs_) + columns : shown.plot.center().x();
    setCursorMs(shown.msAt(std::clamp(x, shown.plot.left(), shown.plot.right())));
}

void ChartWidget::viewChanged()
{
    nowButton_->setEnabled(!live_);
    scheduleFetch();
    refreshReadings();
    plot_->update();
}

// Does nothing without a data source or pens, or while the timer does not exist yet.
void ChartWidget::scheduleFetch()
{
    if (fetchTimer_ && source_ && !series_.empty())
        fetchTimer_->start();
}

QCoro::Task<void> ChartWidget::loadHistory()
{
    if (!source_ || series_.empty())
        co_return;
    // Each load takes a new generation. After every await, a destroyed widget or a newer
    // generation ends this run and drops its answer.
    const int64_t generation = ++generation_;
    QPointer<ChartWidget> self(this);
    const TrendFrame shown = frame();
    const int columns = std::clamp(static_cast<int>(shown.plot.width()), 1, 16'384);
    const double msPerColumn = static_cast<double>(spanMs_) / columns;
    loading_ = true;
    archiveError_.clear();
    showStatus();
    for (size_t pen = 0; pen < series_.size(); ++pen) {
        TrendSeries& series = *series_[pen];
        const int64_t from = shown.startMs;
        // Only the part before the series' cut time is asked of the archive; the live samples
        // cover the rest.
        const int64_t to = std::min(shown.endMs, series.cutMs() - 1);
        // Stored history is reused only when its bucket is no coarser than two columns and no
        // finer than a quarter column, or when it has no bucket. At 100 ms per column, a 150 ms
        // bucket is reused. A 20 ms bucket (4 × 20 < 100) or a 500 ms bucket (over 200) is fetched
        // again.
        const bool fineEnough = series.historyBucketMs() <= std::max<int64_t>(1, std::llround(msPerColumn * 2))
                                && (series.historyBucketMs() == 0
                                    || series.historyBucketMs() * 4 >= std::llround(msPerColumn));
        if (to < from || (series.historyCovers(from, to) && fineEnough))
            continue;
        json::object request = trendRequest(props_.pens[pen].tag, from, to);
        request["columns"] = columns;
        try {
            QCoro::Task<json::object> asking = source_->query(std::move(request));
            const json::object answer = co_await std::move(asking);
            if (!self || generation != generation_)
                co_return;
            series_[pen]->takeHistory(answer);
        } catch (const std::exception& error) {
            if (!self || generation != generation_)
                co_return;
            archiveError_ = QString::fromUtf8(error.what());
        }
        plot_->update();
    }
    loading_ = false;
    showStatus();
    refreshReadings();
    emit historyLoaded();
}

// An export message comes first, then an archive error, then the loading note.
QString ChartWidget::status() const
{
    if (!exportStatus_.isEmpty())
        return exportStatus_;
    if (!archiveError_.isEmpty())
        return QStringLiteral("Архив тренда: ") + archiveError_;
    if (loading_)
        return QStringLiteral("Загрузка архива…");
    return {};
}

void ChartWidget::showStatus()
{
    const QString text = status();
    statusLabel_->setText(text);
    statusLabel_->setVisible(!text.isEmpty());
    // Export stays disabled while one runs and on a chart with no pens.
    exportButton_->setEnabled(!exporting_ && !props_.pens.empty());
    nowButton_->setEnabled(!live_);
}

QString ChartWidget::readingText(size_t pen, int64_t ms) const
{
    const std::optional<TrendReading> reading = series_[pen]->readingAt(ms, holdUntil(pen).value_or(INT64_MIN));
    QString text = QString::fromStdString(props_.pens[pen].label) + QStringLiteral(": ");
    if (!reading)
        return text + QString::fromUtf8(page_texts::kNoValue);
    // A reading whose low and high differ is shown as a span, e.g. "T1: 20.5…21 °C".
    text += reading->low == reading->high ? numberText(reading->low)
                                          : numberText(reading->low) + QStringLiteral("…") + numberText(reading->high);
    if (!props_.pens[pen].unit.empty())
        text += QLatin1Char(' ') + QString::fromStdString(props_.pens[pen].unit);
    return text;
}

QString ChartWidget::readingsText() const
{
    if (series_.empty())
        return {};
    const int64_t at = cursorMs_.value_or(clock_.nowMs());
    QStringList parts;
    for (size_t pen = 0; pen < series_.size(); ++pen)
        parts << readingText(pen, at);
    const QString head = cursorMs_ ? QStringLiteral("Курсор ") + timeText(at) : QStringLiteral("Сейчас");
    return head + QStringLiteral(" — ") + parts.join(QStringLiteral("; "));
}

// The text is set only when it changed, which spares the label on every live tick. The plot's
// accessible name and description follow the pens and the readings.
void ChartWidget::refreshReadings()
{
    if (!readings_ || series_.empty())
        return;
    const QString text = readingsText();
    if (readings_->text() != text)
        readings_->setText(text);
    QStringList pens;
    for (size_t pen = 0; pen < series_.size(); ++pen)
        pens << penName(pen);
    plot_->setAccessibleName(QStringLiteral("Тренд: ") + pens.join(QStringLiteral("; ")));
    plot_->setAccessibleDescription(text);
}

QCoro::Task<std::vector<TrendPoint>> ChartWidget::exportedPoints(size_t pen, int64_t fromMs, int64_t toMs)
{
    std::vector<TrendPoint> points;
    const int64_t cut = series_[pen]->cutMs();
    // The archive is asked only when a source exists and the period begins before the cut. It
    // returns raw samples, at most kExportLimit per pen, and a truncation flag from any pen marks
    // the whole export.
    if (source_ && fromMs < cut) {
        json::object request = trendRequest(props_.pens[pen].tag, fromMs, std::min(toMs, cut - 1));
        request["mode"] = "raw";
        request["limit"] = kExportLimit;
        QCoro::Task<json::object> asking = source_->query(std::move(request));
        const json::object answer = co_await std::move(asking);
        const json::value* truncated = answer.if_contains("truncated");
        exportTruncated_ = exportTruncated_ || (truncated && truncated->is_bool() && truncated->get_bool());
        // The answer is parsed through a separate series, so the chart's displayed history is
        // untouched.
        TrendSeries archived(cut);
        json::object samples = answer;
        samples["before"] = nullptr;
        samples["after"] = nullptr;
        archived.takeHistory(samples);
        points = archived.history();
    }
    // Live samples inside the period follow the archived ones.
    for (const TrendPoint& point : series_[pen]->live())
        if (point.ms >= fromMs && point.ms <= toMs)
            points.push_back(point);
    co_return points;
}

// A second export is refused while one runs. The period is fixed at the start, so panning
// meanwhile does not change what is written. An injected picker is used if set; otherwise a dialog
// picker is made once and kept.
QCoro::Task<void> ChartWidget::exportCsv()
{
    if (exporting_ || series_.empty())
        co_return;
    QPointer<ChartWidget> self(this);
    FilePicker* picker = picker_;
    if (!picker) {
        if (!ownPicker_)
            ownPicker_ = std::make_unique<DialogFilePicker>();
        picker = ownPicker_.get();
    }
    const int64_t from = startMs();
    const int64_t to = endMs();
    const std::string suggested =
        "trend-" + QDateTime::fromMSecsSinceEpoch(to).toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString()
        + ".csv";
    exporting_ = true;
    showStatus();
    QCoro::Task<std::optional<std::string>> picking = picker->pickSaveFile(this, "Экспорт тренда в CSV", suggested);
    const std::optional<std::string> path = co_await std::move(picking);
    if (!self)
        co_return;
    // A cancelled pick leaves the previous export message in place and reports failure.
    if (!path) {
        exporting_ = false;
        showStatus();
        emit exportFinished(false);
        co_return;
    }
    bool saved = false;
    exportTruncated_ = false;
    try {
        std::vector<TrendCsvPen> pens;
        for (size_t pen = 0; pen < series_.size(); ++pen) {
            exportStatus_ = QStringLiteral("Экспорт: перо %1 из %2…").arg(pen + 1).arg(series_.size());
            showStatus();
            QCoro::Task<std::vector<TrendPoint>> reading = exportedPoints(pen, from, to);
            std::vector<TrendPoint> points = co_await std::move(reading);
            if (!self)
                co_return;
            pens.push_back(TrendCsvPen{props_.pens[pen].tag, props_.pens[pen].label, props_.pens[pen].unit,
                                       std::move(points)});
        }
        exportStatus_ = QStringLiteral("Экспорт: запись файла…");
        showStatus();
        const QString file = QString::fromStdString(*path);
        // The writer owns copies of the pens and the file name, so the background thread touches
        // no widget state. QSaveFile replaces the target only on commit. The row count is the
        // total of all pens' points.
        auto write = [pens = std::move(pens), file]() -> size_t {
            const std::string csv = trendCsv(pens);
            QSaveFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(csv.data(), static_cast<qint64>(csv.size()))
                                                       != static_cast<qint64>(csv.size())
                || !out.commit())
                throw StateError("файл " + file.toStdString() + " не записан (" + out.errorString().toStdString() + ")");
            size_t rows = 0;
            for (const TrendCsvPen& pen : pens)
                rows += pen.points.size();
            return rows;
        };
        QCoro::Task<size_t> writing = runInBackground(std::move(write));
        const size_t rows = co_await std::move(writing);
        if (!self)
            co_return;
        exportStatus_ = QStringLiteral("Сохранено строк: %1 — %2").arg(rows).arg(QString::fromStdString(*path));
        if (exportTruncated_)
            exportStatus_ += QStringLiteral(" (из архива взяты первые %1 отсчётов каждого пера; сократите период)")
                                 .arg(kExportLimit);
        saved = true;
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        exportStatus_ = QStringLiteral("Экспорт не выполнен: ") + QString::fromUtf8(error.what());
    }
    exporting_ = false;
    showStatus();
    emit exportFinished(saved);
}

namespace {

// Builds a chart from the request's tag store and data source, with properties read from its id
// and props.
QWidget* makeChartWidget(const PageComponentRequest& request)
{
    return new ChartWidget(ChartProps::read(request.id, request.props), request.tagStore, request.dataSource);
}

// Registers the factory during static initialisation of this file.
const bool chartComponentRegistered = [] {
    registerChartComponent();
    return true;
}();

} // namespace

void registerChartComponent()
{
    // Pages ask for this component by the name "chart".
    PageComponents::registerFactory("chart", makeChartWidget);
}

} // namespace korvela
