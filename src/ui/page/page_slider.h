#pragma once

#include "core/export.h"
#include "core/json.h"
#include "scenario/action_kinds.h"
#include "ui/page/page_boxes.h"

#include <optional>
#include <string>

class QDoubleSpinBox;
class QSlider;

namespace korvela {

class ActionButton;
class PageText;
class ScenarioDataSource;

// The element of type "slider": the operator picks a value of a "value.write"
// action within the bounds the action declares (dragging, the arrow, page
// and Home/End keys on the slider, or typing the number), sees it as the
// target beside the plant's current value, and sends it with "Установить"
// through the same path as an action button (second password, progress,
// outcome). Without a connected source that carries the action, or without
// bounds, nothing can be chosen or sent.
class KORVELA_EXPORT PageSlider : public PageBox {
    Q_OBJECT

public:
    static constexpr int kUnboundedPositions = 1000;

    PageSlider(ScenarioDataSource* source, std::string action, QString title, QWidget* parent = nullptr);

    // The plant's present value (null when unknown).
    void setCurrent(const json::value& value);
    // Reads the action's bounds and availability again; the page calls it on
    // every rendering.
    void refresh();

    // The value the operator has chosen; none before bounds are known.
    std::optional<double> target() const;
    // Chooses a value (snapped to the declared grid within the bounds).
    void choose(double value);
    const std::optional<ValueBounds>& bounds() const { return bounds_; }

    QSlider* slider() const { return slider_; }
    QDoubleSpinBox* spinBox() const { return spin_; }
    ActionButton* sendButton() const { return send_; }
    QString currentText() const;
    QString targetText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveTarget(double value);
    void applyBounds(const std::optional<ValueBounds>& bounds);
    void sliderMoved(int position);
    void spinEdited();
    void showTarget();
    double valueAt(int position) const;
    int positionOf(double value) const;
    int positions() const;

    ScenarioDataSource* source_;
    std::string action_;
    QString title_;
    std::optional<ValueBounds> bounds_;
    double target_ = 0;
    json::value current_;
    bool syncing_ = false;
    bool operatorChose_ = false;

    PageText* currentLine_ = nullptr;
    PageText* targetLine_ = nullptr;
    QSlider* slider_ = nullptr;
    QDoubleSpinBox* spin_ = nullptr;
    ActionButton* send_ = nullptr;
};

// The value as it goes out: a whole number as an integer, else a real.
KORVELA_EXPORT json::value chosenNumber(double value);

} // namespace korvela
