#pragma once

#include "core/export.h"

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvela {

// "Отложить": how long, within the alarm's limit, and why. The reason is
// required; the button stays off until one is written.
class KORVELA_EXPORT ShelveDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kReasonLimit = 500;

    ShelveDialog(const QString& message, int64_t maxMs, QWidget* parent = nullptr);

    int64_t durationMs() const;
    QString reason() const;

private:
    void follow();

    int64_t maxMs_;
    QSpinBox* minutes_;
    QLineEdit* reason_;
    QPushButton* confirm_;
};

} // namespace korvela
