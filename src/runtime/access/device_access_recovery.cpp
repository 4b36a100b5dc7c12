// The access service's side of password recovery: the local record of an
// open reset request and the replacement of a password with an approved grant.
#include "runtime/access/device_access.h"

#include "core/errors.h"
#include "core/utf16.h"
#include "runtime/access/document_fields.h"
#include "runtime/access/recovery_binding.h"

#include <regex>

namespace korvela {
namespace {

// Used by both checks around the suspension in replaceApproved, so a changed role, a changed or
// removed binding and an expired grant all reach the caller as this one message.
const char* const kConditionsChanged = "Условия восстановления изменились";

bool matchesPattern(const std::string& text, const std::regex& pattern)
{
    return std::regex_match(text, pattern);
}

bool isRequestId(const std::string& text)
{
    // regex_match must cover the whole text, so "abc" (too short) and "abcd efgh" (contains a
    // space) are both refused.
    static const std::regex pattern("[A-Za-z0-9_-]{8,128}");
    return matchesPattern(text, pattern);
}

bool isRecoveryNonce(const std::string& text)
{
    // Same alphabet as request identifiers, but at least 16 characters.
    static const std::regex pattern("[A-Za-z0-9_-]{16,128}");
    return matchesPattern(text, pattern);
}

json::object objectOrEmpty(const json::object& document, std::string_view key)
{
    // A missing field, or one of another type, becomes an empty object, so callers can edit the
    // copy and write it back without checking first.
    const json::object* value = objectField(document, key);
    return value ? *value : json::object();
}

} // namespace

// Keeps an identifier if it is among the last 32 or if its recorded expiry lies after nowMs, then
// trims from the front. Example: 40 identifiers, none still valid, gives i = 8..39 as recent, so
// the newest 32 remain.
json::array pruneConsumed(const json::array& consumed, json::object& expiries, int64_t nowMs)
{
    json::array kept;
    for (size_t i = 0; i < consumed.size(); ++i) {
        const json::value& id = consumed[i];
        // consumed.size() - i counts this entry and every entry after it.
        const bool recent = consumed.size() - i <= DeviceAccess::kConsumedRecent;
        // An identifier with no recorded expiry reads as 0, so it survives only while it is among
        // the recent ones.
        const bool stillValid = id.is_string() && integerField(expiries, id.get_string()) > nowMs;
        if (recent || stillValid)
            kept.push_back(id);
    }
    if (kept.size() > DeviceAccess::kConsumedLimit)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(DeviceAccess::kConsumedLimit));
    // Rebuilt from the kept identifiers, so expiries of dropped identifiers disappear with them.
    json::object keptExpiries;
    for (const json::value& id : kept)
        if (id.is_string() && expiries.contains(id.get_string()))
            keptExpiries[id.get_string()] = expiries.at(id.get_string());
    expiries = std::move(keptExpiries);
    return kept;
}

std::shared_ptr<const VerifiedRecoveryBinding> DeviceAccess::recoveryBinding() const
{
    // Throws UnsupportedError when there is no binding. Throws StateError when its device or
    // profile is not this device, or when its public key is absent or differs. Otherwise
    // requireRole checks the current role at the clock's time.
    std::shared_ptr<const VerifiedRecoveryBinding> binding = binding_ ? binding_() : nullptr;
    if (!binding)
        throw UnsupportedError("Восстановление через подтверждённого мастера не настроено");
    if (binding->deviceId() != deviceId_ || binding->profileId() != deviceId_
        || !devicePublicKey_ || binding->devicePublicKey() != *devicePublicKey_)
        throw StateError("Foreign recovery authority");
    binding->requireRole(roleName_(), clock_->nowMs());
    return binding;
}

bool DeviceAccess::consumedReset(const std::string& requestId) const
{
    // Reads state_ as last loaded, so callers load before asking. A missing or non-array field
    // means nothing has been used.
    const json::value* consumed = state_.if_contains("consumed");
    if (!consumed || !consumed->is_array())
        return false;
    for (const json::value& id : consumed->get_array())
        if (id.is_string() && id.get_string() == requestId)
            return true;
    return false;
}

QCoro::Task<void> DeviceAccess::recordRecovery(PasswordKind kind, std::string nonce, std::string requestId)
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    // Reloading first means the new pending entry is built on the current document text.
    co_await load();
    // Checked before the inputs, so a missing or foreign binding fails with its own error.
    const std::shared_ptr<const VerifiedRecoveryBinding> binding = recoveryBinding();
    if (!ready() || !isRequestId(requestId) || !isRecoveryNonce(nonce))
        throw FormatError("Invalid recovery request");

    json::object pending = objectOrEmpty(state_, "pending");
    // Replaces any earlier request of the same kind. Generation, role and binding digest are
    // recorded so replaceApproved refuses the grant once any of them changes.
    pending[passwordKindName(kind)] = json::object{
        {"requestId", requestId},
        {"nonce", nonce},
        {"generation", generation()},
        {"role", roleName_()},
        {"bindingDigest", binding->digest()},
    };
    json::object next = state_;
    next["pending"] = std::move(pending);
    co_await save(std::move(next), stateText_);
}

QCoro::Task<void> DeviceAccess::cancelRecovery(PasswordKind kind)
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    co_await load();
    const std::string name = passwordKindName(kind);
    json::object pending = objectOrEmpty(state_, "pending");
    // Without a document or without a pending entry of this kind, the run ends without writing.
    if (!ready() || !pending.contains(name))
        co_return;
    pending.erase(name);
    json::object next = state_;
    next["pending"] = std::move(pending);
    co_await save(std::move(next), stateText_);
}

