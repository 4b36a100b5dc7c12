// The engine's side of the login gate: creating and binding the device access
// service and following its state.
#include "runtime/engine.h"

#include "core/errors.h"
#include "platform/paths.h"
#include "runtime/access_store.h"

#include <QCoroSignal>

namespace korvela {
namespace {
constexpr const char* kFirstLoginRequired = "Требуется первый вход на этом устройстве";
} // namespace

// One creation of the access service that concurrent callers share: each
// waits for settled() and then takes the service or the failure.
class PendingCreation : public QObject {
    Q_OBJECT

public:
    void succeed(std::shared_ptr<DeviceAccess> service)
    {
        service_ = std::move(service);
        settle();
    }
    void fail(std::exception_ptr failure)
    {
        failure_ = failure;
        settle();
    }

    QCoro::Task<std::shared_ptr<DeviceAccess>> result()
    {
        if (!settled_)
            co_await qCoro(this, &PendingCreation::settled);
        if (failure_)
            std::rethrow_exception(failure_);
        std::shared_ptr<DeviceAccess> service = service_;
        co_return service;
    }

signals:
    void settled();

private:
    void settle()
    {
        settled_ = true;
        emit settled();
    }

    bool settled_ = false;
    std::shared_ptr<DeviceAccess> service_;
    std::exception_ptr failure_;
};

bool Engine::authenticated() const
{
    return access_ && access_->authenticated();
}

std::string Engine::privateStoreDirectory(const std::string& name) const
{
    const std::string root =
        environment_.supportDirectory.empty() ? applicationSupportDirectory() : environment_.supportDirectory;
    return root + "/engine-next/" + name;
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
    std::shared_ptr<PendingCreation> pending = accessPending_;
    if (!pending) {
        pending = std::make_shared<PendingCreation>();
        accessPending_ = pending;
        createAccess(pending);
    }
    std::shared_ptr<DeviceAccess> service = co_await pending->result();
    co_return service;
}

QCoro::Task<void> Engine::createAccess(std::shared_ptr<PendingCreation> pending)
{
    std::shared_ptr<DeviceAccess> service;
    try {
        // No device control session exists in this build, so the service
        // has neither a device key nor a recovery binding.
        auto store = std::make_shared<FileAccessStore>(privateStoreDirectory("access"), "access");
        service = std::make_shared<DeviceAccess>([this] { return std::string(nodeRoleName(role_)); }, localNodeId_,
                                                 std::nullopt, [] { return nullptr; }, std::move(store),
                                                 DeviceAccessOptions{environment_.clock,
                                                                     environment_.passwordDerivation,
                                                                     [this](const std::string& kind,
                                                                            const std::string& severity,
                                                                            json::object detail) {
                                                                         journal(kind, "access", severity, "",
                                                                                 std::move(detail));
                                                                     }});
        co_await service->load();
        bindAccess(service);
        accessPending_.reset();
        pending->succeed(service);
    } catch (...) {
        if (service)
            service->dispose();
        accessPending_.reset();
        pending->fail(std::current_exception());
    }
}

void Engine::bindAccess(std::shared_ptr<DeviceAccess> access)
{
    if (access->deviceId() != localNodeId_)
        throw StateError("Foreign access service");
    if (access == access_)
        return;
    seenAuthenticated_.reset();
    seenGeneration_.reset();
    if (access_) {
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
    if (seenAuthenticated_ == isAuthenticated && seenGeneration_ == generation)
        return;
    seenAuthenticated_ = isAuthenticated;
    seenGeneration_ = generation;
    ++dataRevision_;
    notifyListeners();
}

QCoro::Task<void> Engine::requireFirst()
{
    if (!authenticated())
        throw StateError(kFirstLoginRequired);
    const std::shared_ptr<DeviceAccess> service = access_;
    co_await service->requireFirst();
}

QCoro::Task<void> Engine::suspendForRecovery()
{
    // Nothing to suspend: no action source is ever attached.
    co_return;
}

} // namespace korvela

#include "engine_access.moc"
