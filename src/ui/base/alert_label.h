#pragma once

#include <QLabel>

namespace korvela {

// A label that assistive technology reads as an alert the moment it appears:
// notices and page failures.
class AlertLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace korvela
