// The control session's side of password recovery: the reset request sent to
// the registry, its decision, the replacement through the access service and
// the acknowledgement of a used grant.
#include "runtime/control/device_control.h"
#include "runtime/control/device_control_session.h"
#include "runtime/control/device_identity.h"
#include "runtime/access/document_fields.h"

namespace korvela {
namespace {

// The six states the registry may report for a request; "locally-consumed" is written only by this
// station and is not among them.
bool isResetState(std::string_view state)
{
    return state == "pending" || state == "approved" || state == "rejected" || state == "expired"
           || state == "consumed" || state == "cancelled";
}

// States after which the registry acts no more; "pending" and "approved" are excluded.
bool isFinishedResetState(std::string_view state)
{
    return state == "rejected" || state == "expired" || state == "consumed" || state == "cancelled";
}

// Throws on a missing or unlisted state, so refreshReset never stores a state it cannot interpret.
std::string knownResetState(const json::object& reply)
{
    const std::optional<std::string> state = textField(reply, "state");
    if (!state || !isResetState(*state))
        throw FormatError("Unknown registry state");
    return *state;
}

// Any name other than "second", including a missing one, maps to the first password.
PasswordKind kindNamed(const std::optional<std::string>& name)
{
    return name == "second" ? PasswordKind::second : PasswordKind::first;
}

constexpr int kNotFound = 404;

} // namespace

// Answers a copy of the "reset" record, which callers change and store back through stateWith and
// save.
std::optional<json::object> DeviceControlSession::pendingReset() const
{
    const json::object* record = objectField(state_, "reset");
    return record ? std::optional<json::object>(*record) : std::nullopt;
}

QCoro::Task<void> DeviceControlSession::beginReset(std::shared_ptr<DeviceAccess> access, PasswordKind kind)
{
    // The strong reference keeps the session alive across every suspension below; ExclusiveRun
    // clears busy_ on every exit, thrown ones included.
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    // Local copies keep this request on the binding and client it started with even if the members
    // change while suspended.
    const std::shared_ptr<const VerifiedRecoveryBinding> binding = binding_;
    const std::shared_ptr<DeviceControlClient> client = client_;
    if (!binding || !client)
        throw StateError("Мастер ещё не подтвердил устройство");
    const std::string role = roleName_();
    binding->requireRole(role, options_.clock->nowMs());
    const std::string kindName = passwordKindName(kind);

    std::optional<json::object> existing = pendingReset();
    // A stored record is reused only for the same kind, role and binding digest; for example, an
    // unfinished "first" request blocks a "second" one until it is finished or cancelled.
    if (existing
        && (textField(*existing, "kind") != kindName || textField(*existing, "role") != role
            || textField(*existing, "bindingDigest") != binding->digest()))
        throw StateError("Сначала завершите или отмените предыдущий запрос");
    json::object record = existing ? *existing
                                   : json::object{{"kind", kindName},
                                                  {"role", role},
                                                  {"bindingDigest", binding->digest()},
                                                  {"nonce", controlNonce()}};
    // Saved before anything is sent, so that a retry reuses the same nonce.
    json::object created = stateWith("reset", record);
    co_await save(std::move(created));

    // Read back from the saved record, so a retry sends the nonce the registry may already have
    // seen.
    const std::string nonce = textField(record, "nonce").value_or("");
    QCoro::Task<json::object> request = client->requestReset(binding, kindName, nonce, role);
    const json::object reply = co_await std::move(request);
    const std::optional<std::string> id = textField(reply, "id");
    // The reply must carry an id and echo the kind, role and nonce just sent; anything else is
    // refused before it touches local state.
    if (!id || textField(reply, "kind") != kindName || textField(reply, "role") != role
        || textField(reply, "nonce") != nonce)
        throw FormatError("Foreign reset request");
    // Registered even under a state the station does not know: the id is
    // kept, so that a later check asks about this request instead of a new one.
    const std::optional<std::string> state = textField(reply, "state");
    const bool known = state && isResetState(*state);

    // The access service records the request before the session stores its id.
    co_await access->recordRecovery(kind, nonce, *id);
    record["id"] = *id;
    record["state"] = known ? *state : std::string("pending");
    json::object registered = stateWith("reset", record);
    co_await save(std::move(registered));
    // The error comes only after the id is saved, so a later status check can still reach this
    // request.
    if (!known)
        throw FormatError("Unknown registry state");
}

QCoro::Task<json::object> DeviceControlSession::refreshReset()
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    const std::shared_ptr<const VerifiedRecoveryBinding> binding = binding_;
    const std::shared_ptr<DeviceControlClient> client = client_;
    std::optional<json::object> record = pendingReset();
    const std::optional<std::string> id = record ? textField(*record, "id") : std::nullopt;
    const std::string role = roleName_();
    // Status is asked only for a request with an id that belongs to the current binding and role.
    if (!id || !binding || !client || textField(*record, "bindingDigest") != binding->digest()
        || textField(*record, "role") != role)
        throw StateError("Нет запроса для текущей роли и устройства");

