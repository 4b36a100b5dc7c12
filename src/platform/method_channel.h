#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <functional>
#include <stdexcept>
#include <string>

namespace korvela {

// A failure reply of a method call; its code and message cross the boundary
// ("window" / "Window not ready", "bounds" / "Invalid window bounds", ...).
class ChannelFailure : public std::runtime_error {
public:
    ChannelFailure(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

inline constexpr const char* kNotImplementedCode = "notImplemented";

// Answers a call: yields the reply or throws ChannelFailure.
using MethodHandler = std::function<QCoro::Task<json::value>(std::string method, json::value arguments)>;

// Every message is encoded and decoded on its way, so two App instances never
// share an object. Only plain values travel: maps, lists, texts, integers,
// reals, booleans, null; anything else fails with "Unsupported value".
json::value crossBoundary(const json::value& message);

// A named channel between a window's App instance and the host. Calls are
// delivered from the event loop, never re-entrantly; a method without a
// handler gets the not-implemented reply.
class MethodChannel {
public:
    explicit MethodChannel(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void setHandler(MethodHandler handler) { handler_ = std::move(handler); }
    QCoro::Task<json::value> invoke(std::string method, json::value arguments) const;

private:
    std::string name_;
    MethodHandler handler_;
};

// Delivers one call to a handler with the boundary rules above; shared by
// channels and window-to-window calls.
QCoro::Task<json::value> deliverCall(MethodHandler handler, std::string method, json::value arguments);

} // namespace korvela
