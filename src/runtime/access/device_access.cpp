/*
 * DeviceAccess guards a device with two passwords whose records live in one JSON document, read
 * and written through an AccessStore by compare-and-put against the exact text last read
 * (stateText_). setup, login and confirmSecond each run exclusively: they reload the document,
 * derive and compare the password on a background worker, record the attempt in the document, and
 * only then change session state. A session is bound to the document's generation and an expiry
 * time; a periodic refresh rereads the store and logs out when either no longer holds. logout
 * increments cancelCounter_, which makes a run still in progress fail at its next checkOperation.
 * Listeners are notified whenever state or session changes.
 */
#include "runtime/access/device_access.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/utf16.h"
#include "runtime/access/access_store.h"
#include "runtime/async/background_work.h"
#include "runtime/access/document_fields.h"

#include <QTimer>

namespace korvela {
namespace {

const char* const kBusyMessage = "Дождитесь завершения проверки доступа";
const char* const kCancelledMessage = "Проверка доступа отменена";
const char* const kLoginRequiredMessage = "Требуется первый вход на этом устройстве";

// The journal's name of an access event: logins for the first password,
// confirmations of commands for the second.
std::string eventName(PasswordKind kind, std::string_view suffix = {})
{
    // For example, the first kind with ".failed" gives "login.failed", and the second kind with no
    // suffix gives "confirmation".
    return (kind == PasswordKind::first ? std::string("login") : std::string("confirmation")).append(suffix);
}

bool isNonNegativeInteger(const json::value* value)
{
    // A negative number, a non-integer or a missing value fails; any uint64 passes.
    return value && ((value->is_int64() && value->as_int64() >= 0) || value->is_uint64());
}

} // namespace

std::string passwordKindName(PasswordKind kind)
{
    return kind == PasswordKind::first ? "first" : "second";
}

DeviceAccess::DeviceAccess(RoleNameSource roleName, std::string deviceId, std::optional<std::string> devicePublicKey,
                           BindingSource binding, std::shared_ptr<AccessStore> store, Options options)
    : roleName_(std::move(roleName)),
      deviceId_(std::move(deviceId)),
      devicePublicKey_(std::move(devicePublicKey)),
      binding_(std::move(binding)),
      store_(std::move(store)),
      clock_(options.clock ? options.clock : &SystemClock::instance()),
      derivation_(options.derivation ? std::move(options.derivation) : PasswordDerivation(standardPasswordDerivation)),
      events_(std::move(options.events))
{
}

DeviceAccess::~DeviceAccess() = default;

int64_t DeviceAccess::generationOf(const json::object& document)
{
    return integerField(document, "generation");
}

bool DeviceAccess::ready() const
{
    // Before any load state_ is empty, so ready() is false.
    return objectField(state_, "first") && objectField(state_, "second");
}

int64_t DeviceAccess::generation() const
{
    return generationOf(state_);
}

bool DeviceAccess::authenticated() const
{
    // The expiry must lie strictly in the future: with expiresAtMs_ equal to nowMs the session no
    // longer counts.
    return !closed_ && ready() && authenticatedGeneration_ == generation() && expiresAtMs_
           && *expiresAtMs_ > clock_->nowMs();
}

DeviceAccess::ExclusiveRun DeviceAccess::beginExclusive()
{
    // A second run while one is in progress is refused, not queued.
    if (closed_ || busy_)
        throw StateError(kBusyMessage);
    return ExclusiveRun(*this);
}

void DeviceAccess::checkOperation() const
{
    // Outside a run only closing cancels; during a run, a difference between cancelCounter_, which
    // logout and cancelPending increment, and runCancelCounter_ cancels it.
    if (closed_ || (busy_ && cancelCounter_ != runCancelCounter_))
        throw StateError(kCancelledMessage);
}

json::object DeviceAccess::decode(const std::optional<std::string>& text) const
{
    // No stored text decodes to an empty object, which leaves ready() false.
    if (!text)
        return {};
    json::value document = decodeScenarioJson(*text);
    const auto damaged = [] { return StateError("Хранилище относится к другому устройству или повреждено"); };
    if (!document.is_object())
        throw damaged();
    const json::object& object = document.as_object();
    const json::value* format = object.if_contains("format");
    const json::value* deviceId = object.if_contains("deviceId");
    // A document with another format or another device's identifier is refused as damaged.
    const bool ours = format && format->is_string() && format->as_string() == kAccessDocumentFormat && deviceId
                      && deviceId->is_string() && deviceId->as_string() == deviceId_;
    // Only the generation and the two records are checked here; other fields are taken as they
    // are.
    if (!ours || !isNonNegativeInteger(object.if_contains("generation")) || !objectField(object, "first")
        || !objectField(object, "second"))
        throw damaged();
    return std::move(document.as_object());
}

QCoro::Task<void> DeviceAccess::load()
{
    if (closed_)
        throw StateError("Access service closed");
    // While this object is owned by a shared_ptr, the lock keeps it alive across the awaits below.
    const auto self = weak_from_this().lock();
    try {
        std::optional<std::string> text = co_await store_->read();
        json::object document = decode(text);
        const bool changed = text != stateText_;
        state_ = std::move(document);
        stateText_ = std::move(text);
        // logout notifies listeners itself, so the else avoids a second notification.
        if (authenticatedGeneration_ && generation() != *authenticatedGeneration_)
            logout();
        else if (changed)
            notifier_.notifyListeners();
    } catch (...) {
        // Any read or decode failure ends the session before the error propagates.
        logout();
        throw;
    }
}

QCoro::Task<void> DeviceAccess::save(json::object next, std::optional<std::string> expected)
{
    // The check after the put stops a run cancelled during the write from replacing the in-memory
    // state.
    checkOperation();
    std::string text = encodeJson(next);
    // A false result means another copy wrote since expected was read.
    if (!co_await store_->compareAndPut(std::move(expected), text))
        throw StateError("Доступ изменён другой копией приложения. Повторите действие.");
    checkOperation();
    state_ = std::move(next);
    // The written text becomes the expectation for the next compareAndPut.
    stateText_ = std::move(text);
    notifier_.notifyListeners();
}

QCoro::Task<void> DeviceAccess::setup(std::string first, std::string second)
{
    const auto self = weak_from_this().lock();
    const WipedSecret firstPassword{std::move(first)};
    const WipedSecret secondPassword{std::move(second)};
    ExclusiveRun run = beginExclusive();
    for (const std::string* password : {&firstPassword.bytes, &secondPassword.bytes}) {
        // Length is counted in UTF-16 code units, not bytes.
        const size_t length = utf16Length(*password);
        if (length < kPasswordMinLength || length > kPasswordMaxLength)
            throw FormatError("Пароль: от 10 до 1024 символов");
    }
    if (firstPassword.bytes == secondPassword.bytes)
        throw FormatError("Первый и второй пароли должны различаться");
    co_await load();
    // Any stored text means a valid document already exists, since decode has accepted it.
    if (stateText_)
        throw StateError("Пароли этого устройства уже настроены");

    // Both derivations run at once on separate workers.
    QCoro::Task<json::object> firstRecord = passwordHash(firstPassword.bytes);
    QCoro::Task<json::object> secondRecord = passwordHash(secondPassword.bytes);
    json::object firstRecordValue = co_await std::move(firstRecord);
    json::object secondRecordValue = co_await std::move(secondRecord);

    json::object document;
    document["format"] = kAccessDocumentFormat;
    document["deviceId"] = deviceId_;
    document["generation"] = 0;
    document["first"] = std::move(firstRecordValue);
    document["second"] = std::move(secondRecordValue);
    document["attempts"] = json::object();
    document["pending"] = json::object();
    document["consumed"] = json::array();
    // With no expected text the put succeeds only when nothing is stored, so of two copies racing
    // through setup at most one succeeds.
    co_await save(std::move(document), std::nullopt);
    // setup leaves no session: the operator must still log in.
    logout();
}

bool DeviceAccess::blocked(PasswordKind kind) const
{
    const json::object* attempts = objectField(state_, "attempts");
    const json::object* entry = attempts ? objectField(*attempts, passwordKindName(kind)) : nullptr;
    return entry && integerField(*entry, "blockedUntilMs") > clock_->nowMs();
}

void DeviceAccess::checkAttemptLimit(PasswordKind kind) const
{
    checkOperation();
    if (blocked(kind)) {
        // A refused attempt is journalled but not counted, since the password is never compared.
        report(eventName(kind, ".refused"), "warning");
        throw StateError("Слишком много попыток. Повторите через минуту.");
    }
}

void DeviceAccess::report(const std::string& kind, const std::string& severity) const
{
    if (!events_)
        return;
    try {
        events_(kind, severity, json::object{{"device", deviceId_}});
    } catch (const std::exception& error) {
        // The journal must never decide whether an operator gets in.
        qWarning("Access event not journalled: %s", error.what());
    }
}

QCoro::Task<void> DeviceAccess::recordAttempt(PasswordKind kind, bool success)
{
    const int64_t now = clock_->nowMs();
    const std::string name = passwordKindName(kind);
    const json::object* existing = objectField(state_, "attempts");
    json::object attempts = existing ? *existing : json::object();
    const json::object* existingEntry = objectField(attempts, name);
    const json::object previous = existingEntry ? *existingEntry : json::object();

    // Example: with startMs at 1000, count 2 and now inside the window, a failure gives count 3
    // and keeps startMs 1000; outside the window it restarts at count 1 with startMs now. Reaching
    // kAttemptLimit sets blockedUntilMs to now plus kBlockMs. A success sets count 0, startMs now
    // and lifts any block.
    const int64_t start = integerField(previous, "startMs");
    const bool within = now - start < kAttemptWindowMs;
    const int64_t count = success ? 0 : (within ? integerField(previous, "count") + 1 : 1);
    json::object entry;
    entry["startMs"] = !success && within ? start : now;
    entry["count"] = count;
    entry["blockedUntilMs"] = count >= kAttemptLimit ? now + kBlockMs : 0;
    attempts[name] = std::move(entry);

    // Only the attempts entry changes; saving against stateText_ fails if another copy changed the
    // document.
    json::object next = state_;
    next["attempts"] = std::move(attempts);
    co_await save(std::move(next), stateText_);
}

QCoro::Task<void> DeviceAccess::login(std::string password)
{
    const auto self = weak_from_this().lock();
    const WipedSecret entered{std::move(password)};
    ExclusiveRun run = beginExclusive();
    co_await load();
    co_await checkPassword(PasswordKind::first, entered.bytes, "Неверный первый пароль");
    // The document may have changed while the password was being derived.
    if (co_await store_->read() != stateText_) {
        logout();
        throw StateError("Доступ изменён. Повторите вход.");
    }
    // Success clears the count and block of the first password.
    co_await recordAttempt(PasswordKind::first, true);
    // Incrementing loginSerial_ makes a refresh that began under an earlier session discard its
    // result.
    authenticatedGeneration_ = generation();
    expiresAtMs_ = clock_->nowMs() + kLoginDurationMs;
    ++loginSerial_;
    startRefresh();
    report("login", "info");
    notifier_.notifyListeners();
}

QCoro::Task<void> DeviceAccess::checkPassword(PasswordKind kind, const std::string& password,
                                              const char* wrongMessage)
{
    checkAttemptLimit(kind);
    // Without records no password can match, and the failure is journalled but not saved, as there
    // is no document to record it in.
    const bool wasReady = ready();
    bool matches = false;
    if (wasReady) {
        QCoro::Task<bool> matching = passwordMatches(password, state_.at(passwordKindName(kind)));
        matches = co_await std::move(matching);
    }
    if (matches)
        co_return;
    if (wasReady)
        co_await recordAttempt(kind, false);
    report(eventName(kind, ".failed"), "warning");
    // The failure just recorded may be the one that reached the limit; then a blocked event
    // follows.
    if (blocked(kind))
        report(eventName(kind, ".blocked"), "error");
    throw StateError(wrongMessage);
}

QCoro::Task<void> DeviceAccess::confirmSecond(std::string password)
{
    const auto self = weak_from_this().lock();
    const WipedSecret entered{std::move(password)};
    ExclusiveRun run = beginExclusive();
    co_await load();
    // A command needs the login first; without it nothing is counted.
    if (!authenticated()) {
        logout();
        throw StateError(kLoginRequiredMessage);
    }
    co_await checkPassword(PasswordKind::second, entered.bytes, "Неверный второй пароль");
    // Saved against the text the check read: a change by another copy
    // meanwhile refuses the confirmation.
    co_await recordAttempt(PasswordKind::second, true);
    // The session is checked again because it may have expired or ended during the awaits above.
    if (!authenticated())
        throw StateError(kLoginRequiredMessage);
    secondConfirmedAtMs_ = clock_->nowMs();
    report(eventName(PasswordKind::second), "info");
    notifier_.notifyListeners();
}

void DeviceAccess::logout()
{
    // Only a live session is journalled as a logout, but counters, timer and notification are
    // handled every time.
    if (authenticatedGeneration_)
        report("logout", "info");
    ++cancelCounter_;
    ++loginSerial_;
    authenticatedGeneration_.reset();
    expiresAtMs_.reset();
    secondConfirmedAtMs_.reset();
    if (refreshTimer_)
        refreshTimer_->stop();
    notifier_.notifyListeners();
}

QCoro::Task<void> DeviceAccess::requireFirst()
{
    const auto self = weak_from_this().lock();
    co_await load();
    if (!authenticated()) {
        logout();
        throw StateError(kLoginRequiredMessage);
    }
}

void DeviceAccess::cancelPending()
{
    // Unlike logout, this cancels the current run but keeps the session.
    ++cancelCounter_;
}

void DeviceAccess::dispose()
{
    // logout runs before closed_ is set; closed_ then makes load, refresh and new runs refuse.
    logout();
    closed_ = true;
    refreshTimer_.reset();
    notifier_.dispose();
}

void DeviceAccess::startRefresh()
{
    // The timer is created once and restarted on each login.
    if (!refreshTimer_) {
        refreshTimer_ = std::make_unique<QTimer>();
        refreshTimer_->setInterval(kRefreshIntervalMs);
        // The timer is a member of this object, so its callback does not run after this object is
        // destroyed.
        refreshTimer_->callOnTimeout([this] { runDetached(refreshSession(), "DeviceAccess::refreshSession"); });
    }
    refreshTimer_->start();
}

QCoro::Task<void> DeviceAccess::refreshSession()
{
    // refreshing_ keeps a slow read from overlapping the next tick's refresh.
    if (refreshing_ || closed_)
        co_return;
    const auto self = weak_from_this().lock();
    refreshing_ = true;
    const int64_t serial = loginSerial_;
    try {
        const std::optional<std::string> text = co_await store_->read();
        const json::object document = decode(text);
        // decode here does not replace state_; the stored generation is only compared with the
        // session's.
        if (serial == loginSerial_ && (!authenticated() || generationOf(document) != authenticatedGeneration_))
            logout();
    } catch (...) {
        // A failed read or decode ends the session, unless a login or logout has already replaced
        // it.
        if (serial == loginSerial_)
            logout();
    }
    refreshing_ = false;
}

QCoro::Task<json::object> DeviceAccess::passwordHash(std::string password) const
{
    WipedSecret secret{std::move(password)};
    // The worker receives the secret and its own copy of the derivation function.
    auto work = [password = std::move(secret), derive = derivation_]() {
        return makePasswordRecord(password.bytes, derive);
    };
    co_return co_await runInBackground(std::move(work));
}

QCoro::Task<bool> DeviceAccess::passwordMatches(std::string password, json::value record) const
{
    WipedSecret entered{std::move(password)};
    // A record that fails passwordRecordAcceptable is refused before any background work starts.
    if (!passwordRecordAcceptable(entered.bytes, record))
        co_return false;
    auto work = [password = std::move(entered), record = std::move(record.as_object()), derive = derivation_]() {
        return passwordRecordMatches(password.bytes, record, derive);
    };
    co_return co_await runInBackground(std::move(work));
}

} // namespace korvela