    const std::string nonce = textField(*record, "nonce").value_or("");
    QCoro::Task<json::object> status = client->resetOperation(binding, nonce, "status", *id);
    json::object reply = co_await std::move(status);
    const std::string state = knownResetState(reply);
    // An approved grant is verified against kind, nonce, current time, id and role before the
    // state is saved; a failed check throws and the stored record keeps its previous state.
    if (state == "approved") {
        const json::value grant = reply.contains("grant") ? reply.at("grant") : json::value();
        binding->verifyReset(grant, textField(*record, "kind").value_or(""), nonce, options_.clock->nowMs(), *id,
                             role);
    }
    (*record)["state"] = state;
    json::object next = stateWith("reset", *record);
    co_await save(std::move(next));
    co_return reply;
}

QCoro::Task<void> DeviceControlSession::applyReset(std::shared_ptr<DeviceAccess> access, json::value grant,
                                                   std::string newPassword, DeviceAccess::SuspendCallback suspend)
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    std::optional<json::object> record = pendingReset();
    // Only the role is compared here; the grant itself is checked inside replaceApproved.
    if (!record || !binding_ || textField(*record, "role") != roleName_())
        throw StateError("Запрос восстановления изменился");

    const PasswordKind kind = kindNamed(textField(*record, "kind"));
    const std::optional<std::string> id = textField(*record, "id");
    // A grant used before must not pass for this replacement below.
    co_await access->load();
    // If the id was already consumed before this attempt, a consumed mark seen after a failure
    // proves nothing about this attempt.
    const bool consumedBefore = id && access->consumedReset(*id);
    std::exception_ptr failure;
    try {
        co_await access->replaceApproved(kind, std::move(grant), std::move(newPassword), std::move(suspend));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The password may have been replaced after all (a late cancellation
        // fails once the document is written).
        co_await access->load();
        // A failure counts as success only when this attempt newly consumed the id; the session is
        // then logged out because the password changed.
        if (consumedBefore || !id || !access->consumedReset(*id))
            std::rethrow_exception(failure);
        access->logout();
    }
    // From here the password is already changed, so a failure in saving or acknowledging is
    // reported through problem_ and listeners instead of being thrown.
    try {
        (*record)["state"] = "locally-consumed";
        json::object next = stateWith("reset", *record);
        co_await save(std::move(next));
        co_await acknowledgeReset();
    } catch (...) {
        problem_ = "Пароль изменён. Подтверждение получения будет отправлено при следующем открытии.";
        notifier_.notifyListeners();
    }
}

