#pragma once

// runtime/access: the two device passwords, their private store and the
// master's approvals that password recovery relies on. Uses runtime/async.

#include "core/core_notifier.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/access/password_record.h"

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QTimer;

namespace korvela {

class AccessStore;
class VerifiedRecoveryBinding;

enum class PasswordKind { first, second };

// Keeps the used grants' identifiers that must stay refused: those whose grant
// has not expired (per `expiries`, id -> expiresAtMs, pruned alongside) and
// the most recent ones, never more than DeviceAccess::kConsumedLimit.
KORVELA_EXPORT json::array pruneConsumed(const json::array& consumed, json::object& expiries, int64_t nowMs);

// "first" / "second": the keys of the access document and of recovery requests.
std::string passwordKindName(PasswordKind kind);

inline constexpr std::string_view kAccessDocumentFormat = "korvela-device-access/v1";

// Told of every login, failed login, refusal while blocked, block and
// logout, for the station's journal: the event's kind ("login",
// "login.failed", "login.refused", "login.blocked", "logout", and the same
// for the second password as "confirmation", "confirmation.failed", ...),
// its severity and a detail that never holds a password.
using AccessEventSink = std::function<void(const std::string& kind, const std::string& severity, json::object detail)>;

struct DeviceAccessOptions {
    const Clock* clock = &SystemClock::instance();
    // Tests give a cheaper derivation where the iteration count is not what
    // they check; the station always uses the standard one.
    PasswordDerivation derivation = standardPasswordDerivation;
    AccessEventSink events;
};

// Guards the station with two local passwords, stored only as salted PBKDF2
// records in the access document. The first password logs the operator in
// for one hour; the login lives only in memory and ends when the document's
// generation changes (another copy recovered a password), on logout, on
// disposal, or when the hour has passed (noticed by a refresh every second).
// Setup and login are exclusive: a second one is refused, never queued.
//
// Construct it through std::make_shared: running operations keep the service
// alive while they wait.
class KORVELA_EXPORT DeviceAccess : public std::enable_shared_from_this<DeviceAccess> {
public:
    using RoleNameSource = std::function<std::string()>;
    using BindingSource = std::function<std::shared_ptr<const VerifiedRecoveryBinding>()>;

    static constexpr int64_t kLoginDurationMs = 3'600'000;
    static constexpr int64_t kAttemptWindowMs = 60'000;
    static constexpr int64_t kBlockMs = 60'000;
    static constexpr int kAttemptLimit = 5;
    static constexpr int kRefreshIntervalMs = 1000;
    static constexpr size_t kPasswordMinLength = 10;

    using Options = DeviceAccessOptions;

    // No disk access: the state is empty and nobody is logged in.
    DeviceAccess(RoleNameSource roleName, std::string deviceId, std::optional<std::string> devicePublicKey,
                 BindingSource binding, std::shared_ptr<AccessStore> store, Options options = {});
    DeviceAccess(const DeviceAccess&) = delete;
    DeviceAccess& operator=(const DeviceAccess&) = delete;
    ~DeviceAccess();

    // The node identifier this service belongs to.
    const std::string& deviceId() const { return deviceId_; }
    const std::optional<std::string>& devicePublicKey() const { return devicePublicKey_; }
    CoreNotifier& notifier() { return notifier_; }

    // Reads and checks the document; a failure logs out.
    QCoro::Task<void> load();

    bool ready() const;
    bool authenticated() const;
    int64_t generation() const;
    bool busy() const { return busy_; }
    bool closed() const { return closed_; }

    // The document as last read or written (empty without a document) and its
    // exact text (none without a document).
    const json::object& state() const { return state_; }
    const std::optional<std::string>& stateText() const { return stateText_; }

    // Creates the document with both passwords; never logs in by itself.
    QCoro::Task<void> setup(std::string first, std::string second);
    // Checks the first password and logs in for one hour.
    QCoro::Task<void> login(std::string password);
    void logout();
    // Reloads; completes while logged in, otherwise logs out and fails.
    QCoro::Task<void> requireFirst();
    // Checks the second password of a logged-in operator before a command
    // goes out; exclusive. Wrong entries are counted and block the second
    // password for a minute exactly as the first password's do.
    QCoro::Task<void> confirmSecond(std::string password);
    // When the second password was last confirmed during the present login;
    // none before the first confirmation and after every logout.
    std::optional<int64_t> secondConfirmedAtMs() const { return authenticated() ? secondConfirmedAtMs_ : std::nullopt; }
    // The running setup or login fails at its next check.
    void cancelPending();
    void dispose();

