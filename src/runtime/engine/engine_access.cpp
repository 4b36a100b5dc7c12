// The engine's side of the login gate: creating and binding the device access
// service and following its state.
#include "runtime/engine/engine.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/paths.h"
#include "runtime/access/access_store.h"
#include "runtime/control/device_identity.h"
#include "runtime/async/pending_creation.h"

namespace korvela {
namespace {
// The error requireFirst throws while no operator is logged in; requireAlarmOperator in the alarms
// code reaches it through requireFirst.
constexpr const char* kFirstLoginRequired = "Требуется первый вход на этом устройстве";
} // namespace

bool Engine::authenticated() const
{
    // False while no service is bound, so a station whose access creation is still under way or
    // has failed counts as logged out.
    return access_ && access_->authenticated();
}

std::string privateStoreDirectoryUnder(const std::string& supportDirectory, const std::string& name)
{
    // Plain concatenation: a root of "/data" and the name "access" give
    // "/data/engine-next/access". An empty root would give "/engine-next/access", which is why
    // privateStoreDirectory substitutes the platform directory first.
    return supportDirectory + "/engine-next/" + name;
}

std::string Engine::privateStoreDirectory(const std::string& name) const
{
    const std::string root =
        environment_.supportDirectory.empty() ? applicationSupportDirectory() : environment_.supportDirectory;
    return privateStoreDirectoryUnder(root, name);
}

QCoro::Task<std::shared_ptr<DeviceAccess>> Engine::access()
{
    if (access_) {
        // A copy: GCC 12 moves from a member named in co_return.
        std::shared_ptr<DeviceAccess> bound = access_;
        co_return bound;
    }
    // Held here: the engine forgets the creation once it has settled, which
    // may happen before createAccess first suspends.
    std::shared_ptr<PendingCreation<DeviceAccess>> pending = accessPending_;
    // No creation under way: this caller starts one detached, and every caller until it settles
    // awaits the same PendingCreation instead of building a second service.
    if (!pending) {
        pending = std::make_shared<PendingCreation<DeviceAccess>>();
        accessPending_ = pending;
        runDetached(createAccess(pending), "Engine::createAccess");
    }
    // Each waiting caller gets the same service or the same exception. Because createAccess clears
    // accessPending_ on failure, the next call starts a new creation.
    std::shared_ptr<DeviceAccess> service = co_await pending->result();
    co_return service;
}

QCoro::Task<void> Engine::createAccess(std::shared_ptr<PendingCreation<DeviceAccess>> pending)
{
    std::shared_ptr<DeviceAccess> service;
    try {
        // Without a control session the service has neither a device key nor
        // a recovery binding; local login works all the same.
        std::shared_ptr<DeviceControlSession> control;
        try {
            control = co_await this->control();
        } catch (...) {
        }
        std::optional<std::string> devicePublicKey;
        // The default source yields no recovery binding, which is what the service gets when the
        // control session could not be had.
        DeviceAccess::BindingSource binding = [] { return nullptr; };
        if (control) {
            devicePublicKey = control->identity().devicePublicKey();
            // The session is held weakly so the access service does not keep it alive; once it is
            // gone the binding reads as null.
            binding = [weak = std::weak_ptr<DeviceControlSession>(control)]()
                -> std::shared_ptr<const VerifiedRecoveryBinding> {
                const std::shared_ptr<DeviceControlSession> session = weak.lock();
                return session ? session->binding() : nullptr;
            };
        }
        auto store = std::make_shared<FileAccessStore>(privateStoreDirectory("access"), "access");
        // Taken before the store is moved into the service, so the error for an unreadable
        // document can name the file.
        const std::string documentPath = store->documentPath();
        // The role is read through a callback, so a later chooseRole is seen without rebuilding
        // the service. Events the service reports are journalled under the "access" topic with an
        // empty direction.
        service = std::make_shared<DeviceAccess>([this] { return std::string(nodeRoleName(role_)); }, localNodeId_,
                                                 std::move(devicePublicKey), std::move(binding), std::move(store),
                                                 DeviceAccessOptions{environment_.clock,
                                                                     environment_.passwordDerivation,
                                                                     [this](const std::string& kind,
                                                                            const std::string& severity,
                                                                            json::object detail) {
                                                                         journal(kind, "access", severity, "",
                                                                                 std::move(detail));
                                                                     }});
        try {
            co_await service->load();
        } catch (const DiskFullError&) {
            // A full disk passes through unchanged rather than being reported as an unreadable
            // access document.
            throw;
        } catch (const Error& error) {
            // What the document holds is refused; a failing disk or directory
            // (a system error) says so itself.
            throw unreadableAccess(documentPath, error);
        }
        // Binding before clearing accessPending_ and resolving the pending means every caller,
        // waiting or new, already finds access_ set.
        bindAccess(service);
        accessPending_.reset();
        pending->succeed(service);
    } catch (...) {
        // A service that was built but failed to load or bind is disposed before the failure
        // reaches the waiting callers.
        if (service)
            service->dispose();
        accessPending_.reset();
        pending->fail(std::current_exception());
    }
}

// A damaged access document is never replaced by the station: a new one
// would let anyone set new passwords. The cause goes to the log and the
// journal (it names no secret); the operator learns the way back.
StateError Engine::unreadableAccess(const std::string& path, const std::exception& error)
{
    qWarning("Access document %s cannot be used: %s", path.c_str(), error.what());
    journal("access.unreadable", "access", "error", "", {{"file", path}, {"cause", error.what()}});
    return StateError("Файл доступа " + path + " не читается (" + error.what()
                      + "). Вход и защищённые настройки недоступны. Администратор станции перемещает этот файл "
                        "в сторону (не удаляя) и перезапускает станцию, после чего пароли задаются заново; "
                        "порядок описан в README, «Damaged station files».");
}

void Engine::bindAccess(std::shared_ptr<DeviceAccess> access)
{
    // A service created for another node identifier is refused before anything changes, so the
    // current binding stays as it was.
    if (access->deviceId() != localNodeId_)
        throw StateError("Foreign access service");
    // Binding the same service again leaves the remembered login state untouched and notifies
    // nobody.
    if (access == access_)
        return;
    // Forgetting what was seen makes the accessChanged call below always count as a change.
    // Binding a new service therefore always advances dataRevision_ and notifies once.
    seenAuthenticated_.reset();
    seenGeneration_.reset();
    if (access_) {
        // The old service stops calling this engine and is disposed before the new one takes its
        // place.
        access_->notifier().removeListener({this});
        access_->dispose();
    }
    access_ = std::move(access);
    access_->notifier().addListener({this}, [this] { accessChanged(); });
    accessChanged();
}

void Engine::accessChanged()
{
    const bool isAuthenticated = authenticated();
    const int64_t generation = access_ ? access_->generation() : 0;
    // Notifications that change neither the login state nor the generation are ignored. For
    // example, a second notification while still logged in at generation 3 adds no revision and no
    // changed().
    if (seenAuthenticated_ == isAuthenticated && seenGeneration_ == generation)
        return;
    seenAuthenticated_ = isAuthenticated;
    seenGeneration_ = generation;
    // Views that compare the data revision see the login change and redraw.
    ++dataRevision_;
    notifyListeners();
}

QCoro::Task<void> Engine::requireFirst()
{
    if (!authenticated())
        throw StateError(kFirstLoginRequired);
    // Copied before suspending, so the awaited service stays alive even if bindAccess replaces
    // access_ meanwhile.
    const std::shared_ptr<DeviceAccess> service = access_;
    co_await service->requireFirst();
}

QCoro::Task<std::shared_ptr<DeviceControlSession>> Engine::control()
{
    if (control_) {
        std::shared_ptr<DeviceControlSession> loaded = control_;
        co_return loaded;
    }
    std::shared_ptr<PendingCreation<DeviceControlSession>> pending = controlPending_;
    // The same sharing as access(): one detached createControl serves every concurrent caller.
    if (!pending) {
        pending = std::make_shared<PendingCreation<DeviceControlSession>>();
        controlPending_ = pending;
        runDetached(createControl(pending), "Engine::createControl");
    }
    std::shared_ptr<DeviceControlSession> session = co_await pending->result();
    co_return session;
}

QCoro::Task<void> Engine::createControl(std::shared_ptr<PendingCreation<DeviceControlSession>> pending)
{
    std::shared_ptr<const DeviceIdentity> identity;
    try {
        auto identityStore = std::make_shared<PrivateFileStore>(privateStoreDirectory("device-identity"));
        identity = co_await DeviceIdentity::open(std::move(identityStore), localNodeId_, environment_.clock);
    } catch (...) {
        // Kept failed: the identity does not repair itself while the program runs.
        pending->fail(std::current_exception());
        co_return;
    }
    std::shared_ptr<DeviceControlSession> session;
    try {
        DeviceControlSessionOptions options = environment_.control;
        // The session's clock is forced to the engine's, whatever the options carried.
        options.clock = environment_.clock;
        session = std::make_shared<DeviceControlSession>(
            [this] { return std::string(nodeRoleName(role_)); }, identity,
            std::make_shared<PrivateFileStore>(privateStoreDirectory("device-control")), std::move(options));
        co_await session->load();
        // Stored before the pending is cleared and resolved, so later callers take the fast path
        // at the top of control().
        control_ = session;
        controlPending_.reset();
        pending->succeed(session);
    } catch (...) {
        if (session)
            session->dispose();
        controlPending_.reset();
        pending->fail(std::current_exception());
    }
}

QCoro::Task<void> Engine::suspendForRecovery()
{
    // Nothing to suspend: no action source is ever attached.
    co_return;
}

} // namespace korvela

