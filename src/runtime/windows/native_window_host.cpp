/*
 * Wraps a window's host channel: each method sends one named request through invokeHost and checks
 * the shape of the reply before turning it into displays, a frame, a map, a flag or nothing. A
 * null reply reads as empty for displays and capabilities, while presentation and bounds require a
 * map.
 */
#include "runtime/windows/native_window_host.h"

#include "core/errors.h"
#include "platform/method_channel.h"

namespace korvela {

// The frame keys plus title and fullscreen go in one flat map, for example x, y, width, height,
// "title", "fullscreen".
json::object configureArguments(const Frame& frame, const std::string& title, bool fullscreen)
{
    json::object arguments = frame.toMap();
    arguments["title"] = title;
    arguments["fullscreen"] = fullscreen;
    return arguments;
}

QCoro::Task<std::vector<RuntimeDisplay>> NativeWindowHost::displays()
{
    const json::value reply = co_await channel_.invokeHost("displays", nullptr);
    std::vector<RuntimeDisplay> displays;
    // A null reply means no displays; a single malformed entry fails the whole list.
    if (reply.is_null())
        co_return displays;
    if (!reply.is_array())
        throw TypeError("Display list expected");
    for (const json::value& entry : reply.get_array()) {
        if (!entry.is_object())
            throw TypeError("Display entry must be a map");
        displays.push_back(RuntimeDisplay::fromMap(entry.get_object()));
    }
    co_return displays;
}

QCoro::Task<json::object> NativeWindowHost::capabilities()
{
    const json::value reply = co_await channel_.invokeHost("capabilities", nullptr);
    if (reply.is_null())
        co_return json::object{};
    if (!reply.is_object())
        throw TypeError("Capabilities must be a map");
    json::object capabilities = reply.get_object();
    co_return capabilities;
}

QCoro::Task<json::object> NativeWindowHost::presentation()
{
    const json::value reply = co_await channel_.invokeHost("presentation", nullptr);
    if (!reply.is_object())
        throw TypeError("Presentation must be a map");
    json::object presentation = reply.get_object();
    co_return presentation;
}

QCoro::Task<Frame> NativeWindowHost::bounds()
{
    const json::value reply = co_await channel_.invokeHost("bounds", nullptr);
    if (!reply.is_object())
        throw TypeError("Window bounds must be a map");
    co_return Frame::fromMap(reply.get_object());
}

QCoro::Task<bool> NativeWindowHost::isFullscreen()
{
    const json::object presentation = co_await this->presentation();
    const json::value* fullscreen = presentation.if_contains("fullscreen");
    // Only a literal true counts as fullscreen; a missing or non-boolean value gives false.
    co_return fullscreen && fullscreen->is_bool() && fullscreen->get_bool();
}

QCoro::Task<void> NativeWindowHost::configure(Frame frame, std::string title, bool fullscreen)
{
    json::value arguments = configureArguments(frame, title, fullscreen);
    co_await channel_.invokeHost("configure", std::move(arguments));
}

// The owner's arguments go to the host unchanged, without the shape that configure() builds; the
// host's reply is dropped and null is returned.
QCoro::Task<json::value> NativeWindowHost::forwardConfigure(json::value arguments)
{
    co_await channel_.invokeHost("configure", std::move(arguments));
    co_return json::value();
}

QCoro::Task<void> NativeWindowHost::close()
{
    co_await channel_.invokeHost("close", nullptr);
}

QCoro::Task<void> NativeWindowHost::focus()
{
    co_await channel_.invokeHost("focus", nullptr);
}

} // namespace korvela
