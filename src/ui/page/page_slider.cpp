/*
 * A slider control card that sets a plant value through a declared action. refresh reads the
 * action's bounds (min, max, step, unit); applyBounds sets up the spin box and maps the slider's
 * integer positions onto stepped values. The slider, the spin box and Enter all lead to choose,
 * and from there to moveTarget, which snaps the value and updates both widgets under the syncing_
 * guard. moveTarget also passes the number to the send button. Until the operator picks a value,
 * the target follows the plant's current value given to setCurrent. refresh runs at construction
 * and again each time the button's action settles.
 */
#include "ui/page/page_slider.h"

#include "core/text_form.h"
#include "runtime/engine/data_source.h"
#include "ui/page/action_button.h"
#include "ui/page/page_control_node.h"
#include "ui/page/page_node.h"
#include "ui/page/page_node_types.h"
#include "ui/page/page_properties.h"
#include "ui/page/page_widgets.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {
namespace {

constexpr int kMaxDecimals = 6;
// A grid finer than this many positions is driven as if unbounded.
constexpr double kMaxPositions = 1'000'000;

// The decimals a step needs to be shown exactly (0.5 → 1, 0.25 → 2).
int decimalsOf(double step)
{
    // A step of zero or less has no grid to match, so three decimals are shown.
    if (step <= 0)
        return 3;
    double scaled = step;
    // Tracing 0.25: 0.25 and 2.5 are not whole, 25 is, so the result is 2. The tolerance scales
    // with size so that large values are still seen as whole.
    for (int decimals = 0; decimals < kMaxDecimals; ++decimals) {
        if (std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled))
            return decimals;
        scaled *= 10;
    }
    return kMaxDecimals;
}

QString numberText(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

// Whole finite values below 2^53 become int64, so the action receives 5 and not 5.0; 2.5, 1e20 and
// non-finite values stay double.
json::value chosenNumber(double value)
{
    constexpr double kExactIntegers = 9'007'199'254'740'992.0; // 2^53
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < kExactIntegers)
        return static_cast<int64_t>(value);
    return value;
}

PageSlider::PageSlider(ScenarioDataSource* source, std::string action, QString title, QWidget* parent)
    : PageBox(parent), source_(source), action_(std::move(action)), title_(std::move(title))
{
    setObjectName("pageSlider");
    QVBoxLayout* layout = controlCardLayout(*this, title_);

    auto* readings = new QHBoxLayout;
    readings->setSpacing(16);
    currentLine_ = new PageText(this);
    currentLine_->setColor(page_colors::kWhite);
    currentLine_->setFont(15, 600);
    targetLine_ = new PageText(this);
    targetLine_->setColor(page_colors::kAmber);
    targetLine_->setFont(15, 600);
    readings->addWidget(currentLine_);
    readings->addWidget(targetLine_);
    readings->addStretch(1);
    layout->addLayout(readings);

    auto* controls = new QHBoxLayout;
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("pageSliderTrack");
    slider_->setMinimumWidth(160);
    spin_ = new QDoubleSpinBox(this);
    spin_->setObjectName("pageSliderNumber");
    // With tracking off, typing does not emit valueChanged for each keystroke; the spin box
    // reports once the value is committed.
    spin_->setKeyboardTracking(false);
    spin_->setAccelerated(true);
    // The number is written as everywhere on the page: with a point.
    spin_->setLocale(QLocale::c());
    send_ = new ActionButton(source_, action_, QStringLiteral("Установить"), true, this);
    send_->setObjectName("pageSliderSend");
    controls->addWidget(slider_, 1);
    controls->addWidget(spin_);
    controls->addWidget(send_);
    layout->addLayout(controls);

    connect(slider_, &QSlider::valueChanged, this, &PageSlider::sliderMoved);
    connect(spin_, &QDoubleSpinBox::editingFinished, this, &PageSlider::spinEdited);
    // Arrow and step changes also arrive here; syncing_ skips the updates that moveTarget itself
    // makes.
    connect(spin_, &QDoubleSpinBox::valueChanged, this, [this] {
        if (!syncing_)
            spinEdited();
    });
    spin_->installEventFilter(this);
    connect(send_, &ActionButton::settled, this, &PageSlider::refresh);
    // Shows the "no value" reading before any bounds are known; refresh then loads the bounds.
    setCurrent(nullptr);
    refresh();
}

