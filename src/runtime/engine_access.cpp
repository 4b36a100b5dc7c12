// The engine's side of the login gate: creating and binding the device access
// service and following its state.
#include "runtime/engine.h"

#include "core/errors.h"
#include "platform/paths.h"
#include "runtime/access_store.h"

#include <QCoroFuture>
#include <QPromise>

namespace korvela {
namespace {
constexpr const char* kFirstLoginRequired = "Требуется первый вход на этом устройстве";
} // namespace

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
    if (!accessPending_) {
        auto promise = std::make_shared<QPromise<std::shared_ptr<DeviceAccess>>>();
        promise->start();
        accessPending_ = promise->future();
        createAccess(promise);
    }
    const QFuture<std::shared_ptr<DeviceAccess>> pending = *accessPending_;
    std::shared_ptr<DeviceAccess> service = co_await pending;
    co_return service;
}

QCoro::Task<void> Engine::createAccess(std::shared_ptr<QPromise<std::shared_ptr<DeviceAccess>>> promise)
{
    std::shared_ptr<DeviceAccess> service;
    try {
        // No device control session exists in this build, so the service
        // has neither a device key nor a recovery binding.
        auto store = std::make_shared<FileAccessStore>(privateStoreDirectory("access"), "access");
        service = std::make_shared<DeviceAccess>([this] { return std::string(nodeRoleName(role_)); }, localNodeId_,
                                                 std::nullopt, [] { return nullptr; }, std::move(store),
                                                 environment_.accessOptions);
        co_await service->load();
        bindAccess(service);
        accessPending_.reset();
        promise->addResult(service);
    } catch (...) {
        if (service)
            service->dispose();
        accessPending_.reset();
        promise->setException(std::current_exception());
    }
    promise->finish();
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
