// A metric its canvas paints must look and sit exactly where the widget it
// replaced did: the same card built from widgets (a box with a column of
// three texts) is laid out beside it in the same container, and both are
// compared pixel for pixel.
#include "runtime/engine/page_values.h"
#include "ui/base/flow_layout.h"
#include "ui/page/page_boxes.h"
#include "ui/page/page_metric.h"
#include "ui/page/page_widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QPaintEvent>
#include <QToolTip>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// The inputs both card builders read. The defaults give a titled card with a two-decimal value,
// and each case copies them and changes a few fields.
struct MetricLook {
    std::string title = "Давление";
    std::string value = "21.50 бар";
    bool stale = false;
    int padding = 9;
    double radius = 14;
    double titleSize = 10;
    double valueSize = 19;
    bool titleWraps = true;
    uint32_t titleColor = page_colors::kSecondaryText;
    uint32_t valueColor = page_colors::kWhite;
};

// How the card is placed: as a row child (natural width, or flexible), in a
// column with a fixed width, in a grid cell, or stretched taller than its
// content.
enum class Place { row, flexRow, fixedWidthColumn, gridCell, stretched };

// Sets on the painted card every property that widgetMetric gives its widgets, from the same look,
// so any pixel difference comes from painting or layout.
std::unique_ptr<MetricItem> paintedMetric(const MetricLook& look)
{
    auto metric = std::make_unique<MetricItem>(QApplication::font());
    metric->setFill(QColor::fromRgba(page_colors::kSurface));
    metric->setTitle(look.title, look.titleColor);
    metric->setValueColor(look.valueColor);
    metric->setPadding(look.padding);
    metric->setRadius(look.radius);
    metric->setTitleWrap(look.titleWraps);
    metric->setTitleSize(look.titleSize);
    metric->setValueSize(look.valueSize);
    metric->setValue(look.value);
    metric->setFreshnessNote(look.stale);
    return metric;
}

// The reference card is a PageBox with a vertical layout, no spacing and the padding as margin on
// all four sides. Inside sit the title, a 4 px gap, the value at weight 600 and an amber note at
// size 11, visible only when stale. The layout of its parent takes ownership of the box.
QWidget* widgetMetric(const MetricLook& look)
{
    auto* box = new PageBox;
    box->setFill(QColor::fromRgba(page_colors::kSurface));
    box->setRadius(look.radius);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(0);
    layout->setContentsMargins(look.padding, look.padding, look.padding, look.padding);
    auto* title = new PageText(box);
    title->setWordWrap(look.titleWraps);
    title->setFont(look.titleSize, QFont::Normal);
    title->setColor(look.titleColor);
    title->setText(look.title);
    auto* value = new PageText(box);
    value->setFont(look.valueSize, 600);
    value->setColor(look.valueColor);
    value->setText(look.value);
    auto* freshness = new PageText(box);
    freshness->setFont(11, QFont::Normal);
    freshness->setColor(page_colors::kAmber);
    freshness->setText(page_texts::kNoFreshData);
    freshness->setVisible(look.stale);
    layout->addWidget(title);
    layout->addSpacing(4);
    layout->addWidget(value);
    layout->addWidget(freshness);
    return box;
}