    QCoro::Task<json::object> passwordHash(std::string password) const;
    QCoro::Task<bool> passwordMatches(std::string password, json::value record) const;

    // Password recovery through the master's reset grants. The three changes
    // are exclusive runs.
    using SuspendCallback = std::function<QCoro::Task<void>()>;
    // Most identifiers of used grants kept in "consumed"; those whose grant
    // may still be valid, and the most recent ones, are kept first.
    static constexpr size_t kConsumedLimit = 256;
    static constexpr size_t kConsumedRecent = 32;

    // The verified binding after checking that it names this device and key
    // and covers the current role now.
    std::shared_ptr<const VerifiedRecoveryBinding> recoveryBinding() const;
    // Remembers an open reset request under "pending"/<kind>.
    QCoro::Task<void> recordRecovery(PasswordKind kind, std::string nonce, std::string requestId);
    // Drops the kind's pending request, when there is one.
    QCoro::Task<void> cancelRecovery(PasswordKind kind);
    // Replaces the kind's password with an approved grant; the generation
    // rises, every login ends and the grant is remembered as used.
    QCoro::Task<void> replaceApproved(PasswordKind kind, json::value grant, std::string newPassword,
                                      SuspendCallback suspend);
    bool consumedReset(const std::string& requestId) const;

private:
    // Marks the service busy for the lifetime of one exclusive operation,
    // remembering the cancel counter it started with.
    class ExclusiveRun {
    public:
        explicit ExclusiveRun(DeviceAccess& access) : access_(&access)
        {
            access.busy_ = true;
            access.runCancelCounter_ = access.cancelCounter_;
        }
        ExclusiveRun(ExclusiveRun&& other) noexcept : access_(std::exchange(other.access_, nullptr)) {}
        ExclusiveRun(const ExclusiveRun&) = delete;
        ExclusiveRun& operator=(const ExclusiveRun&) = delete;
        ~ExclusiveRun()
        {
            if (access_)
                access_->busy_ = false;
        }

    private:
        DeviceAccess* access_;
    };

    ExclusiveRun beginExclusive();
    void checkOperation() const;
    QCoro::Task<void> save(json::object next, std::optional<std::string> expected);
    json::object decode(const std::optional<std::string>& text) const;
    void checkAttemptLimit(PasswordKind kind) const;
    bool blocked(PasswordKind kind) const;
    // Checks `password` against the kind's record, counting a failure; fails
    // with `wrongMessage` when it does not match.
    QCoro::Task<void> checkPassword(PasswordKind kind, const std::string& password, const char* wrongMessage);
    void report(const std::string& kind, const std::string& severity) const;
    QCoro::Task<void> recordAttempt(PasswordKind kind, bool success);
    void startRefresh();
    QCoro::Task<void> refreshSession();
    static int64_t generationOf(const json::object& document);
    QCoro::Task<void> checkReplacement(PasswordKind kind, const std::string& newPassword,
                                       const json::object& state) const;
    void requireUnchangedConditions(const std::string& role, const std::string& digest, int64_t expiresAtMs) const;

    RoleNameSource roleName_;
    std::string deviceId_;
    std::optional<std::string> devicePublicKey_;
    BindingSource binding_;
    std::shared_ptr<AccessStore> store_;
    const Clock* clock_;
    PasswordDerivation derivation_;
    AccessEventSink events_;
    CoreNotifier notifier_;

    json::object state_;
    std::optional<std::string> stateText_;

    std::optional<int64_t> authenticatedGeneration_;
    std::optional<int64_t> expiresAtMs_;
    std::optional<int64_t> secondConfirmedAtMs_;
    std::unique_ptr<QTimer> refreshTimer_;

    bool busy_ = false;
    bool refreshing_ = false;
    bool closed_ = false;
    int64_t loginSerial_ = 0;
    int64_t cancelCounter_ = 0;
    int64_t runCancelCounter_ = 0;
};

} // namespace korvela
