/*
 * Opens the station's preferences at start-up and, when the store reported trouble or lacks a node
 * identifier, restores that identifier from the JSON documents kept in the private access or
 * device-identity stores. openStartingPreferences opens the store, lets keepNodeId reconcile the
 * identifier, then builds an operator notice from the reported trouble: damagedNotice for a
 * damaged file, unavailableNotice otherwise, each followed by the technical cause.
 * privateStoresNodeId tries the access document before the device identity and returns the first
 * identifier found. Any failure to read a private document yields no identifier rather than an
 * error.
 */
#include "host/starting_preferences.h"

#include "core/json.h"
#include "runtime/access/device_access.h"
#include "runtime/control/device_identity.h"
#include "runtime/engine/engine.h"
#include "runtime/access/private_file_store.h"

#include <QDebug>
#include <QFile>

namespace korvela::host {
namespace {

// The "deviceId" of one private document, when it is a document of `format`.
std::optional<std::string> deviceIdOf(const std::string& path, std::string_view format)
{
    // A file that cannot be opened or is larger than the private store's document limit counts as
    // absent, and the oversized one is not read into memory.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(PrivateFileStore::kDocumentLimit))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        // Malformed JSON throws here and becomes no identifier through the catch below.
        const json::value document = decodeJson(std::string_view(bytes.constData(), size_t(bytes.size())));
        const json::object* object = document.if_object();
        const json::value* stored = object ? object->if_contains("format") : nullptr;
        const json::value* deviceId = object ? object->if_contains("deviceId") : nullptr;
        // The document counts only when its "format" equals the expected string exactly and its
        // deviceId is a non-empty string; a document of another format yields nothing.
        if (!stored || !stored->is_string() || stored->get_string() != format || !deviceId || !deviceId->is_string()
            || deviceId->get_string().empty())
            return std::nullopt;
        return std::string(deviceId->get_string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tells the notice whether the store's identifier was replaced by the private stores' one.
enum class NodeIdOutcome { Unchanged, TakenFromPrivateStores };

// Puts the private stores' identifier in place where the store's own is
// missing, or where a damaged store gave back another one.
NodeIdOutcome keepNodeId(Preferences& store, const std::string& supportDirectory, bool damaged)
{
    // A present identifier in an untroubled store is kept without reading any private document;
    // only a missing one, or any value after trouble, is compared.
    const std::optional<std::string> stored = store.get(kNodeIdPreference);
    if (stored && !damaged)
        return NodeIdOutcome::Unchanged;
    const std::optional<std::string> owned = privateStoresNodeId(supportDirectory);
    // Nothing is written when no private document names an identifier or when it equals the stored
    // one; e.g. a damaged store that still read back "n1" with access.json naming "n1" stays
    // Unchanged.
    if (!owned || owned == stored)
        return NodeIdOutcome::Unchanged;
    store.set(kNodeIdPreference, *owned);
    return NodeIdOutcome::TakenFromPrivateStores;
}

QString quoted(const std::string& text)
{
    return QStringLiteral("«") + QString::fromStdString(text) + QStringLiteral("»");
}

QString damagedNotice(const PreferencesTrouble& trouble, bool nodeIdKept, NodeIdOutcome nodeId)
{
    QString text = QStringLiteral("Файл настроек станции повреждён. Он не удалён, а отложен как %1.\n\n")
                       .arg(quoted(trouble.keptAs));
    text += trouble.savedKeys.empty()
                ? QStringLiteral("Прочитать из него ничего не удалось: станция запущена с настройками по умолчанию.")
                : QStringLiteral("Станция запущена с тем, что удалось из него прочитать (настроек: %1).")
                      .arg(trouble.savedKeys.size());
    // A restored identifier is reported in preference to one merely kept from the damaged file.
    if (nodeId == NodeIdOutcome::TakenFromPrivateStores)
        text += QStringLiteral(" Идентификатор устройства восстановлен из хранилища доступа станции, пароли "
                               "и подтверждение мастером остаются в силе.");
    else if (nodeIdKept)
        text += QStringLiteral(" Идентификатор устройства сохранён, пароли и подтверждение мастером остаются в силе.");
    text += QStringLiteral(
        "\n\nПроверьте роль станции, применённый сценарий и подключения в администрировании. Если чего-то не "
        "хватает, сообщите администратору: как восстановить настройки из отложенного файла или из резервной "
        "копии, сказано в руководстве станции (раздел «Где станция хранит настройки»).");
    return text;
}

QString unavailableNotice(const PreferencesTrouble& trouble, const std::string& supportDirectory)
{
    QString text = QStringLiteral("Хранилище настроек станции недоступно. Станция работает без сохранения "
                                  "настроек: роль, сценарий и другие изменения будут потеряны при выходе.\n\n");
    // The kept-aside file is mentioned only when the trouble names one.
    if (!trouble.keptAs.empty())
        text += QStringLiteral("Повреждённый файл настроек отложен как %1.\n\n").arg(quoted(trouble.keptAs));
    text += QStringLiteral("Проверьте свободное место на диске и права на каталог %1, затем перезапустите "
                           "станцию. Если это не помогло, сообщите администратору.")
                .arg(quoted(supportDirectory));
    return text;
}

} // namespace

std::optional<std::string> privateStoresNodeId(const std::string& supportDirectory)
{
    if (auto access = deviceIdOf(privateStoreDirectoryUnder(supportDirectory, "access") + "/access.json",
                                 kAccessDocumentFormat))
        return access;
    return deviceIdOf(privateStoreDirectoryUnder(supportDirectory, "device-identity") + "/private.json",
                      kDeviceIdentityFormat);
}

StartingPreferences openStartingPreferences(const std::string& supportDirectory)
{
    OpenedPreferences opened = openStationPreferences(supportDirectory);
    // Any trouble, damaged or unavailable, is treated as damage by keepNodeId.
    const bool damaged = opened.trouble.has_value();
    NodeIdOutcome nodeId = NodeIdOutcome::Unchanged;
    bool nodeIdKept = false;
    try {
        // Read before keepNodeId may overwrite it, so the notice can say whether the damaged file
        // itself still carried an identifier.
        nodeIdKept = damaged && opened.store->get(kNodeIdPreference).has_value();
        nodeId = keepNodeId(*opened.store, supportDirectory, damaged);
        // After trouble the notice reports the restore; only an untroubled store that lacked the
        // identifier is logged here.
        if (nodeId == NodeIdOutcome::TakenFromPrivateStores && !damaged)
            qWarning("Preferences held no node identifier; the private stores' one is kept");
    } catch (const std::exception& failure) {
        // The engine reports a store that fails on every read itself.
        qWarning("Node identifier not checked: %s", failure.what());
    }
    // Without trouble the notice stays empty.
    StartingPreferences starting{opened.store, std::nullopt};
    if (!opened.trouble)
        return starting;
    const PreferencesTrouble& trouble = *opened.trouble;
    QString notice = trouble.kind == PreferencesTrouble::Kind::Damaged
                         ? damagedNotice(trouble, nodeIdKept, nodeId)
                         : unavailableNotice(trouble, supportDirectory);
    notice += QStringLiteral("\n\nПричина: ") + QString::fromStdString(trouble.cause);
    starting.notice = notice;
    return starting;
}

} // namespace korvela::host
