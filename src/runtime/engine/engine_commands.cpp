// The engine's side of commands: what a command would send and where, and
// the second password that confirms it before it goes out.
#include "runtime/engine/engine.h"

#include "core/errors.h"
#include "runtime/commands/action_intent.h"
#include "runtime/access/password_record.h"
#include "runtime/sources/live_sources.h"
#include "runtime/sources/station_connections.h"
#include "scenario/package.h"

#include <QPointer>

namespace korvela {
namespace {

constexpr const char* kCommandNotConfirmed = "Доступ к команде не подтверждён";
constexpr const char* kSecondPasswordRequired = "Команда не подтверждена вторым паролем";
constexpr const char* kCommandVoided = "Действие отменено или срок подтверждения истёк";

std::string textAt(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// "topic — host:port" for a driver that talks to a broker; the host and
// port come from the station's own connection of that driver.
std::string destinationOf(const DriverConfig& driver, const json::object* connection)
{
    const std::string topic = textAt(driver.description, "commandTopic");
    if (topic.empty())
        return {};
    std::string destination = topic;
    const std::string host = connection ? textAt(*connection, "host") : std::string();
    if (!host.empty()) {
        destination += " — " + host;
        if (const json::value* port = connection->if_contains("port"); port && port->is_int64())
            destination += ":" + std::to_string(port->get_int64());
    }
    return destination;
}

} // namespace

// Looks up scenario.actions[actionId] in the loaded package. It gives null when there is no
// package, when "actions" is missing or not an object, when the id is unknown, or when the entry
// is not an object. The preview, the password confirmation and requireConfirmation all depend on
// this lookup.
const json::object* Engine::actionDeclaration(const std::string& actionId) const
{
    const json::value* actions = package_ ? package_->scenario().if_contains("actions") : nullptr;
    const json::value* declaration = actions && actions->is_object() ? actions->get_object().if_contains(actionId)
                                                                     : nullptr;
    return declaration ? declaration->if_object() : nullptr;
}

// The window is open only when the preference is nonzero and the access service holds a
// second-password time. The current time must also lie in the half-open range from that time to
// that time plus the window. Example: window 60000 and confirmed at 1000 gives open at 60999,
// closed at 61000, and closed at 999.
bool Engine::confirmationWindowOpen() const
{
    const int64_t windowMs = commandConfirmationWindowMs(*environment_.preferences);
    const std::optional<int64_t> confirmedAt = access_ ? access_->secondConfirmedAtMs() : std::nullopt;
    if (windowMs == 0 || !confirmedAt)
        return false;
    const int64_t now = environment_.clock->nowMs();
    // A wall clock set back does not stretch the window.
    return now >= *confirmedAt && now - *confirmedAt < windowMs;
}

// The command and value come from the declaration, and the driver fields come from the first
// connected source that carries the action. An unknown action keeps command, value and driver
// fields empty but still reports whether confirmation is needed.
CommandPreview Engine::commandPreview(const std::string& actionId) const
{
    CommandPreview preview;
    preview.actionId = actionId;
    const json::object* declaration = actionDeclaration(actionId);
    if (declaration) {
        preview.command = textAt(*declaration, "action");
        if (const json::value* value = declaration->if_contains("value"))
            preview.value = *value;
    }
    // The same driver the command would go to: the first connected one that carries it.
    if (sources_ && package_) {
        for (const auto& source : sources_->sources()) {
            if (source->state() != SourceState::connected || !source->carries(actionId))
                continue;
            const DriverConfig& driver = source->config();
            preview.driverId = driver.id;
            preview.driverKind = driver.kind;
            const json::object* connection
                = connections_ ? connections_->driver(package_->companyId(), scenarioIdOf(*package_), driver.id)
                               : nullptr;
            preview.destination = destinationOf(driver, connection);
            break;
        }
    }
    // A missing declaration is never exempt, so an unknown action needs confirmation unless the
    // window is open.
    preview.confirmationRequired = !(declaration && confirmationExempt(*declaration)) && !confirmationWindowOpen();
    return preview;
}

QCoro::Task<CommandPreview> Engine::previewCommand(std::string actionId)
{
    co_return commandPreview(actionId);
}

// Checks the first login, then the second password, and then returns a token from confirmations_.
// The token is bound to the action, the data revision and the current time, and the caller passes
// it back through executeConfirmed.
QCoro::Task<std::string> Engine::confirmCommand(std::string actionId, std::string password)
{
    const WipedSecret entered{std::move(password)};
    // The pointer turns null if the engine is destroyed during an await, which is why it is tested
    // after each co_await before any member is used.
    QPointer<Engine> self(this);
    // The revision is captured before the first await, so a bump at any point during either wait
    // voids the confirmation.
    const int64_t revision = dataRevision_;
    co_await requireFirst();
    if (!self || !actionDeclaration(actionId))
        throw StateError(kCommandNotConfirmed);
    // A local copy keeps the service alive across the await even if bindAccess replaces access_ in
    // the meantime.
    const std::shared_ptr<DeviceAccess> access = access_;
    QCoro::Task<void> confirming = access->confirmSecond(entered.bytes);
    co_await std::move(confirming);
    // A logout or a new scenario while the password was checked voids it.
    if (!self || dataRevision_ != revision)
        throw StateError(kCommandVoided);
    // The token carries the current revision, which equals the captured one here, so a later bump
    // of dataRevision_ stops it from being redeemed against the new state.
    co_return confirmations_.issue(actionId, dataRevision_, environment_.clock->nowMs());
}

// The token and the operator's chosen value travel to execute on a fresh ActionIntent built on the
// engine's clock.
QCoro::Task<json::object> Engine::executeConfirmed(std::string actionId, std::string confirmation,
                                                   json::value chosen)
{
    auto intent = std::make_shared<ActionIntent>(*environment_.clock);
    intent->setConfirmation(std::move(confirmation));
    intent->setChosenValue(std::move(chosen));
    QCoro::Task<json::object> running = execute(std::move(actionId), std::move(intent));
    json::object result = co_await std::move(running);
    co_return result;
}

// Three ways pass, tried in order: the action is exempt, the intent's token redeems for this
// action and revision, or the second-password window is still open. Otherwise the second-password
// error is thrown.
void Engine::requireConfirmation(const std::string& actionId, const ActionIntent& intent)
{
    const json::object* declaration = actionDeclaration(actionId);
    if (declaration && confirmationExempt(*declaration))
        return;
    if (confirmations_.redeem(intent.confirmation(), actionId, dataRevision_, environment_.clock->nowMs()))
        return;
    if (confirmationWindowOpen())
        return;
    throw StateError(kSecondPasswordRequired);
}

} // namespace korvela
