/*
 * Draws a metric card, with a title, a value and an optional freshness note, without using
 * widgets: three TextItems sit in a private QVBoxLayout that MetricItem sizes and places itself.
 * Each setter changes a TextBlock and then goes through partChanged, partsResized or
 * contentChanged, so the cached size hint and height-for-width are dropped only when a part's
 * measured size may have moved. paint draws the rounded card, copied from QPixmapCache where the
 * painter's transform allows, and then each visible part. The accessible name, description and
 * text list are built from the parts' text.
 */
#include "ui/page/page_metric.h"

#include "runtime/engine/page_values.h"
#include "ui/accessibility/accessibility.h"
#include "ui/page/page_text_block.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace korvela {

// One part of a metric in its box layout, sized as the layout item of a text
// widget with the preferred size policy would be.
class TextItem final : public QLayoutItem {
public:
    TextBlock block;

    bool hidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // A block with no colour of its own paints in opaque white (0xFFFFFFFF).
    QColor color() const { return QColor::fromRgba(block.color().value_or(0xFFFFFFFF)); }

    QSize sizeHint() const override
    {
        // A hidden part reports zero size and counts as empty, so the box layout gives it no room.
        return hidden_ ? QSize(0, 0) : block.sizeHint().expandedTo(block.minimumSizeHint());
    }
    QSize minimumSize() const override { return hidden_ ? QSize(0, 0) : block.minimumSizeHint(); }
    QSize maximumSize() const override { return hidden_ ? QSize(0, 0) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return hidden_; }
    bool hasHeightForWidth() const override { return !hidden_ && block.wordWrap(); }
    int heightForWidth(int width) const override
    {
        if (hidden_)
            return -1;
        // Keeps the measured height within 0 to QWIDGETSIZE_MAX; a negative height becomes 0.
        return std::clamp(block.heightForWidth(width), 0, QWIDGETSIZE_MAX);
    }
    QRect geometry() const override { return geometry_; }
    void setGeometry(const QRect& rect) override
    {
        // A hidden part keeps its last geometry, and paint skips it anyway.
        if (!hidden_)
            geometry_ = QRect(rect.topLeft(), rect.size().boundedTo(maximumSize()));
    }

    void paint(QPainter& painter) const
    {
        if (!hidden_)
            block.paint(painter, geometry_, color());
    }

private:
    bool hidden_ = false;
    QRect geometry_;
};

// The parts, in order, are the title, a 4-pixel gap, the value and the freshness note, which
// starts hidden. The box layout takes the three items and deletes them when it is destroyed.
MetricItem::MetricItem(const QFont& font) : font_(font), layout_(std::make_unique<QVBoxLayout>())
{
    layout_->setSpacing(0);
    title_ = new TextItem;
    value_ = new TextItem;
    freshness_ = new TextItem;
    freshness_->block.setFont(font_, 11, QFont::Normal);
    freshness_->block.setColor(page_colors::kAmber);
    freshness_->block.setText(page_texts::kNoFreshData);
    freshness_->setHidden(true);
    layout_->addItem(title_);
    layout_->addSpacing(4);
    layout_->addItem(value_);
    layout_->addItem(freshness_);
}

MetricItem::~MetricItem() = default;

void MetricItem::setTitle(const std::string& text, uint32_t argb)
{
    title_->block.setColor(argb);
    if (title_->block.setText(text))
        partChanged(title_, true);
}

void MetricItem::setValueColor(uint32_t argb)
{
    if (value_->block.setColor(argb))
        contentChanged();
}

// All four margins are always set together, so the left one stands for them all. A new padding
// changes the card's size as well as its look.
void MetricItem::setPadding(int padding)
{
    if (layout_->contentsMargins().left() == padding)
        return;
    layout_->setContentsMargins(padding, padding, padding, padding);
    partsResized();
    contentChanged();
}

void MetricItem::setRadius(double radius)
{
    if (radius == radius_)
        return;
    radius_ = radius;
    contentChanged();
}

void MetricItem::setTitleWrap(bool wrap)
{
    if (title_->block.setWordWrap(wrap))
        partChanged(title_, true);
}

void MetricItem::setTitleSize(double pixelSize)
{
    if (title_->block.setFont(font_, pixelSize, QFont::Normal))
        partChanged(title_, true);
}

void MetricItem::setValueSize(double pixelSize)
{
    if (value_->block.setFont(font_, pixelSize, 600))
        partChanged(value_, true);
}

void MetricItem::setValue(const std::string& line)
{
    if (!value_->block.setText(line))
        return;
    partChanged(value_, true);
    // The accessible name includes the value, so both a name change and a value change are
    // announced.
    announceItemChange(this, QAccessible::ValueChanged);
    announceItemChange(this, QAccessible::NameChanged);
}

