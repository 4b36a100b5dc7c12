/*
 * Owns the running drivers and routes commands to them. start creates every source through
 * makeLiveSource before starting any of them. Lookups scan sources_ in declaration order, and
 * execute forwards a command to the first connected source that carries its action.
 */
#include "runtime/sources/live_sources.h"

#include <QPointer>

namespace korvela {

LiveSources::LiveSources(TagStore& tags) : sink_(tags)
{
}

LiveSources::~LiveSources()
{
    // Sources go first, in reverse: none may write into the sink once gone.
    json::object& facts = sink_.tags().sourceFacts();
    while (!sources_.empty()) {
        // Each source's state and error facts are erased before the source is destroyed, so no
        // stale facts remain for a driver that is gone.
        facts.erase(sources_.back()->driverId() + ".state");
        facts.erase(sources_.back()->driverId() + ".error");
        sources_.pop_back();
    }
}

void LiveSources::start(const std::vector<DriverConfig>& drivers, const SourceEnvironment& environment)
{
    sink_.setFutureSkewMs(environment.futureSkewMs);
    for (const DriverConfig& driver : drivers)
        sources_.push_back(makeLiveSource(driver, sink_, environment));
    for (const auto& source : sources_)
        source->start();
}

LiveSource* LiveSources::source(std::string_view driverId) const
{
    for (const auto& source : sources_)
        if (source->driverId() == driverId)
            return source.get();
    return nullptr;
}

LiveSource* LiveSources::carrierOf(const std::string& actionId) const
{
    // Only connected sources count. If two drivers carry the same action, the second one takes the
    // command while the first is not connected.
    for (const auto& source : sources_)
        if (source->state() == SourceState::connected && source->carries(actionId))
            return source.get();
    return nullptr;
}

bool LiveSources::canExecute(const std::string& actionId) const
{
    return carrierOf(actionId) != nullptr;
}

QCoro::Task<json::object> LiveSources::execute(ActionCommand command)
{
    // A missing or disconnected carrier gives an "unavailable" refusal without any driver being
    // asked.
    QPointer<LiveSource> carrier = carrierOf(command.actionId);
    if (!carrier)
        co_return refusedCommand(command.requestId, "unavailable", "Источник команды не подключён");
    json::object result = co_await carrier->execute(std::move(command));
    co_return result;
}

} // namespace korvela
