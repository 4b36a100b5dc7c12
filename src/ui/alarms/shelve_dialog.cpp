/*
 * Builds a dialog that asks for how long to shelve an alarm and why; the caller reads durationMs()
 * and reason() once it is accepted. The minutes box is bounded by the alarm's limit. follow()
 * keeps the confirm button disabled while the trimmed reason is empty, and Enter in the reason
 * field obeys the same rule.
 */
#include "ui/alarms/shelve_dialog.h"

#include "platform/dialog_frame.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace korvela {

ShelveDialog::ShelveDialog(const QString& message, int64_t maxMs, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), maxMs_(std::max<int64_t>(1, maxMs))
{
    setObjectName(QStringLiteral("shelveDialog"));
    setWindowTitle(QStringLiteral("Отложить тревогу"));
    setMinimumWidth(420);
    QVBoxLayout* column = dialog::frameLayout(this);
    column->addWidget(theme::dialogHeading(QStringLiteral("Отложить тревогу")));
    QLabel* what = dialog::textLine("shelveMessage");
    what->setText(message);
    column->addWidget(what);

    // The box counts whole minutes, so the limit is rounded down but kept at least 1: a maxMs of
    // 90'000 gives 1, and so does 30'000.
    const int longest = static_cast<int>(std::max<int64_t>(1, maxMs_ / 60'000));
    auto* durationRow = new QHBoxLayout;
    auto* durationCaption = new QLabel(QStringLiteral("Срок, минут (не более %1)").arg(longest));
    minutes_ = new QSpinBox;
    minutes_->setObjectName(QStringLiteral("shelveMinutes"));
    minutes_->setRange(1, longest);
    // Starts at 30 minutes, or at the limit when that is shorter.
    minutes_->setValue(std::min(longest, 30));
    minutes_->setAccessibleName(QStringLiteral("Срок, минут"));
    durationCaption->setBuddy(minutes_);
    durationRow->addWidget(durationCaption);
    durationRow->addWidget(minutes_);
    column->addLayout(durationRow);

    auto* reasonCaption = new QLabel(QStringLiteral("Причина"));
    reason_ = new QLineEdit;
    reason_->setObjectName(QStringLiteral("shelveReason"));
    reason_->setAccessibleName(QStringLiteral("Причина"));
    reason_->setMaxLength(kReasonLimit);
    reason_->setPlaceholderText(QStringLiteral("Обязательно: почему тревога откладывается"));
    reasonCaption->setBuddy(reason_);
    column->addWidget(reasonCaption);
    column->addWidget(reason_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* cancel = dialog::actionButton(QStringLiteral("Отмена"), "shelveCancel");
    confirm_ = dialog::actionButton(QStringLiteral("Отложить"), "shelveConfirm");
    confirm_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    connect(reason_, &QLineEdit::textChanged, this, &ShelveDialog::follow);
    // Enter accepts only while the button is enabled, so an empty reason is not taken from the
    // keyboard either.
    connect(reason_, &QLineEdit::returnPressed, this, [this] {
        if (confirm_->isEnabled())
            accept();
    });
    // The reason starts empty, so confirm starts disabled.
    follow();
    reason_->setFocus();
}

int64_t ShelveDialog::durationMs() const
{
    // The value is widened before multiplying, and the result is capped at maxMs_. With a maxMs of
    // 30'000, the box's 1 minute gives 60'000, which is returned as 30'000.
    return std::min<int64_t>(int64_t{minutes_->value()} * 60'000, maxMs_);
}

QString ShelveDialog::reason() const
{
    // Surrounding whitespace does not count, so a reason of spaces alone is empty.
    return reason_->text().trimmed();
}

void ShelveDialog::follow()
{
    confirm_->setEnabled(!reason().isEmpty());
}

} // namespace korvela
