/*
 * Builds a modal message dialog: a fixed-width column holding the heading and selectable plain
 * text inside a ContentScrollArea, with a right-aligned row of actions underneath. addAction adds
 * each button to that row and wires it to close the dialog as accepted or rejected.
 */
#include "ui/base/message_dialog.h"

#include "platform/dialog_frame.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {

MessageDialog::MessageDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), text_(new QLabel(text)), actions_(new QHBoxLayout)
{
    setWindowTitle(title);
    setModal(true);
    auto* content = new QWidget;
    // Fixing the width makes the height of the wrapped text, and so of the dialog, depend only on
    // the text itself.
    content->setFixedWidth(kTextWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(theme::dialogHeading(title));
    text_->setObjectName(QStringLiteral("messageText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text_);

    auto* outer = dialog::frameLayout(this);
    outer->setSpacing(16);
    outer->addWidget(new ContentScrollArea(content), 1);
    // The stretch goes in before any action, so it pushes every button added later to the right.
    actions_->addStretch();
    outer->addLayout(actions_);
}

QPushButton* MessageDialog::addAction(const QString& text, Answer answer, Look look)
{
    auto* button = new QPushButton(text);
    const bool emphasised = look == Look::Emphasised;
    button->setProperty("emphasised", emphasised);
    // Enter presses the focused action; the emphasised one holds the focus first.
    button->setAutoDefault(true);
    if (emphasised) {
        button->setDefault(true);
        button->setFocus(Qt::OtherFocusReason);
        // When several actions are emphasised, defaultAction() reports the last one added.
        default_ = button;
    }
    connect(button, &QPushButton::clicked, this,
            [this, answer] { done(answer == Answer::Accept ? Accepted : Rejected); });
    actions_->addWidget(button);
    return button;
}

QString MessageDialog::text() const
{
    return text_->text();
}

} // namespace korvela
