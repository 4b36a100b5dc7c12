/*
 * Validates connection settings for each driver kind against fixed field tables. It keeps the
 * station's connection document in a private file store: a format marker, then companies, their
 * scenarios, and per scenario a liveEndpoint and drivers. checkedConnection is the single gate for
 * field values. save and import both go through change, which rereads the stored file, applies an
 * edit and writes it back with compare-and-put, retrying when another writer got in between. The
 * in-memory document reflects the file only after load; until then, and when no file exists, it
 * holds an empty companies object.
 */
#include "runtime/sources/station_connections.h"

#include "core/errors.h"
#include "core/utf16.h"
#include "scenario/package.h"

#include <algorithm>
#include <array>

namespace korvela {
namespace {

using Type = ConnectionField::Type;

// The host field comes first in each table, because checkedConnection names the front field when
// it refuses a missing host.
constexpr std::array kModbusFields = {
    ConnectionField{"host", "Адрес", Type::host},
    ConnectionField{"port", "Порт", Type::port},
};

constexpr std::array kMqttFields = {
    ConnectionField{"host", "Адрес брокера", Type::host},
    ConnectionField{"port", "Порт", Type::port},
    ConnectionField{"caFile", "Файл сертификата УЦ (TLS)", Type::file},
    ConnectionField{"clientId", "Идентификатор клиента", Type::text},
    ConnectionField{"username", "Пользователь", Type::text},
    ConnectionField{"password", "Пароль", Type::secret},
};

constexpr size_t kTextLimit = 256;
// The number of read, edit and compare-and-put rounds that change makes before giving up.
constexpr int kSaveAttempts = 3;

[[noreturn]] void refuseField(const ConnectionField& field, std::string_view rule)
{
    throw ArgumentError("Поле «" + std::string(field.label) + "»: " + std::string(rule));
}

const ConnectionField* fieldOf(std::string_view kind, std::string_view key)
{
    for (const ConnectionField& field : connectionFields(kind))
        if (field.key == key)
            return &field;
    return nullptr;
}

bool plainText(std::string_view text, bool allowSpaces)
{
    // Rejects control bytes below 0x20 and DEL, and spaces unless they are allowed. Bytes of 0x80
    // and above pass, so non-ASCII UTF-8 text is accepted.
    return std::none_of(text.begin(), text.end(), [allowSpaces](unsigned char c) {
        return c < 0x20 || c == 0x7F || (!allowSpaces && c == ' ');
    });
}

void checkField(const ConnectionField& field, const json::value& value)
{
    if (field.type == Type::port) {
        // Only JSON integers count, so 502.0 or "502" is refused.
        if (!value.is_int64() || value.get_int64() < 1 || value.get_int64() > 65535)
            refuseField(field, "целое число от 1 до 65535");
        return;
    }
    if (!value.is_string())
        refuseField(field, "ожидается текст");
    const std::string_view text = value.get_string();
    // Length is counted in UTF-16 units, not bytes.
    if (utf16Length(text) > kTextLimit)
        refuseField(field, "не длиннее 256 знаков");
    switch (field.type) {
    case Type::host:
        if (text.empty() || !plainText(text, false))
            refuseField(field, "укажите имя или адрес без пробелов");
        break;
    case Type::file:
        // An empty path is allowed; any other must start with '/', and spaces are permitted.
        if (!text.empty() && (text.front() != '/' || !plainText(text, true)))
            refuseField(field, "укажите полный путь к файлу");
        break;
    case Type::text:
        if (!plainText(text, false))
            refuseField(field, "без пробелов и управляющих знаков");
        break;
    // Secrets get only the length check.
    default:
        break;
    }
}

const json::object* objectAt(const json::object* object, std::string_view key)
{
    // Accepts null, so lookups chain: any missing or non-object step yields null.
    const json::value* value = object ? object->if_contains(key) : nullptr;
    return value && value->is_object() ? &value->get_object() : nullptr;
}

json::object& objectSlot(json::object& object, std::string_view key)
{
    // Creates the key when it is absent and replaces a non-object value with an empty object.
    json::value& slot = object[key];
    if (!slot.is_object())
        slot = json::object();
    return slot.as_object();
}

json::object parseDocument(const std::string& text, const char* damaged)
{
    json::value value;
    try {
        // Any decoding exception becomes a StateError carrying the caller's message.
        value = decodeScenarioJson(text);
    } catch (const std::exception&) {
        throw StateError(damaged);
    }
    const json::object* document = value.if_object();
    const json::value* format = document ? document->if_contains("format") : nullptr;
    // Beyond parsing, the format marker must match, and companies, when present, must be an
    // object.
    if (!format || !format->is_string() || format->get_string() != kConnectionsFormat ||
        (document->contains("companies") && !objectAt(document, "companies")))
        throw StateError(damaged);
    return *document;
}

// Every connection in an installer's document: its fields must be known
// to some kind and well formed.
void checkImported(const json::object& document)
{
    // The caller has already checked that companies exists. Every connection is checked against
    // the mqtt field table, whatever its driver kind. The checked result is discarded; only a
    // thrown ArgumentError matters.
    for (const auto& company : *objectAt(&document, "companies")) {
        const json::object* scenarios = company.value().if_object();
        if (!scenarios)
            throw ArgumentError("Файл подключений: ожидается объект сценариев компании");
        for (const auto& scenario : *scenarios) {
            const json::object* entry = scenario.value().if_object();
            if (!entry)
                throw ArgumentError("Файл подключений: ожидается объект сценария");
            std::vector<const json::object*> connections;
            if (const json::object* live = objectAt(entry, "liveEndpoint"))
                connections.push_back(live);
            if (const json::object* drivers = objectAt(entry, "drivers"))
                for (const auto& driver : *drivers) {
                    if (!driver.value().is_object())
                        throw ArgumentError("Файл подключений: ожидается объект подключения");
                    connections.push_back(&driver.value().get_object());
                }
            for (const json::object* connection : connections)
                checkedConnection("mqtt", *connection);
        }
    }
}

} // namespace

std::string scenarioIdOf(const ScenarioPackage& package)
{
    const json::value* id = package.manifest().if_contains("scenarioId");
    // Empty when the manifest has no string scenarioId.
    return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

std::span<const ConnectionField> connectionFields(std::string_view kind)
{
    if (kind == "modbus-tcp")
        return kModbusFields;
    if (kind == "mqtt" || kind == kLiveEndpointKind)
        return kMqttFields;
    // Unknown kinds have no fields, so checkedConnection refuses any field for them and requires
    // no host.
    return {};
}

json::object checkedConnection(std::string_view kind, const json::object& fields)
{
    json::object checked;
    for (const auto& [key, value] : fields) {
        const ConnectionField* field = fieldOf(kind, key);
        if (!field)
            throw ArgumentError("Неизвестное поле подключения: " + std::string(key));
        // Nulls and empty strings count as not given and are dropped. The exception is an empty
        // host, which reaches checkField and is refused. For example, host "plc1", port 502 and an
        // empty username give only host and port.
        if (value.is_null() || (value.is_string() && value.get_string().empty() && field->type != Type::host))
            continue;
        checkField(*field, value);
        checked[key] = value;
    }
    if (!connectionFields(kind).empty() && !checked.contains("host"))
        refuseField(connectionFields(kind).front(), "обязательно");
    return checked;
}

StationConnections::StationConnections(std::shared_ptr<PrivateFileStore> store) : store_(std::move(store))
{
    document_ = json::object{{"format", kConnectionsFormat}, {"companies", json::object()}};
}

QCoro::Task<void> StationConnections::load()
{
    // An absent file keeps the current document, and a damaged one throws and leaves it unchanged.
    const std::optional<std::string> text = co_await store_->read();
    if (text)
        document_ = parseDocument(*text, "Повреждён документ подключений станции");
}

const json::object* StationConnections::scenario(std::string_view companyId, std::string_view scenarioId) const
{
    return objectAt(objectAt(objectAt(&document_, "companies"), companyId), scenarioId);
}

const json::object* StationConnections::driver(std::string_view companyId, std::string_view scenarioId,
                                               std::string_view driverId) const
{
    return objectAt(objectAt(scenario(companyId, scenarioId), "drivers"), driverId);
}

const json::object* StationConnections::liveEndpoint(std::string_view companyId, std::string_view scenarioId) const
{
    return objectAt(scenario(companyId, scenarioId), "liveEndpoint");
}

template <typename Change>
QCoro::Task<void> StationConnections::change(Change change)
{
    // compareAndPut stores only if the file still holds the text just read; otherwise the loop
    // rereads and reapplies the edit. When no file exists yet, the in-memory document is the base.
    // document_ is replaced only on success, and after three failed rounds a StateError is thrown.
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        const std::optional<std::string> current = co_await store_->read();
        json::object document = current ? parseDocument(*current, "Повреждён документ подключений станции")
                                        : document_;
        change(document);
        const std::string next = encodeJson(document);
        const bool stored = co_await store_->compareAndPut(current, next);
        if (stored) {
            document_ = std::move(document);
            co_return;
        }
    }
    throw StateError("Подключения одновременно изменены в другом окне. Повторите сохранение.");
}

QCoro::Task<void> StationConnections::save(std::string companyId, std::string scenarioId, std::string driverId,
                                           std::string kind, json::object fields)
{
    // Password rules: null removes the stored password, an absent or empty one keeps it, and any
    // other value replaces it. checkedConnection drops null and empty passwords, so only the keep
    // case needs the saved value.
    const json::value* password = fields.if_contains("password");
    const bool removePassword = password && password->is_null();
    const bool keepPassword = !password || (password->is_string() && password->get_string().empty());
    // Validation throws before any read or write, leaving the file untouched.
    json::object checked = checkedConnection(kind, fields);
    // Named first: GCC 12 mishandles temporaries inside a co_await operand.
    auto store = [&](json::object& document) {
        json::object& entry = objectSlot(objectSlot(objectSlot(document, "companies"), companyId), scenarioId);
        // An empty driverId targets the scenario's liveEndpoint, and any other id targets that
        // entry under drivers. The whole slot is replaced by the checked fields.
        json::object& slot = driverId.empty() ? objectSlot(entry, "liveEndpoint")
                                              : objectSlot(objectSlot(entry, "drivers"), driverId);
        json::object next = checked;
        if (keepPassword && !removePassword)
            if (const json::value* saved = slot.if_contains("password"))
                next["password"] = *saved;
        slot = std::move(next);
    };
    co_await change(store);
}

QCoro::Task<void> StationConnections::import(std::string text)
{
    const json::object imported = parseDocument(text, "Файл подключений не в формате станции");
    // A document without companies imports nothing.
    if (!objectAt(&imported, "companies"))
        co_return;
    // Every connection is validated before the merge starts, so one bad entry rejects the whole
    // file.
    checkImported(imported);
    auto merge = [&](json::object& document) {
        json::object& companies = objectSlot(document, "companies");
        for (const auto& company : *objectAt(&imported, "companies"))
            for (const auto& scenario : company.value().get_object()) {
                json::object& entry = objectSlot(objectSlot(companies, company.key()), scenario.key());
                const json::object& given = scenario.value().get_object();
                // liveEndpoint is replaced whole, and drivers merge by id: each imported entry
                // replaces a stored one of the same id, password included, while other stored
                // entries stay.
                if (const json::object* live = objectAt(&given, "liveEndpoint"))
                    entry["liveEndpoint"] = *live;
                if (const json::object* drivers = objectAt(&given, "drivers"))
                    for (const auto& driver : *drivers)
                        objectSlot(entry, "drivers")[driver.key()] = driver.value();
            }
    };
    co_await change(merge);
}

} // namespace korvela