void MetricItem::setFreshnessNote(bool shown)
{
    // Does nothing when the note's visibility already matches `shown`.
    if (shown == !freshness_->hidden())
        return;
    freshness_->setHidden(!shown);
    partsResized();
    contentChanged();
    announceItemChange(this, QAccessible::DescriptionChanged);
}

// The part is measured again at its current width, and the layout caches are dropped only when its
// size moved. The content is redrawn in every case.
void MetricItem::partChanged(TextItem* part, bool sizeMayMove)
{
    if (sizeMayMove && part->block.remeasure(part->geometry().width()))
        partsResized();
    contentChanged();
}

// A `hfwWidth_` of −1 means no width is cached, so the next height-for-width query measures again.
void MetricItem::partsResized()
{
    layout_->invalidate();
    sizeHint_.reset();
    hfwWidth_ = -1;
    contentResized();
}

QString MetricItem::title() const
{
    return title_->block.text();
}

QSize MetricItem::contentSizeHint() const
{
    // As QLayout::totalSizeHint for the layout of a widget. Layouts ask for
    // it and for the height at the item's width in turn, and the box layout
    // remembers only one width: both are kept here.
    if (!sizeHint_) {
        QSize size = layout_->sizeHint();
        // A wrapping layout reports its height at the width of its own hint.
        if (layout_->hasHeightForWidth())
            size.setHeight(layout_->heightForWidth(size.width()));
        sizeHint_ = size;
    }
    return *sizeHint_;
}

QSize MetricItem::contentMinimumSize() const
{
    return layout_->minimumSize();
}

bool MetricItem::contentHasHeightForWidth() const
{
    return layout_->hasHeightForWidth();
}

// A one-entry cache keyed by width: two queries at 200 in a row measure the layout once.
int MetricItem::contentHeightForWidth(int width) const
{
    if (width != hfwWidth_) {
        hfwHeight_ = layout_->heightForWidth(width);
        hfwWidth_ = width;
    }
    return hfwHeight_;
}

void MetricItem::placeContent(const QRect& area)
{
    layout_->setGeometry(area);
}

void MetricItem::paint(QPainter& painter) const
{
    // A fully transparent fill skips the card altogether.
    if (fill_.alpha() != 0)
        paintCard(painter);
    title_->paint(painter);
    value_->paint(painter);
    freshness_->paint(painter);
}

void MetricItem::drawCard(QPainter& painter, const QRectF& area) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // The radius is capped at half the shorter side: a 40 × 30 card with radius 20 is drawn with
    // 15.
    const double radius = std::min(radius_, std::min(area.width(), area.height()) / 2);
    painter.drawRoundedRect(area, radius, radius);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void MetricItem::paintCard(QPainter& painter) const
{
    // Cards of one size look alike, and an antialiased rounded rectangle is
    // the costliest part of a metric: drawn once into a pixmap and copied
    // after that, wherever a copy lands on whole device pixels.
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Only pure translations with a whole-number device pixel ratio can reuse the pixmap. Anything
    // else draws the card directly.
    const bool copyable = painter.worldTransform().type() <= QTransform::TxTranslate && ratio == std::round(ratio);
    if (!copyable) {
        drawCard(painter, QRectF(geometry()));
        return;
    }
    const QSize size = geometry().size();
    // The key holds everything that changes the card's pixels: its size, radius, fill and pixel
    // ratio.
    const QString key = QStringLiteral("korvela-metric-card-%1x%2-%3-%4-%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius_)
                            .arg(fill_.rgba())
                            .arg(ratio);
    QPixmap card;
    if (!QPixmapCache::find(key, &card)) {
        // The pixmap is sized in device pixels: a 100 × 60 card at ratio 2 becomes 200 × 120.
        card = QPixmap(size * ratio);
        card.setDevicePixelRatio(ratio);
        card.fill(Qt::transparent);
        QPainter cardPainter(&card);
        drawCard(cardPainter, QRectF(QPointF(0, 0), QSizeF(size)));
        cardPainter.end();
        QPixmapCache::insert(key, card);
    }
    painter.drawPixmap(geometry().topLeft(), card);
}

QString MetricItem::accessibleName() const
{
    // Gives "Title: value", or the value alone when the title is empty.
    if (title_->block.text().isEmpty())
        return value_->block.text();
    return title_->block.text() + QStringLiteral(": ") + value_->block.text();
}

QString MetricItem::accessibleDescription() const
{
    return freshness_->hidden() ? QString() : freshness_->block.text();
}

void MetricItem::collectTexts(QStringList& texts) const
{
    // Hidden parts and parts with empty text are left out.
    for (const TextItem* part : {title_, value_, freshness_})
        if (!part->hidden() && !part->block.text().isEmpty())
            texts << part->block.text();
}

} // namespace korvela