// A host of 360 × 200 holding the card in the given place, after a label
// that shares the container.
std::unique_ptr<PageCanvas> host(Place place, const MetricLook& look, bool painted)
{
    auto canvas = std::make_unique<PageCanvas>();
    // A black, auto-filled background makes both grabs start from the same pixels wherever nothing
    // is drawn.
    canvas->setPalette(QPalette(Qt::black));
    canvas->setAutoFillBackground(true);
    // The neighbour sits first in every container, so the card's position depends on how the
    // container shares space with it.
    auto* neighbour = new PageText;
    neighbour->setText("соседний текст");
    // The widget path hands over the reference card. The painted path releases the item to the
    // layout that adds it.
    auto addMetric = [&](QLayout* layout, auto&& addWidget, auto&& addItem) {
        if (!painted) {
            addWidget(widgetMetric(look));
            return;
        }
        std::unique_ptr<MetricItem> metric = paintedMetric(look);
        addItem(metric.release());
        (void)layout;
    };
    switch (place) {
    case Place::row:
    case Place::flexRow: {
        auto* layout = new QHBoxLayout(canvas.get());
        const bool flex = place == Place::flexRow;
        // A flexible card is vertically centred and takes stretch 2. A natural one is top-aligned,
        // and a trailing stretch keeps both children on the left.
        const Qt::Alignment alignment = flex ? Qt::AlignVCenter : Qt::AlignTop;
        layout->addWidget(neighbour, 0, alignment);
        addMetric(
            layout,
            [&](QWidget* widget) {
                // The Ignored horizontal policy lets the layout give the widget any width.
                // setIgnoresWidth is the item's counterpart.
                if (flex)
                    widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
                layout->addWidget(widget, flex ? 2 : 0, alignment);
            },
            [&](MetricItem* item) {
                if (flex)
                    item->setIgnoresWidth(true);
                item->setAlignment(alignment);
                item->attach(layout);
                layout->addItem(item);
                // Index 1 is the card, the neighbour being index 0. The item path sets the stretch
                // afterwards to match what addWidget passes for widgets.
                layout->setStretch(1, flex ? 2 : 0);
            });
        if (!flex)
            layout->addStretch(1);
        break;
    }
    case Place::fixedWidthColumn:
    case Place::stretched: {
        auto* layout = new QVBoxLayout(canvas.get());
        layout->addWidget(neighbour);
        // A fixed width of 90 is narrower than the long value used with it, so both cards must
        // handle overflow the same way.
        const bool fixed = place == Place::fixedWidthColumn;
        addMetric(
            layout,
            [&](QWidget* widget) {
                if (fixed)
                    widget->setFixedWidth(90);
                // Stretch 1 in a column lets the card take the spare height. Without the fixed
                // width, an empty alignment also lets it fill the row.
                layout->addWidget(widget, 1, fixed ? Qt::AlignLeft : Qt::Alignment());
            },
            [&](MetricItem* item) {
                if (fixed)
                    item->setFixedWidth(90);
                item->setAlignment(fixed ? Qt::AlignLeft : Qt::Alignment());
                item->attach(layout);
                layout->addItem(item);
                layout->setStretch(1, 1);
            });
        break;
    }
    case Place::gridCell: {
        auto* layout = new FlowLayout(canvas.get());
        // Cells of 130 px put the neighbour and the card side by side in one flow row of the 360
        // px host.
        layout->setCellWidth(130);
        layout->addWidget(neighbour);
        addMetric(
            layout, [&](QWidget* widget) { layout->addWidget(widget); },
            [&](MetricItem* item) {
                item->attach(layout);
                layout->addItem(item);
            });
        break;
    }
    }
    // Sized after the layout is in place, so both hosts get the same 360 × 200 pass.
    canvas->resize(360, 200);
    return canvas;
}

QImage picture(PageCanvas& canvas)
{
    canvas.show();
    // Several passes let posted layout and paint events settle before grabbing.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::processEvents();
    return canvas.grab().toImage();
}

TEST(PageMetricTest, PaintedMetricLooksAndSitsAsItsWidgetDid)
{
    // A placeholder value with the stale note below it.
    MetricLook stale;
    stale.value = "— °C";
    stale.stale = true;
    MetricLook longValue;
    longValue.title = "Очень длинный заголовок, который переносится";
    longValue.value = "123456789.125 м³/ч";
    // An empty title with larger padding, a smaller radius, a larger value size and its own
    // colour.
    MetricLook styled;
    styled.title = "";
    styled.value = "5";
    styled.padding = 20;
    styled.radius = 3;
    styled.valueSize = 30;
    styled.valueColor = 0xFF00FF88;
    // The same long title kept on one line instead of wrapped.
    MetricLook oneLine = longValue;
    oneLine.titleWraps = false;
    struct Case {
        const char* name;
        Place place;
        MetricLook look;
    };
    const Case cases[] = {
        {"row", Place::row, MetricLook{}},
        {"stale in a row", Place::row, stale},
        {"flexible, centred", Place::flexRow, stale},
        {"fixed width narrower than the value", Place::fixedWidthColumn, longValue},
        {"grid cell with a wrapped title", Place::gridCell, longValue},
        {"taller than its content", Place::stretched, stale},
        {"own padding, radius, size and colour", Place::row, styled},
        {"title on one line", Place::row, oneLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto widgets = host(c.place, c.look, false);
        auto painted = host(c.place, c.look, true);
        const QImage expected = picture(*widgets);
        const QImage actual = picture(*painted);
        // Sizes are asserted first so the pixel comparison only runs on images of equal size.
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected);
        // The neighbour is a widget, so the canvas must hold just the one painted item, and that
        // item must have been laid out.
        ASSERT_EQ(painted->items().size(), 1u);
        EXPECT_TRUE(painted->items().front()->laidOut());
    }
}