QCoro::Task<void> DeviceAccess::checkReplacement(PasswordKind kind, const std::string& newPassword,
                                                 const json::object& state) const
{
    // Counted in UTF-16 units. A 9-unit password fails here before any derivation.
    const size_t length = utf16Length(newPassword);
    if (length < kPasswordMinLength || length > kPasswordMaxLength)
        throw FormatError("Пароль: от 10 до 1024 символов");
    const PasswordKind other = kind == PasswordKind::first ? PasswordKind::second : PasswordKind::first;
    // at throws when the document lacks the other kind's record.
    const json::value otherRecord = state.at(passwordKindName(other));
    const bool equalsOther = co_await passwordMatches(newPassword, otherRecord);
    if (equalsOther)
        throw FormatError("Первый и второй пароли должны различаться");
    const json::value replacedRecord = state.at(passwordKindName(kind));
    const bool unchanged = co_await passwordMatches(newPassword, replacedRecord);
    if (unchanged)
        throw FormatError("Новый пароль должен отличаться от прежнего");
}

void DeviceAccess::requireUnchangedConditions(const std::string& role, const std::string& digest,
                                              int64_t expiresAtMs) const
{
    checkOperation();
    std::shared_ptr<const VerifiedRecoveryBinding> binding;
    try {
        // Any Error from the binding check is reported as the same StateError as a changed
        // condition.
        binding = recoveryBinding();
    } catch (const Error&) {
        throw StateError(kConditionsChanged);
    }
    // A grant whose expiry equals the current time already counts as expired.
    if (roleName_() != role || binding->digest() != digest || expiresAtMs <= clock_->nowMs())
        throw StateError(kConditionsChanged);
}

QCoro::Task<void> DeviceAccess::replaceApproved(PasswordKind kind, json::value grant, std::string newPassword,
                                                SuspendCallback suspend)
{
    const auto self = weak_from_this().lock();
    // The new password is wiped when the coroutine frame goes away, on success or failure alike.
    const WipedSecret password{std::move(newPassword)};
    ExclusiveRun run = beginExclusive();
    co_await load();
    const std::shared_ptr<const VerifiedRecoveryBinding> binding = recoveryBinding();
    const std::string role = roleName_();
    // The text and document are captured right after load. The new document is built from this
    // copy and the copied text is what save receives as expected, even if state_ changes during
    // the awaits below.
    const std::optional<std::string> expectedText = stateText_;
    const json::object state = state_;
    const std::string name = passwordKindName(kind);

    const json::object* pendingAll = objectField(state, "pending");
    const json::object* entry = pendingAll ? objectField(*pendingAll, name) : nullptr;
    // The contains check means a missing generation fails instead of reading the fallback. Role
    // and binding digest must equal the current ones.
    const bool entryMatches = entry && entry->contains("generation")
                              && integerField(*entry, "generation", -1) == generation()
                              && textField(*entry, "role") == role
                              && textField(*entry, "bindingDigest") == binding->digest();
    if (!ready() || !entryMatches)
        throw StateError("Нет соответствующего локального запроса восстановления");

    const json::object body =
        binding->verifyReset(grant, name, textField(*entry, "nonce").value_or(""), clock_->nowMs(),
                             textField(*entry, "requestId").value_or(""), role);
    const std::string requestId(body.at("requestId").as_string());
    const int64_t expiresAtMs = body.at("expiresAtMs").as_int64();
    if (consumedReset(requestId))
        throw StateError("Разрешение уже использовано");

    // The two comparisons and the hashing are slow derivations, so the conditions are checked
    // again afterwards.
    co_await checkReplacement(kind, password.bytes, state);
    json::object record = co_await passwordHash(password.bytes);

    requireUnchangedConditions(role, binding->digest(), expiresAtMs);
    if (suspend)
        co_await suspend();
    // Checked once more after suspend, because it may take an arbitrary time.
    requireUnchangedConditions(role, binding->digest(), expiresAtMs);

    json::object next = state;
    next[name] = std::move(record);
    next["generation"] = generationOf(state) + 1;
    // Both kinds' pending requests are cleared: each recorded the old generation and could no
    // longer match.
    next["pending"] = json::object();
    json::object attempts = objectOrEmpty(state, "attempts");
    // Only this kind's failed-attempt count is reset.
    attempts.erase(name);
    next["attempts"] = std::move(attempts);
    const json::value* consumedValue = state.if_contains("consumed");
    json::array consumed = consumedValue && consumedValue->is_array() ? consumedValue->get_array() : json::array();
    consumed.push_back(json::value(requestId));
    json::object expiries = objectOrEmpty(state, "consumedExpiresAtMs");
    // The expiry is recorded before pruning, so this grant's identifier stays while the grant is
    // still valid.
    expiries[requestId] = expiresAtMs;
    next["consumed"] = pruneConsumed(consumed, expiries, clock_->nowMs());
    next["consumedExpiresAtMs"] = std::move(expiries);
    next["lastReset"] = json::object{
        {"kind", name},
        {"requestId", requestId},
        {"masterId", binding->masterId()},
        {"role", role},
        {"atMs", clock_->nowMs()},
    };
    co_await save(std::move(next), expectedText);
    // Logs out after the write, so the current login also ends.
    logout();
}

} // namespace korvela
