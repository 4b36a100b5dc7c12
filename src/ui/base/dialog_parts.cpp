/*
 * Builds the common pieces of the station's dialogs: tone colours as style sheets, the margined
 * frame layout, plain-text labels, action and segment buttons, password fields, and the text shown
 * for a failed operation. Each builder creates a widget without a parent, for the caller to place
 * into a layout. failureText rethrows a stored exception so it can pick the explained message for
 * state and format errors.
 */
#include "ui/base/dialog_parts.h"

#include "core/errors.h"
#include "ui/base/failure_explanation.h"
#include "ui/base/pressable_button.h"
#include "ui/base/theme.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace korvela::dialog {

QString toneStyle(Tone tone)
{
    // Each tone becomes one CSS colour rule built from a theme constant; a colour of 0xFF0000, for
    // example, gives "color: #ff0000;".
    const auto colour = [](QRgb rgb) { return QStringLiteral("color: %1;").arg(QColor::fromRgb(rgb).name()); };
    switch (tone) {
    case Tone::Warning:
        return colour(theme::kWarning);
    case Tone::Error:
        return colour(theme::kError);
    case Tone::Muted:
        return colour(theme::kMutedText);
    case Tone::Plain:
        break;
    }
    // Plain gives an empty string, which textLine treats as no style sheet at all, so the label
    // keeps the palette's text colour.
    return {};
}

QVBoxLayout* frameLayout(QWidget* dialog)
{
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    return layout;
}

QLabel* textLine(const char* name, Tone tone)
{
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (const QString style = toneStyle(tone); !style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QPushButton* actionButton(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QPushButton* segmentButton(const QString& text, const char* name)
{
    auto* button = new PressablePushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    button->setProperty("segment", true);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* passwordField(const char* name, QLabel* caption, int maxLength)
{
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    // The caption's text at this moment names the field for screen readers; a later change to the
    // caption does not reach the field.
    field->setAccessibleName(caption->text());
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(maxLength);
    // These hints ask input methods to hide what is typed and not to predict or capitalise it.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                               | Qt::ImhNoAutoUppercase);
    caption->setBuddy(field);
    return field;
}

QString failureText(std::exception_ptr failure, const QString& otherwise)
{
    try {
        // Rethrowing lets the catch clauses sort the stored failure by type: an Error of kind
        // State or Format yields its explained message, while any other Error or any other
        // exception falls through to `otherwise`.
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        if (error.kind() == ErrorKind::State || error.kind() == ErrorKind::Format)
            return explainedFailure(error.what());
    } catch (...) {
    }
    return otherwise;
}

} // namespace korvela::dialog
