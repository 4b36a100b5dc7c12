#include "ui/page_widgets.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {

PageSlot::PageSlot(std::function<void()> resized, QWidget* parent) : QWidget(parent), resized_(std::move(resized))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void PageSlot::hold(QWidget* child)
{
    if (child_)
        layout()->removeWidget(child_);
    child_ = child;
    if (child_) {
        layout()->addWidget(child_);
        child_->show();
    }
}

QSize PageSlot::minimumSizeHint() const
{
    return QSize(0, QWidget::minimumSizeHint().height());
}

void PageSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (resized_)
        resized_();
}

PageScrollArea::PageScrollArea(Qt::Orientation orientation, QWidget* parent)
    : QScrollArea(parent), orientation_(orientation)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    if (orientation_ == Qt::Horizontal) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

void PageScrollArea::setContent(QWidget* content)
{
    if (QWidget* previous = widget())
        previous->removeEventFilter(this);
    takeWidget();
    if (!content)
        return;
    setWidget(content);
    content->show();
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    updateGeometry();
}

bool PageScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A horizontal area follows its content's natural width and height.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        if (orientation_ == Qt::Horizontal)
            widget()->setMinimumWidth(widget()->sizeHint().width());
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

QSize PageScrollArea::sizeHint() const
{
    if (!widget())
        return QSize(0, 0);
    const QSize content = widget()->sizeHint();
    if (orientation_ == Qt::Horizontal)
        return QSize(content.width(), content.height() + horizontalScrollBar()->sizeHint().height());
    return content;
}

QSize PageScrollArea::minimumSizeHint() const
{
    if (orientation_ == Qt::Horizontal)
        return QSize(0, sizeHint().height());
    return QSize(0, 0);
}

PageText::PageText(QWidget* parent) : label_(new QLabel(parent))
{
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PageText::setText(const std::string& text)
{
    if (textSet_ && text == text_)
        return;
    text_ = text;
    textSet_ = true;
    label_->setText(QString::fromStdString(text_));
}

void PageText::setColor(uint32_t argb)
{
    if (colorSet_ && argb == color_)
        return;
    color_ = argb;
    colorSet_ = true;
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(argb));
    label_->setPalette(palette);
}

void PageText::setFont(double pixelSize, int weight, double letterSpacing)
{
    // Qt sizes fonts in whole pixels; a zero size would be refused.
    const int pixels = std::max(1, static_cast<int>(std::lround(pixelSize)));
    if (pixels == pixelSize_ && weight == weight_ && letterSpacing == letterSpacing_)
        return;
    pixelSize_ = pixels;
    weight_ = weight;
    letterSpacing_ = letterSpacing;
    QFont font = label_->font();
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    label_->setFont(font);
}

void PageText::setWordWrap(bool wrap)
{
    if (label_->wordWrap() != wrap)
        label_->setWordWrap(wrap);
}

} // namespace korvela
