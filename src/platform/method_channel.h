#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvela {

// A failure reply of a method call; its code and message cross the boundary
// ("window" / "Window not ready", "bounds" / "Invalid window bounds", ...).
class KORVELA_EXPORT ChannelFailure : public std::runtime_error {
public:
    ChannelFailure(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

inline constexpr const char* kNotImplementedCode = "notImplemented";
// The code of a call whose receiving window is gone or not there yet.
inline constexpr const char* kWindowGoneCode = "window";

// Whether a failure says that the window at the other end is gone, as opposed
// to a request the window refused.
KORVELA_EXPORT bool windowGone(const std::exception& failure);

// Answers a call: yields the reply or throws. Whatever it throws reaches the
// caller as a ChannelFailure with a code and the message.
using MethodHandler = std::function<QCoro::Task<json::value>(std::string method, json::value arguments)>;

// Every message is encoded and decoded on its way, so two App instances never
// share an object. Only plain values travel: maps, lists, texts, integers,
// reals, booleans, null; anything else fails with "Unsupported value".
json::value crossBoundary(const json::value& message);

// A named channel between a window's App instance and the host, usable both
// ways: the App calls the host's handler and the host calls the App's
// handler. Calls are delivered from the event loop, never re-entrantly; an
// end without a handler gives the not-implemented reply.
class KORVELA_EXPORT MethodChannel {
public:
    explicit MethodChannel(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // The host's end: answers what the App asks.
    void setHostHandler(MethodHandler handler) { hostHandler_ = std::move(handler); }
    QCoro::Task<json::value> invokeHost(std::string method, json::value arguments) const;

    // The App's end: answers what the host tells it ("displaysChanged").
    void setAppHandler(MethodHandler handler) { appHandler_ = std::move(handler); }
    QCoro::Task<json::value> invokeApp(std::string method, json::value arguments) const;

private:
    std::string name_;
    MethodHandler hostHandler_;
    MethodHandler appHandler_;
};

// Delivers one call to a handler with the boundary rules above; shared by
// channels and window-to-window calls.
QCoro::Task<json::value> deliverCall(MethodHandler handler, std::string method, json::value arguments);
// The same for arguments already encoded once (one projection sent to many
// windows); each receiver decodes its own copy.
QCoro::Task<json::value> deliverEncodedCall(MethodHandler handler, std::string method,
                                            std::shared_ptr<const std::string> encodedArguments);

} // namespace korvela
