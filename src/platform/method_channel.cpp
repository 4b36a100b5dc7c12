/*
 * Carries method calls across a simulated boundary. Arguments are round-tripped through the JSON
 * codec, and the handler runs on a later event-loop turn. Its reply is round-tripped again, and
 * anything it throws reaches the caller as a ChannelFailure holding only a code and message. Both
 * invoke methods pass a copy of their end's handler through deliverCall. deliverEncodedCall starts
 * from text already encoded once.
 */
#include "platform/method_channel.h"

#include "core/errors.h"

#include <QCoroTimer>
#include <chrono>
#include <optional>

namespace korvela {
namespace {

std::string errorCode(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Format: return "format";
    case ErrorKind::State: return "state";
    case ErrorKind::Argument: return "argument";
    case ErrorKind::Type: return "type";
    case ErrorKind::Range: return "range";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Timeout: return "timeout";
    }
    // Reached only for a kind value outside the listed cases.
    return "error";
}

// The receiver's exception object stays on its side; only a code and a message travel.
ChannelFailure asFailure(const std::exception& error)
{
    // A ChannelFailure keeps its own code, so one from a nested call passes on unchanged; other
    // Error kinds are mapped, and anything else becomes "error".
    if (const auto* failure = dynamic_cast<const ChannelFailure*>(&error))
        return ChannelFailure(failure->code(), failure->what());
    if (const auto* kinded = dynamic_cast<const Error*>(&error))
        return ChannelFailure(errorCode(kinded->kind()), kinded->what());
    return ChannelFailure("error", error.what());
}

} // namespace

bool windowGone(const std::exception& failure)
{
    const auto* channel = dynamic_cast<const ChannelFailure*>(&failure);
    return channel && channel->code() == kWindowGoneCode;
}

json::value crossBoundary(const json::value& message)
{
    try {
        // Encoding and then decoding yields a value that shares nothing with the sender's; a
        // FormatError from either step becomes the "codec" failure.
        return decodeJson(encodeJson(message));
    } catch (const FormatError&) {
        throw ChannelFailure("codec", "Unsupported value");
    }
}

namespace {

QCoro::Task<json::value> answer(MethodHandler handler, std::string method, json::value received)
{
    // The receiver runs on a later turn of the event loop, as a real channel would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The missing-handler reply comes after the sleep, so it too arrives on a later turn.
    if (!handler)
        throw ChannelFailure(kNotImplementedCode, "Method not implemented: " + method);
    std::optional<ChannelFailure> failure;
    json::value reply;
    try {
        reply = co_await handler(std::move(method), std::move(received));
    } catch (const std::exception& error) {
        // The handler's exception is converted here and thrown after the try block, so the caller
        // never sees the receiver's exception object.
        failure.emplace(asFailure(error));
    }
    if (failure)
        throw *failure;
    co_return crossBoundary(reply);
}

} // namespace

QCoro::Task<json::value> deliverCall(MethodHandler handler, std::string method, json::value arguments)
{
    json::value sent = crossBoundary(arguments);
    co_return co_await answer(std::move(handler), std::move(method), std::move(sent));
}

QCoro::Task<json::value> deliverEncodedCall(MethodHandler handler, std::string method,
                                            std::shared_ptr<const std::string> encodedArguments)
{
    // Each receiver decodes its own value from the shared text, which is not copied.
    json::value sent = decodeJson(*encodedArguments);
    co_return co_await answer(std::move(handler), std::move(method), std::move(sent));
}

QCoro::Task<json::value> MethodChannel::invokeHost(std::string method, json::value arguments) const
{
    // The handler is copied before the call suspends, so replacing it while the call waits leaves
    // this call's handler alive.
    MethodHandler handler = hostHandler_;
    co_return co_await deliverCall(std::move(handler), std::move(method), std::move(arguments));
}

QCoro::Task<json::value> MethodChannel::invokeApp(std::string method, json::value arguments) const
{
    MethodHandler handler = appHandler_;
    co_return co_await deliverCall(std::move(handler), std::move(method), std::move(arguments));
}

} // namespace korvela