bool PageSlider::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the number field takes the typed number and sends it, as the
    // button would.
    if (watched == spin_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // interpretText commits the typed text first, so spinEdited reads the number on
            // screen; returning true keeps the spin box from handling the key as well.
            spin_->interpretText();
            spinEdited();
            if (send_->isEnabled())
                send_->click();
            return true;
        }
    }
    return PageBox::eventFilter(watched, event);
}

void PageSlider::setCurrent(const json::value& value)
{
    current_ = value;
    // Until the operator chooses, the target is the plant's value.
    if (!operatorChose_ && bounds_ && value.is_number())
        moveTarget(value.to_number<double>());
    currentLine_->setText(currentText().toStdString());
}

QString PageSlider::currentText() const
{
    QString text = QStringLiteral("Сейчас: ");
    if (current_.is_number() && bounds_) {
        text += QString::fromStdString(boundedValueText(current_.to_number<double>(), *bounds_));
    } else if (current_.is_null()) {
        text += QString::fromUtf8(page_texts::kNoValue);
    } else {
        text += QString::fromStdString(textForm(current_));
    }
    return text;
}

QString PageSlider::targetText() const
{
    if (!bounds_)
        return QStringLiteral("Пределы не объявлены");
    return QStringLiteral("Задание: ") + numberText(target_, spin_->decimals())
        + (bounds_->unit.empty() ? QString() : ' ' + QString::fromStdString(bounds_->unit));
}

void PageSlider::refresh()
{
    // Bounds are absent when there is no source, no declaration, or the declaration yields none.
    const json::object* declaration = source_ ? source_->actionDeclaration(action_) : nullptr;
    const std::optional<ValueBounds> bounds = declaration ? valueBounds(*declaration) : std::nullopt;
    // All four fields are compared, so applyBounds, which resets the target, runs only when the
    // bounds really change.
    const bool changed = bounds.has_value() != bounds_.has_value()
        || (bounds && (bounds->min != bounds_->min || bounds->max != bounds_->max || bounds->step != bounds_->step
                       || bounds->unit != bounds_->unit));
    if (changed)
        applyBounds(bounds);
    send_->setChosenValue(bounds_ ? chosenNumber(target_) : json::value());
    send_->setActionEnabled(bounds_.has_value());
    // The controls stay disabled while the action cannot run or the button is still busy.
    const bool usable = bounds_.has_value() && source_ && source_->canExecute(action_) && !send_->busy();
    slider_->setEnabled(usable);
    spin_->setEnabled(usable);
}

void PageSlider::applyBounds(const std::optional<ValueBounds>& bounds)
{
    bounds_ = bounds;
    // While the range and suffix are changed the spin box may clamp its value and emit signals;
    // syncing_ keeps those from counting as an operator choice.
    syncing_ = true;
    if (bounds_) {
        spin_->setDecimals(decimalsOf(bounds_->step));
        spin_->setRange(bounds_->min, bounds_->max);
        // With no positive step, one spin-box step is a kUnboundedPositions-th part of the span.
        spin_->setSingleStep(bounds_->step > 0 ? bounds_->step : (bounds_->max - bounds_->min) / kUnboundedPositions);
        spin_->setSuffix(bounds_->unit.empty() ? QString() : ' ' + QString::fromStdString(bounds_->unit));
        slider_->setRange(0, positions());
        // A page step is a tenth of the positions and at least 1; 25 positions give 2.
        slider_->setPageStep(std::max(1, positions() / 10));
        // Until the operator chooses, the target starts at the plant's value.
        target_ = current_.is_number() ? bounds_->snap(current_.to_number<double>()) : bounds_->min;
    }
    syncing_ = false;
    // Called after syncing_ is cleared, since moveTarget sets its own guard.
    moveTarget(target_);
    setCurrent(current_);
}

