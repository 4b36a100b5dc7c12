/*
 * Checks that English technical messages get a Russian sentence for the operator placed before
 * them, while Russian and empty messages pass through unchanged. Further tests cover
 * dialog::failureText, which explains only format errors, shows state errors as they are and
 * replaces other errors with a fallback. They also cover controlProblemOf, which words a registry
 * connection failure by whether the request was saved.
 */
#include "ui/base/failure_explanation.h"

#include "core/errors.h"
#include "runtime/control/device_control.h"
#include "support/test_support.h"
#include "ui/base/dialog_parts.h"
#include "ui/dialogs/registry_operation_dialog.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

TEST(FailureExplanation, AnAuthorsMessageComesAfterARussianSentenceAndTheOperatorsStaysAsItIs)
{
    struct Case {
        const char* message;
        // Words the explanation must hold; null when the message stays alone.
        const char* says;
    };
    // Messages are grouped into families by their text. A message that starts in Russian stays
    // unchanged even when English follows it.
    const Case cases[] = {
        {"Scenario signature mismatch", "Подпись или сертификат не прошли проверку"},
        {"Untrusted company certificate", "Подпись или сертификат не прошли проверку"},
        {"Asset integrity mismatch: logo", "Подпись или сертификат не прошли проверку"},
        {"Company publishing authority expired", "Полномочия издателя истекли"},
        {"Invalid JSON", "Файл повреждён"},
        {"Unsupported scenario container", "Файл повреждён"},
        {"Scenario exceeds 24 MB", "больше, чем допускает станция"},
        {"Scenario requires a different engine version", "другую версию станции"},
        {"Invalid invitation", "приглашение не прошли проверку"},
        {"Recovery field limit", "приглашение не прошли проверку"},
        {"HTTPS request failed: Connection refused", "Нет связи с сервером"},
        {"HTTPS host not configured: catalog.korvela.invalid", "не настроен; повтор не поможет"},
        // Any other message for authors still gets a sentence for the operator.
        {"Button references missing action", "не прошли проверку формата"},
        {"Требуется первый вход на этом устройстве", nullptr},
        {"Ошибка страницы: Invalid JSON", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString original = QString::fromUtf8(c.message);
        const QString shown = explainedFailure(c.message);
        if (!c.says) {
            EXPECT_EQ(shown, original);
            continue;
        }
        const QString explanation = failureExplanation(c.message);
        EXPECT_TRUE(explanation.contains(QString::fromUtf8(c.says))) << explanation.toStdString();
        // The sentence first, the author's words kept verbatim on a line of their own.
        EXPECT_EQ(shown, explanation + QLatin1Char('\n') + original);
    }
}

TEST(FailureExplanation, DialogsExplainTheFormatAndStateErrorsTheyShow)
{
    const QString otherwise = QStringLiteral("Не удалось");
    // A FormatError is explained, a StateError is shown verbatim, and a TypeError falls back to
    // the given text.
    EXPECT_EQ(dialog::failureText(std::make_exception_ptr(FormatError("Invalid JSON")), otherwise),
              explainedFailure("Invalid JSON"));
    EXPECT_EQ(dialog::failureText(std::make_exception_ptr(StateError("Неверный первый пароль")), otherwise),
              QStringLiteral("Неверный первый пароль"));
    EXPECT_EQ(dialog::failureText(std::make_exception_ptr(TypeError("Tag name must be a string")), otherwise),
              otherwise);
}

// The co_return makes this a coroutine, so the throw surfaces through the task when it is awaited.
QCoro::Task<void> failingWith(std::string message)
{
    throw RegistryConnectionError(message);
    co_return;
}

TEST(FailureExplanation, ARegistryThatCannotBeReachedSaysLaterOnlyWhereLaterCanHelp)
{
    // The second argument reports whether the request was saved, and that choice changes the
    // advice after a refused connection. A host that is not configured gets the ordinary
    // explanation, since retrying would not help.
    const auto saved = [] { return true; };
    const auto notSaved = [] { return false; };
    EXPECT_EQ(test::await(controlProblemOf([] { return failingWith("HTTPS request failed: Connection refused"); },
                                           saved)),
              QStringLiteral("Нет связи с реестром. Запрос сохранён; повторите проверку позже."));
    EXPECT_EQ(test::await(controlProblemOf([] { return failingWith("HTTPS request failed: Connection refused"); },
                                           notSaved)),
              QStringLiteral("Нет связи с реестром. Запрос не отправлен; повторите попытку позже."));
    const std::string placeholder = "HTTPS host not configured: catalog.korvela.invalid";
    EXPECT_EQ(test::await(controlProblemOf([placeholder] { return failingWith(placeholder); }, saved)),
              explainedFailure(placeholder));
}

} // namespace
} // namespace korvela