TEST(PageMetricTest, ChangesAreLaidOutAndPaintedAgain)
{
    MetricLook look;
    auto painted = host(Place::row, look, true);
    picture(*painted);
    // The only item is the MetricItem added by host.
    auto* metric = static_cast<MetricItem*>(painted->items().front());
    // Width of the card with its default value, once laid out.
    const int narrow = metric->geometry().width();

    // A longer value widens the card and a stale one grows the note below it.
    MetricLook changed = look;
    changed.value = "123456789.125 бар";
    changed.stale = true;
    metric->setValue(changed.value);
    metric->setFreshnessNote(true);
    const QImage after = picture(*painted);
    EXPECT_GT(metric->geometry().width(), narrow);
    // The changed card must match a fresh widget host built from the changed look, so geometry is
    // updated as well as text.
    EXPECT_TRUE(after == picture(*host(Place::row, changed, false)));
    // The accessible name joins title and value with ": ". When stale, the description is the note
    // text.
    EXPECT_EQ(metric->accessibleName(), QStringLiteral("Давление: 123456789.125 бар"));
    EXPECT_EQ(metric->accessibleDescription(), QStringLiteral("Нет свежих данных"));
}

// Records the areas a widget paints.
class PaintProbe : public QObject {
public:
    // Union of every region painted since the last reset.
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the canvas still paint.
        return false;
    }
};

TEST(PageMetricTest, ANewValueRepaintsItsCardOnScreen)
{
    auto painted = host(Place::gridCell, MetricLook{}, true);
    // The first picture paints everything. The probe is installed after it, so only later repaints
    // are recorded.
    picture(*painted);
    auto* metric = static_cast<MetricItem*>(painted->items().front());
    PaintProbe probe;
    painted->installEventFilter(&probe);
    metric->setValue("22.00 бар");
    QCoreApplication::processEvents();
    // The repaint must cover the whole card.
    EXPECT_TRUE(probe.painted.contains(metric->geometry()));

    // Nothing changed, nothing painted.
    probe.painted = QRegion();
    // Setting the same value again must not schedule any paint.
    metric->setValue("22.00 бар");
    QCoreApplication::processEvents();
    EXPECT_TRUE(probe.painted.isEmpty());
}

TEST(PageMetricTest, TooltipOfAPaintedMetricShowsOverItsArea)
{
    auto painted = host(Place::row, MetricLook{}, true);
    picture(*painted);
    PageItem* metric = painted->items().front();
    metric->setToolTip("Порог 10 %");
    const QPoint inside = metric->geometry().center();
    // A tooltip request at the card's centre, in canvas coordinates, with the matching global
    // position.
    QHelpEvent help(QEvent::ToolTip, inside, painted->mapToGlobal(inside));
    QCoreApplication::sendEvent(painted.get(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Порог 10 %"));
    QToolTip::hideText();

    // Outside every item the canvas's own tooltip applies: none, so the
    // event travels on to the parent.
    QHelpEvent outside(QEvent::ToolTip, QPoint(355, 195), painted->mapToGlobal(QPoint(355, 195)));
    QCoreApplication::sendEvent(painted.get(), &outside);
    EXPECT_FALSE(outside.isAccepted());
}

} // namespace
} // namespace korvela