int PageSlider::positions() const
{
    if (!bounds_)
        return 0;
    const double span = bounds_->max - bounds_->min;
    // A step of zero or less, or a grid finer than kMaxPositions, falls back to
    // kUnboundedPositions.
    if (bounds_->step <= 0 || span / bounds_->step > kMaxPositions)
        return kUnboundedPositions;
    // For 0…10 with step 0.5 this gives 20 positions; the 1e-9 keeps a rounding error such as
    // 20.0000000001 from adding a 21st. For 0…10 with step 3, ceil(3.33) gives 4, and the last
    // position means the maximum.
    return static_cast<int>(std::ceil(span / bounds_->step - 1e-9));
}

double PageSlider::valueAt(int position) const
{
    if (!bounds_)
        return 0;
    // The last position is always exactly the maximum: for 0…10 with step 3, position 3 gives 9
    // and position 4 gives 10.
    if (position >= positions())
        return bounds_->max;
    const double span = bounds_->max - bounds_->min;
    const double step = bounds_->step > 0 && span / bounds_->step <= kMaxPositions ? bounds_->step
                                                                                    : span / kUnboundedPositions;
    return bounds_->snap(bounds_->min + position * step);
}

int PageSlider::positionOf(double value) const
{
    if (!bounds_ || positions() == 0)
        return 0;
    // The value's share of the span, scaled, rounded and clamped: for 0…10 with 20 positions, 2.5
    // gives 0.25 × 20 = 5.
    const double fraction = (value - bounds_->min) / (bounds_->max - bounds_->min);
    return std::clamp(static_cast<int>(std::lround(fraction * positions())), 0, positions());
}

std::optional<double> PageSlider::target() const
{
    return bounds_ ? std::optional<double>(target_) : std::nullopt;
}

void PageSlider::choose(double value)
{
    // Without bounds nothing is marked as chosen; once marked, the target stops following the
    // plant.
    operatorChose_ = bounds_.has_value();
    moveTarget(value);
}

void PageSlider::moveTarget(double value)
{
    // Without bounds only the text lines are refreshed.
    if (!bounds_) {
        showTarget();
        return;
    }
    // Snapped before anything is shown, so the slider, the spin box and the button all carry the
    // same value.
    target_ = bounds_->snap(value);
    syncing_ = true;
    slider_->setValue(positionOf(target_));
    spin_->setValue(target_);
    syncing_ = false;
    send_->setChosenValue(chosenNumber(target_));
    showTarget();
}

void PageSlider::sliderMoved(int position)
{
    // Programmatic moves made under syncing_ are ignored, so only the operator's moves count as a
    // choice.
    if (!syncing_)
        choose(valueAt(position));
}

void PageSlider::spinEdited()
{
    if (!syncing_)
        choose(spin_->value());
}

void PageSlider::showTarget()
{
    targetLine_->setText(targetText().toStdString());
    // The range is added only when bounds exist and is shown with the same formatting as the
    // values.
    const QString range = bounds_ ? QStringLiteral(", пределы ")
            + QString::fromStdString(boundedValueText(bounds_->min, *bounds_)) + QStringLiteral(" … ")
            + QString::fromStdString(boundedValueText(bounds_->max, *bounds_))
                                  : QString();
    // Assistive technology reads the chosen value and the range with the name.
    slider_->setAccessibleName(title_ + QStringLiteral(": ") + targetText() + range);
    spin_->setAccessibleName(title_ + QStringLiteral(": задание") + range);
    send_->setAccessibleName(QStringLiteral("Установить ") + title_ + QStringLiteral(": ") + targetText());
}

std::unique_ptr<PageNode> makeSliderNode(const json::object& node)
{
    // The generic control node builds and updates this card from the node's "action", "title" and
    // "value".
    return std::make_unique<PageControlNode<PageSlider>>(node);
}

} // namespace korvela
