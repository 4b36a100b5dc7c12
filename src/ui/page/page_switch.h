#pragma once

#include "core/export.h"
#include "core/json.h"
#include "ui/page/page_boxes.h"

#include <string>

namespace korvela {

class ActionButton;
class PageText;
class ScenarioDataSource;

// The element of type "switch": the present state of a plant item and two
// buttons, "Включить" and "Выключить", that send a "switch.set" action with
// true or false. Each asks the operator first ("Включить «…»?"), then goes
// the way of an action button (second password, progress, outcome). The
// button of the state the plant is already in is disabled; while the state
// is unknown both are offered. Without a connected source that carries the
// action, or for an action of another kind, neither can be pressed.
class KORVELA_EXPORT PageSwitch : public PageBox {
    Q_OBJECT

public:
    PageSwitch(ScenarioDataSource* source, std::string action, QString title, QWidget* parent = nullptr);

    // The plant's present state: true, false, or anything else for unknown.
    void setCurrent(const json::value& value);
    void refresh();

    QString stateText() const;
    ActionButton* onButton() const { return on_; }
    ActionButton* offButton() const { return off_; }

private:
    ActionButton* makeButton(bool state, const QString& label, const QString& verb);
    bool switchAction() const;

    ScenarioDataSource* source_;
    std::string action_;
    QString title_;
    json::value current_;

    PageText* state_ = nullptr;
    ActionButton* on_ = nullptr;
    ActionButton* off_ = nullptr;
};

} // namespace korvela