// Errors are swallowed here; callers continue whether or not the registry heard back.
QCoro::Task<void> DeviceControlSession::acknowledgeReset()
{
    try {
        const std::optional<json::object> record = pendingReset();
        const std::shared_ptr<const VerifiedRecoveryBinding> binding = binding_;
        const std::shared_ptr<DeviceControlClient> client = client_;
        // Acts only on a record marked "locally-consumed" while a binding and client exist.
        if (!record || textField(*record, "state") != "locally-consumed" || !binding || !client)
            co_return;
        const std::string nonce = textField(*record, "nonce").value_or("");
        const std::string id = textField(*record, "id").value_or("");
        QCoro::Task<json::object> consume = client->resetOperation(binding, nonce, "consume", id);
        co_await std::move(consume);
        // The record is replaced by a null value only after the registry accepted the consume.
        json::object next = stateWith("reset", json::value());
        co_await save(std::move(next));
    } catch (...) {
        // The record stays "locally-consumed"; the next recovery flow sends it again.
    }
}

QCoro::Task<bool> DeviceControlSession::registryFinished(json::object record, std::exception_ptr cancelFailure)
{
    // Only an answer of the registry counts: a network failure proves nothing.
    try {
        // Rethrowing sorts the cancel failure: 404 means the registry no longer knows the request,
        // other registry statuses lead to a status query, and anything else counts as unfinished.
        std::rethrow_exception(cancelFailure);
    } catch (const RegistryStatusError& refusal) {
        if (refusal.status() == kNotFound)
            co_return true;
    } catch (...) {
        co_return false;
    }
    const std::shared_ptr<const VerifiedRecoveryBinding> binding = binding_;
    const std::shared_ptr<DeviceControlClient> client = client_;
    const std::string nonce = textField(record, "nonce").value_or("");
    const std::string id = textField(record, "id").value_or("");
    try {
        QCoro::Task<json::object> status = client->resetOperation(binding, nonce, "status", id);
        const json::object reply = co_await std::move(status);
        const std::optional<std::string> state = textField(reply, "state");
        // Finished only for one of the four final states; a 404 here also counts as finished.
        co_return state && isFinishedResetState(*state);
    } catch (const RegistryStatusError& refusal) {
        co_return refusal.status() == kNotFound;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> DeviceControlSession::cancelReset(std::shared_ptr<DeviceAccess> access)
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    const std::optional<json::object> record = pendingReset();
    if (!record)
        co_return;
    const std::shared_ptr<const VerifiedRecoveryBinding> binding = binding_;
    const std::shared_ptr<DeviceControlClient> client = client_;
    const std::optional<std::string> id = textField(*record, "id");
    // Without an id the request never reached the registry, so only the local records are cleared.
    if (binding && client && id) {
        std::exception_ptr failure;
        try {
            const std::string nonce = textField(*record, "nonce").value_or("");
            QCoro::Task<json::object> cancel = client->resetOperation(binding, nonce, "cancel", *id);
            co_await std::move(cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A request the registry reports finished or does not know any
            // more can never be cancelled there; only the local records keep it.
            const bool finished = co_await registryFinished(*record, failure);
            if (!finished)
                std::rethrow_exception(failure);
        }
    }
    const PasswordKind kind = kindNamed(textField(*record, "kind"));
    // The access service drops its recovery record before the session clears its own.
    co_await access->cancelRecovery(kind);
    json::object next = stateWith("reset", json::value());
    co_await save(std::move(next));
}

// Catches up a record whose grant the access service already reports consumed, as when applyReset
// changed the password but its save or acknowledgement failed.
QCoro::Task<void> DeviceControlSession::reconcileRecovery(std::shared_ptr<DeviceAccess> access)
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    co_await access->load();
    std::optional<json::object> record = pendingReset();
    const std::optional<std::string> id = record ? textField(*record, "id") : std::nullopt;
    // Nothing is done without an id, or while the access service has no consumption under that id.
    if (!id || !access->consumedReset(*id))
        co_return;
    if (textField(*record, "state") != "locally-consumed") {
        (*record)["state"] = "locally-consumed";
        json::object next = stateWith("reset", *record);
        co_await save(std::move(next));
    }
    co_await acknowledgeReset();
}

} // namespace korvela
