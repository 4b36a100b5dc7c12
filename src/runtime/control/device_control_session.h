#pragma once

// runtime/control: the station's identity, the registry client, enrollment
// with a master and recovery requests. Uses runtime/access and runtime/net.

#include "core/core_notifier.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/access/device_access.h"
#include "runtime/access/recovery_binding.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvela {

class DeviceControlClient;
class DeviceIdentity;
class HttpsClient;
class PrivateFileStore;

inline constexpr std::string_view kControlStateFormat = "korvela-device-control-state/v1";
inline constexpr std::string_view kInvitationFormat = "korvela-device-control-invitation/v1";

struct DeviceControlSessionOptions {
    const Clock* clock = &SystemClock::instance();
    // Makes an HTTPS client trusting exactly the certificates of the PEM text,
    // or the system's roots without one. Tests map hosts to their loopback
    // server here; empty means the station's own clients.
    std::function<std::unique_ptr<HttpsClient>(const std::optional<std::string>& caPem)> transport;
    // Host of the catalogue server that serves the companies' invitations;
    // empty means the build's catalogue host.
    std::string catalogHost;
    // Base64 of the key that signs the registry's packets; empty means the
    // compiled-in trust root.
    std::string trustRoot;
};

// Enrolls the station with a company's master through the registry named in
// a signed invitation, keeps the master's binding, and carries password
// recovery requests (see recovery.cpp). At most one state-changing operation
// runs at a time; a second is refused. Construct through std::make_shared.
class KORVELA_EXPORT DeviceControlSession : public std::enable_shared_from_this<DeviceControlSession> {
public:
    using RoleNameSource = std::function<std::string()>;
    using Options = DeviceControlSessionOptions;

    static constexpr size_t kInvitationLimit = 32'768;
    static constexpr size_t kCaPemLimit = 8192;
    static constexpr int kDownloadTimeoutMs = 8000;

    DeviceControlSession(RoleNameSource roleName, std::shared_ptr<const DeviceIdentity> identity,
                         std::shared_ptr<PrivateFileStore> store, Options options = {});
    DeviceControlSession(const DeviceControlSession&) = delete;
    DeviceControlSession& operator=(const DeviceControlSession&) = delete;
    ~DeviceControlSession();

    CoreNotifier& notifier() { return notifier_; }
    const DeviceIdentity& identity() const { return *identity_; }
    const json::object& state() const { return state_; }
    bool busy() const { return busy_; }

    // Reads the stored state and verifies its invitation and binding; what
    // fails to verify is left unused and named by the problem text.
    QCoro::Task<void> load();

    bool hasInvitation() const;
    std::string enrollmentState() const;
    std::optional<std::string> companyId() const;
    std::optional<std::string> masterId() const;
    std::shared_ptr<const VerifiedRecoveryBinding> binding() const { return binding_; }
    const std::optional<std::string>& problem() const { return problem_; }
    std::shared_ptr<DeviceControlClient> client() const { return client_; }

    // Fetches a company's invitation from the catalogue server and verifies it.
    QCoro::Task<json::object> downloadInvitation(std::string companyId);
    // Verifies an invitation packet and its rules; answers its body.
    json::object verifyInvitation(const json::value& packet) const;

    QCoro::Task<void> enroll(json::object invitation);
    QCoro::Task<void> refreshEnrollment();

    // Password recovery (recovery.cpp).
    std::optional<json::object> pendingReset() const;
    QCoro::Task<void> beginReset(std::shared_ptr<DeviceAccess> access, PasswordKind kind);
    QCoro::Task<json::object> refreshReset();
    QCoro::Task<void> applyReset(std::shared_ptr<DeviceAccess> access, json::value grant, std::string newPassword,
                                 DeviceAccess::SuspendCallback suspend);
    QCoro::Task<void> cancelReset(std::shared_ptr<DeviceAccess> access);
    QCoro::Task<void> reconcileRecovery(std::shared_ptr<DeviceAccess> access);

    void dispose();

private:
    // Marks the session busy for one enrollment or recovery step.
    class ExclusiveRun {
    public:
        explicit ExclusiveRun(DeviceControlSession& session) : session_(&session) { session.busy_ = true; }
        ExclusiveRun(ExclusiveRun&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
        ExclusiveRun(const ExclusiveRun&) = delete;
        ExclusiveRun& operator=(const ExclusiveRun&) = delete;
        ~ExclusiveRun()
        {
            if (session_)
                session_->busy_ = false;
        }

    private:
        DeviceControlSession* session_;
    };

    ExclusiveRun beginExclusive();
    QCoro::Task<void> save(json::object next);
    // A registry client for the invitation; the session's own stays as it is.
    std::shared_ptr<DeviceControlClient> clientFor(const json::object& invitationBody) const;
    void connect(const json::object& invitationBody);
    std::unique_ptr<HttpsClient> transport(const std::optional<std::string>& caPem) const;
    VerifiedRecoveryBinding verifyBinding(const json::value& packet) const;
    std::string signingKey() const;
    bool acceptsReplacement(const json::value& stored, const json::object& body) const;
    QCoro::Task<void> acknowledgeReset();
    QCoro::Task<bool> registryFinished(json::object record, std::exception_ptr cancelFailure);
    json::object stateWith(std::string_view key, json::value value) const;

    RoleNameSource roleName_;
    std::shared_ptr<const DeviceIdentity> identity_;
    std::shared_ptr<PrivateFileStore> store_;
    Options options_;
    CoreNotifier notifier_;

    std::shared_ptr<DeviceControlClient> client_;
    json::object state_;
    std::optional<std::string> stateText_;
    std::shared_ptr<const VerifiedRecoveryBinding> binding_;
    std::optional<json::object> invitation_;
    std::optional<std::string> problem_;
    bool busy_ = false;
    bool closed_ = false;
};

} // namespace korvela
