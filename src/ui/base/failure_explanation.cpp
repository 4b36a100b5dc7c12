/*
 * Maps English error messages written for authors and tools to Russian sentences for the operator.
 * failureExplanation skips messages already in Russian, looks the message up in a fixed table by
 * exact match or by prefix, and otherwise falls back to a general sentence about refused data.
 * explainedFailure then places that sentence above the original message. Many messages share one
 * sentence, so the table groups causes (damage, size, trust, expiry, version, registry, network)
 * rather than naming each error.
 */
#include "ui/base/failure_explanation.h"

#include <array>

namespace korvela {
namespace {

constexpr const char* kDamaged = "Файл повреждён или это не файл нужного вида. Выберите исходный файл или получите его "
                                 "заново у того, кто его выдал.";
constexpr const char* kTooLarge = "Файл больше, чем допускает станция. Попросите издателя уменьшить сценарий.";
constexpr const char* kUntrusted = "Подпись или сертификат не прошли проверку: файл изменён после подписи или выпущен "
                                   "недоверенным издателем. Ничего не изменено; получите подлинный файл у издателя.";
constexpr const char* kExpired = "Полномочия издателя истекли или недействительны. Попросите издателя выпустить пакет "
                                 "заново с действующим сертификатом или квитанцией публикации.";
constexpr const char* kEngineVersion = "Сценарий рассчитан на другую версию станции. Обновите станцию или получите у "
                                       "издателя совместимую версию сценария.";
constexpr const char* kRegistryReply = "Ответ реестра или приглашение не прошли проверку. Ничего не изменено; получите у "
                                       "мастера новое приглашение или повторите запрос.";
constexpr const char* kNoConnection = "Нет связи с сервером. Проверьте сеть и повторите попытку.";
constexpr const char* kHostNotConfigured = "Адрес сервера каталога для этой станции не настроен; повтор не поможет. "
                                           "Загрузите файл вручную.";
constexpr const char* kRefused = "Станция не приняла данные: они не прошли проверку формата. Ничего не изменено; "
                                 "передайте сообщение ниже тому, кто подготовил файл.";

// One row of the lookup table: the English message or its opening, whether the opening alone must
// match, and the sentence shown for it.
struct Explanation {
    std::string_view message;
    // The message may go on with details (a name, a reason).
    bool prefix;
    const char* sentence;
};

// Rows are tried in order and the first match wins. A prefix row such as "Recovery " therefore
// covers every message that begins that way, while "Invalid recovery number" needs its own row
// because it starts differently.
constexpr std::array kExplanations{
    Explanation{"Invalid JSON", false, kDamaged},
    Explanation{"Invalid UTF-8", false, kDamaged},
    Explanation{"Invalid Base64", false, kDamaged},
    Explanation{"JSON nesting limit", false, kDamaged},
    Explanation{"Non-finite number", false, kDamaged},
    Explanation{"Unsupported scenario container", false, kDamaged},
    Explanation{"Scenario exceeds 24 MB", false, kTooLarge},
    Explanation{"Scenario payload exceeds 16 MB", false, kTooLarge},
    Explanation{"Company certificate size limit", false, kTooLarge},
    Explanation{"Untrusted company certificate", false, kUntrusted},
    Explanation{"Invalid company publishing certificate", false, kUntrusted},
    Explanation{"Scenario signature mismatch", false, kUntrusted},
    Explanation{"Publisher cannot publish for another company", false, kUntrusted},
    Explanation{"Invalid publication receipt", false, kUntrusted},
    Explanation{"Untrusted publication receipt", false, kUntrusted},
    Explanation{"Publication receipt does not match scenario", false, kUntrusted},
    Explanation{"Asset integrity mismatch: ", true, kUntrusted},
    Explanation{"Company publishing authority expired", false, kExpired},
    Explanation{"Scenario requires a different engine version", false, kEngineVersion},
    Explanation{"Invalid invitation", false, kRegistryReply},
    Explanation{"Invalid registry reply", false, kRegistryReply},
    Explanation{"Invalid enrollment response", false, kRegistryReply},
    Explanation{"Unknown registry state", false, kRegistryReply},
    Explanation{"Invalid recovery packet", false, kRegistryReply},
    Explanation{"Invalid recovery object", false, kRegistryReply},
    Explanation{"Invalid recovery number", false, kRegistryReply},
    Explanation{"Recovery ", true, kRegistryReply},
    Explanation{"Foreign reset request", false, kRegistryReply},
    Explanation{"Registry response limit", false, kRegistryReply},
    Explanation{"Invitation response limit", false, kRegistryReply},
    Explanation{"HTTPS host not configured", true, kHostNotConfigured},
    Explanation{"HTTPS request failed", true, kNoConnection},
    Explanation{"HTTPS request timed out", false, kNoConnection},
};

// Continuation bytes lie in 0x80–0xBF, so only a lead byte can fall in the range, and one such
// byte is enough. A plain-ASCII message such as "Invalid JSON" has none and goes on to the table
// lookup.
bool writtenForTheOperator(std::string_view message)
{
    // Cyrillic letters are encoded from 0xD0 0x80 to 0xD4 0xAF in UTF-8;
    // a message with any of them is written in Russian.
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xD0 && byte <= 0xD4)
            return true;
    }
    return false;
}

} // namespace

QString failureExplanation(std::string_view message)
{
    // Empty or Russian messages get no explanation, so explainedFailure shows them unchanged.
    if (message.empty() || writtenForTheOperator(message))
        return {};
    for (const Explanation& explanation : kExplanations) {
        // A prefix row also matches a message with details appended: "Asset integrity mismatch:
        // logo.png" matches the row "Asset integrity mismatch: ". Every other row must match the
        // whole message.
        const bool matches = explanation.prefix ? message.starts_with(explanation.message)
                                                : message == explanation.message;
        if (matches)
            return QString::fromUtf8(explanation.sentence);
    }
    // Any other non-Russian message, including one with details the table does not list, falls
    // back to the sentence about data refused for its format.
    return QString::fromUtf8(kRefused);
}

QString explainedFailure(std::string_view message)
{
    const QString original = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    const QString explanation = failureExplanation(message);
    // The explanation comes first and the original follows after a newline. "Invalid JSON", for
    // example, becomes the damaged-file sentence, a line break, then "Invalid JSON".
    return explanation.isEmpty() ? original : explanation + QLatin1Char('\n') + original;
}

} // namespace korvela
