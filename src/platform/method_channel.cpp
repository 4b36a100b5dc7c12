#include "platform/method_channel.h"

#include "core/errors.h"

#include <QCoroTimer>
#include <chrono>

namespace korvela {

json::value crossBoundary(const json::value& message)
{
    try {
        return decodeJson(encodeJson(message));
    } catch (const FormatError&) {
        throw ChannelFailure("codec", "Unsupported value");
    }
}

QCoro::Task<json::value> deliverCall(MethodHandler handler, std::string method, json::value arguments)
{
    json::value sent = crossBoundary(arguments);
    // The receiver runs on a later turn of the event loop, as a real channel would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!handler)
        throw ChannelFailure(kNotImplementedCode, "Method not implemented: " + method);
    json::value reply = co_await handler(std::move(method), std::move(sent));
    co_return crossBoundary(reply);
}

QCoro::Task<json::value> MethodChannel::invoke(std::string method, json::value arguments) const
{
    co_return co_await deliverCall(handler_, std::move(method), std::move(arguments));
}

} // namespace korvela
